/*
 * Checks how a comma text is split into items and how an item is looked up by name. Blanks,
 * control characters and commas separate items unless they stand inside double quotes, where a
 * doubled quote means one quote.
 */
#include "common/CommaText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvex {
namespace {

using Items = std::vector<std::string>;

TEST(CommaText, SplitsLikeTheStringList) {
  struct Case {
    std::string text;
    Items items;
  };
  // A comma as the very last character adds an empty item, so "a,,b," gives four. A closing quote
  // ends its item even when text follows directly.
  const Case cases[] = {
      {"", {}},
      {"   \t", {}},
      {"a@x", {"a@x"}},
      {"a@x, b@y", {"a@x", "b@y"}},
      {"a@x b@y", {"a@x", "b@y"}},        // a blank alone separates too
      {"  a@x ,\t b@y  ", {"a@x", "b@y"}},
      {"a,,b,", {"a", "", "b", ""}},
      {",", {"", ""}},
      {", a", {"", "a"}},
      {"a, ", {"a"}},                      // the comma is not the last character
      {"a;b", {"a;b"}},
      {"\"Doe, John <j@x>\"", {"Doe, John <j@x>"}},
      {"\"Doe, John\" <j@x>", {"Doe, John", "<j@x>"}},
      {"\"say \"\"hi\"\"\",b", {"say \"hi\"", "b"}},
      {"\"\"", {""}},
      {"\"open, to the end", {"open, to the end"}},
      {"\"a\"b", {"a", "b"}},
      {std::string("a\0b", 3), {"a"}},     // a NUL ends the text
      {"\x01\x1f" "a\x7f" "b", {"a\x7f" "b"}},
      {"\xE4x,y", {"\xE4x", "y"}},         // bytes above 127 belong to items
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(SplitCommaText(c.text), c.items);
  }
}

TEST(CommaText, IndexOfIgnoresCase) {
  const Items list = {"Card_Type", "lf_sign_flag", ""};
  EXPECT_EQ(IndexOfText(list, "card_type"), 0);
  EXPECT_EQ(IndexOfText(list, "LF_SIGN_FLAG"), 1);
  // An empty name is searched like any other and finds the empty entry; -1 is kept for "not in the
  // list".
  EXPECT_EQ(IndexOfText(list, ""), 2);
  EXPECT_EQ(IndexOfText(list, "gate_up"), -1);
  EXPECT_EQ(IndexOfText({}, "x"), -1);
}

}  // namespace
}  // namespace halvex
