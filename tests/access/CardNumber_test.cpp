// The card number's two texts: the condition form that finds and books the
// card, and the column form of trans rows, mails and log lines.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "access/CardNumber.h"

namespace halvex {
namespace {

struct FormsCase {
  const char* name;
  double value;
  const char* where;
  const char* column;
};

class CardNumberForms : public ::testing::TestWithParam<FormsCase> {};

TEST_P(CardNumberForms, WhereAndColumnText) {
  const FormsCase& c = GetParam();
  const TCardNumber number(c.value);
  EXPECT_EQ(number.WhereText(), c.where);
  EXPECT_EQ(number.ColumnText(), c.column);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, CardNumberForms,
    ::testing::Values(FormsCase{"Zero", 0, "0.00", "0"},
                      FormsCase{"Usual", 4711, "4711.00", "4711"},
                      FormsCase{"One", 1, "1.00", "1"},
                      FormsCase{"FifteenNines", 999999999999999.0, "999999999999999.00", "999999999999999"},
                      FormsCase{"FifteenDigits", 123456789012345.0, "123456789012345.00", "123456789012345"},
                      FormsCase{"FifteenDigitsOdd", 100000000000001.0, "100000000000001.00", "100000000000001"},
                      // Not from a reader, but a caller's value keeps its forms.
                      FormsCase{"Fraction", 815.5, "815.50", "815.5"},
                      FormsCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), "0.00", "0"},
                      FormsCase{"Infinite", std::numeric_limits<double>::infinity(), "0.00", "0"},
                      FormsCase{"NegativeInfinite", -std::numeric_limits<double>::infinity(), "0.00", "0"}),
    [](const ::testing::TestParamInfo<FormsCase>& row) { return std::string(row.param.name); });

TEST(CardNumberOfText, GivesBothFormsOfLargeNumbersAndZero) {
  const std::optional<TCardNumber> big = CardNumberOfText("000999999999999999");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->WhereText(), "999999999999999.00");
  EXPECT_EQ(big->ColumnText(), "999999999999999");
  const std::optional<TCardNumber> zero = CardNumberOfText(" 0 ");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->WhereText(), "0.00");
  EXPECT_EQ(zero->ColumnText(), "0");
  EXPECT_EQ(TCardNumber(), TCardNumber(0));
}

}  // namespace
}  // namespace halvex
