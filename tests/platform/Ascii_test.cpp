/*
 * Checks the text helpers on raw bytes: trimming on either side or both, case folding, and
 * case-blind comparison. The folding checks run again under a German locale when one is installed,
 * since the outcome may not depend on it.
 */
#include "platform/Ascii.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace halvex {
namespace {

TEST(Ascii, TrimsBlanksAndControlCharactersOnly) {
  struct Case {
    std::string text, both, left, right;
  };
  // Rows with a NUL give their length explicitly, because a string built from the bare literal
  // would end at the first NUL.
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\r\n", "", "", ""},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {std::string("\x01x\x1f", 3), "x", "x\x1f", "\x01x"},
      {std::string("\0x\0", 3), "x", std::string("x\0", 2), std::string("\0x", 2)},
      // Bytes above 0x7F are text, whatever their sign as a char.
      {"\xA0\xE9\xFF", "\xA0\xE9\xFF", "\xA0\xE9\xFF", "\xA0\xE9\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Trim(c.text), c.both);
    EXPECT_EQ(TrimLeft(c.text), c.left);
    EXPECT_EQ(TrimRight(c.text), c.right);
  }
}

TEST(Ascii, CaseFoldsOnlyLettersAToZWhateverTheLocale) {
  const std::string mixed = "Ab-Z@[`{\xC9\xE9";
  const auto check = [&] {
    EXPECT_EQ(LowerCase(mixed), "ab-z@[`{\xC9\xE9");
    EXPECT_EQ(UpperCase(mixed), "AB-Z@[`{\xC9\xE9");
    EXPECT_TRUE(SameText("COM3", "com3"));
    EXPECT_FALSE(SameText("\xC9", "\xE9"));
    EXPECT_FALSE(SameText("ab", "abc"));
    EXPECT_TRUE(StartsText("SELECT", "select * from card"));
    EXPECT_FALSE(StartsText("SELECT", "sel"));
  };
  check();
  // Copied into a string because later setlocale calls may overwrite the returned text, which is
  // needed to restore the locale.
  const std::string old = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.ISO-8859-1") != nullptr || std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr)
    check();
  std::setlocale(LC_ALL, old.c_str());
}

}  // namespace
}  // namespace halvex
