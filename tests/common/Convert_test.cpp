#include "common/Convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "common/DateTime.h"

namespace halvex {
namespace {

TEST(ConvertWholeNumber, TheWholeNumberRule) {
  struct Case {
    const char* text;
    std::optional<int> value;  // nullopt: not a whole number
  };
  // Spaces are allowed in front but not behind, and a tab nowhere. Decimal texts must fit a signed
  // int, while hexadecimal ones may fill all 32 bits: $FFFFFFFF is the bit pattern of -1, and
  // $100000000 needs a 33rd bit and fails.
  const Case cases[] = {
      {"0", 0},
      {"0815", 815},  // decimal, never octal
      {"  42", 42},
      {"+7", 7},
      {"-7", -7},
      {"$1F", 31},
      {"x1f", 31},
      {"X1F", 31},
      {"0x10", 16},
      {"0X10", 16},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int>::min()},
      {"$7FFFFFFF", 2147483647},
      {"$FFFFFFFF", -1},  // hexadecimal fills the 32 bits
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"12 ", std::nullopt},
      {"\t12", std::nullopt},
      {"1 2", std::nullopt},
      {"12a", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"$G", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999", std::nullopt},
      {"$100000000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    int v = 12345;
    EXPECT_EQ(TryStrToInt(c.text, v), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(v, *c.value);
    }
    // No row has the value -99, so getting it back can only mean the default was used.
    EXPECT_EQ(StrToIntDef(c.text, -99), c.value.value_or(-99));
  }
}

TEST(ConvertWholeNumber, SixtyFourBits) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // The limit applies to the value and not to the length of the text: the row with many leading
  // zeros has more digits than the maximum and still gives 12.
  const Case cases[] = {
      {"2147483648", 2147483648LL},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"$FFFFFFFFFFFFFFFF", -1},
      {"0x7FFFFFFFFFFFFFFF", std::numeric_limits<std::int64_t>::max()},
      {"00000000000000000000012", 12},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"$10000000000000000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::int64_t v = 0;
    EXPECT_EQ(TryStrToInt64(c.text, v), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(v, *c.value);
    }
  }
}

TEST(ConvertWholeNumber, StrToIntRaises) {
  // Caught by hand because the message text is part of what is checked; ADD_FAILURE covers the
  // case that nothing is thrown.
  try {
    StrToInt("abc");
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
  EXPECT_EQ(StrToInt(" -12"), -12);
}

TEST(ConvertFloat, StrictDecimalParse) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // Too small and too large are treated differently: 1e-400 becomes zero, but 1e400 is rejected.
  // Unlike whole numbers, spaces behind the number are allowed.
  const Case cases[] = {
      {"12.5", 12.5},
      {"  12.5 ", 12.5},
      {"  -0.5", -0.5},
      {"\t1", std::nullopt},  // blanks are spaces only
      {"1\r\n", std::nullopt},
      {"+3", 3},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"-1.5e+2", -150},
      {"1234567890123", 1234567890123.0},
      {"1e-400", 0},  // too small for a double: zero
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"inf", std::nullopt},
      {"-INF", std::nullopt},
      {"nan", std::nullopt},
      {"infinity", std::nullopt},
      {"0x1p3", std::nullopt},
      {"0x10", std::nullopt},
      {"12,5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {"1 2", std::nullopt},
      {"1e400", std::nullopt},
      {"$10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    double v = 777;
    EXPECT_EQ(TryStrToFloat(c.text, v), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(v, *c.value);
    }
    EXPECT_EQ(StrToFloatDef(c.text, -1), c.value.value_or(-1));
  }
}

TEST(ConvertFloat, ShortestTextWithFifteenDigits) {
  struct Case {
    double value;
    const char* text;
  };
  // Values are rounded to 15 significant digits, which turns 0.1 + 0.2 into 0.3. Plain notation
  // ends where more than 15 digits would stand before the point: 999999999999999 stays plain, 1e15
  // does not. On the small side 0.0001 is still plain and 0.00001 is not.
  const Case cases[] = {
      {0.1 + 0.2, "0.3"},
      {1234567, "1234567"},
      {0.5, "0.5"},
      {-2, "-2"},
      {0, "0"},
      {-0.0, "0"},
      {100, "100"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345, "123456789012345"},
      {999999999999999, "999999999999999"},
      {1e15, "1E15"},
      {1234567890123456, "1.23456789012346E15"},
      {1e20, "1E20"},
      {-1.5e20, "-1.5E20"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1E-5"},
      {1.5e-7, "1.5E-7"},
      {9.9999999999999999e-5, "0.0001"},
      {4711.1, "4711.1"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {std::nan(""), "NAN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FloatToStr(c.value), c.text);
  }
  EXPECT_EQ(FloatToGeneral(1.0 / 3, 4), "0.3333");
  // The digit count includes the one before the point, so four digits of 1234.5 give 1.235, with
  // the half rounded up.
  EXPECT_EQ(FloatToExponent(1234.5, 4), "1.235E+003");
  EXPECT_EQ(FloatToExponent(-0.00012, 3), "-1.20E-004");
  // Written as a subtraction because the positive number 9223372036854775808 does not fit a long
  // long.
  EXPECT_EQ(IntToStr(-9223372036854775807LL - 1), "-9223372036854775808");
  EXPECT_EQ(QuotedStr("O'Neil"), "'O''Neil'");
  EXPECT_EQ(QuotedStr(""), "''");
}

TEST(ConvertFloat, TextsOfTheLargestDoublesReadBack) {
  constexpr double kMax = std::numeric_limits<double>::max();
  const double values[] = {kMax, -kMax, std::nextafter(kMax, 0.0), 1.7976931348623e308, 9.99999999999999999e307};
  for (const double v : values) {
    SCOPED_TRACE(v);
    const std::string texts[] = {FloatToStr(v),          FloatToGeneral(v, 1), FloatToGeneral(v, 3),
                                 FloatToExponent(v, 15), FloatToExponent(v, 2), FloatToFixed(v, 2)};
    for (const std::string& text : texts) {
      double back = 0;
      EXPECT_TRUE(TryStrToFloat(text, back)) << text;
      // The ratio is compared because absolute differences near 1e308 are huge. With one digit the
      // largest double becomes 1E308, as 2E308 would overflow, and 1 / 1.797 is about 0.556, which
      // is within 0.5 of 1.
      EXPECT_NEAR(back / v, 1.0, 0.5) << text;  // one digit kept may lose up to half
    }
  }
  // Normal rounding would end in 232 and exceed the largest double, so the last digit is cut off
  // instead.
  EXPECT_EQ(FloatToStr(kMax), "1.79769313486231E308");
  EXPECT_EQ(FloatToStr(-kMax), "-1.79769313486231E308");
  EXPECT_EQ(FloatToExponent(kMax, 4), "1.797E+308");
  EXPECT_EQ(FloatToStr(1.5e308), "1.5E308");  // rounding that stays below the largest double is kept
  EXPECT_EQ(FloatToGeneral(1.66e308, 2), "1.7E308");
  EXPECT_EQ(FloatToGeneral(1.75e308, 2), "1.7E308");  // 1.8E308 would not read back
}

TEST(ConvertFloat, FixedDecimalsRoundHalfUp) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // Rounding goes by the exact value the double holds: 0.125 is a true half and rounds away from
  // zero, 1.005 is held slightly below the half and rounds down. A result of zero loses its minus
  // sign.
  const Case cases[] = {
      {4711, 2, "4711.00"},
      {0.125, 2, "0.13"},    // an exact half rounds up
      {-0.125, 2, "-0.13"},
      {2.675, 2, "2.67"},    // held as 2.67499999...
      {1.005, 2, "1.00"},
      {0.995, 2, "0.99"},
      {99.5, 0, "100"},
      {0.005, 2, "0.01"},
      {0.004, 2, "0.00"},
      {-0.001, 2, "0.00"},
      {0.00001, 3, "0.000"},
      {1234567890.0, 2, "1234567890.00"},
      {1e20, 2, "100000000000000000000.00"},
      {12.5, 0, "13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FloatToFixed(c.value, c.decimals), c.text);
  }
}

TEST(ConvertFloat, TruncToIntDropsFractionsAndHoldsTheRange) {
  constexpr int Max = std::numeric_limits<int>::max();
  constexpr int Min = std::numeric_limits<int>::min();
  struct Case {
    double value;
    int whole;
  };
  const Case cases[] = {
      {2.9, 2},
      {-2.9, -2},  // toward zero, not down
      {0.4, 0},
      {2147483647.0, Max},
      {2147483647.9, Max},
      {1e12, Max},
      {-2147483648.0, Min},
      {-1e12, Min},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(TruncToInt(c.value), c.whole);
  }
}

TEST(ConvertText, TrimsCaseAndPositions) {
  EXPECT_EQ(Trim(" \t\x01 a b \r\n"), "a b");
  EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0");  // bytes above 127 are text
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(Trim("   "), "");
  // Only ASCII letters change case, so bytes above 127 stay as they are and SameText treats them
  // as different.
  EXPECT_EQ(LowerCase("AbC\xC4"), "abc\xC4");
  EXPECT_EQ(UpperCase("aBc\xE4"), "ABC\xE4");
  EXPECT_TRUE(SameText("POE/pof", "poe/POF"));
  EXPECT_FALSE(SameText("abc", "abd"));
  EXPECT_FALSE(SameText("\xC4", "\xE4"));
  EXPECT_TRUE(StartsText("sql server", "SQL Server Native"));
  EXPECT_FALSE(StartsText("sql server native", "SQL Server"));

  struct PosCase {
    const char* sub;
    const char* text;
    std::size_t pos;
  };
  // Positions count from 1; 0 means not found and is also the answer for an empty search text.
  const PosCase positions[] = {{"b", "abc", 2}, {"a", "abc", 1}, {"x", "abc", 0}, {"", "abc", 0}, {"bc", "abc", 2}};
  for (const PosCase& c : positions) EXPECT_EQ(Pos(c.sub, c.text), c.pos) << c.sub;

  struct CopyCase {
    std::int64_t start, count;
    const char* text;
  };
  // A start of 0 acts like 1, a count past the end stops at the end, and a start behind the text
  // or a count below 1 gives an empty string.
  const CopyCase copies[] = {{1, 3, "abc"}, {2, 2, "bc"}, {3, 10, "cde"}, {0, 2, "ab"},
                             {6, 1, ""},    {5, 1, "e"},  {2, 0, ""},     {2, -1, ""}};
  for (const CopyCase& c : copies) EXPECT_EQ(Copy("abcde", c.start, c.count), c.text) << c.start << "," << c.count;
}

}  // namespace
}  // namespace halvex
