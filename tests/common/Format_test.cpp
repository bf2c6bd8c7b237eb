/*
 * Runs one table of patterns that fit their arguments and one of patterns that do not through the
 * formatter, then feeds the same rows to the check made while building. Keeping the rows shared is
 * what shows that both follow the same rules. Failures must raise EConvertError with the pattern
 * in the message. A last test switches the process locale to prove that numbers keep their decimal
 * point.
 */
#include "common/Format.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "common/Convert.h"
#include "support/TestServers.h"

namespace halvex {
namespace {

// The arguments are stored ready-made as FormatArg, so a row can be passed to FormatArgs at run
// time or reduced to its argument kinds.
struct Fitting {
  const char* pattern;
  std::vector<FormatArg> args;
  const char* text;
};
const std::vector<Fitting>& FittingCases() {
  // Precision on "%d" is a minimum digit count without the sign, so -5 gives -05. "%x" and "%u"
  // show -1 in 32 bits, while "%d" takes the full 64. Halves round away from zero: 2.5 gives 3. An
  // index such as "%1:s" counts from 0 and moves the position, so after "%0:s" a plain "%s" takes
  // argument 1, giving "b a b".
  static const std::vector<Fitting> cases = {
      {"%d", {42}, "42"},
      {"%d", {-42}, "-42"},
      {"%d", {std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {"%.2d", {5}, "05"},
      {"%.2d", {-5}, "-05"},
      {"%.2d", {123}, "123"},
      {"%5d|", {42}, "   42|"},
      {"%-5d|", {42}, "42   |"},
      {"%5.3d", {7}, "  007"},
      {"%*d", {5, 42}, "   42"},
      {"%u", {-1}, "4294967295"},
      {"%x", {255}, "FF"},
      {"%.4x", {255}, "00FF"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%s", {"abc"}, "abc"},
      {"%s", {std::string("")}, ""},
      {"%5s|%-5s|", {"ab", "cd"}, "   ab|cd   |"},
      {"%.2s", {"abc"}, "ab"},
      {"%f", {4711.0}, "4711.00"},
      {"%f", {-0.5}, "-0.50"},
      {"%f", {1234567890.0}, "1234567890.00"},
      {"%.3f", {1.0}, "1.000"},
      {"%.0f", {2.5}, "3"},
      {"%.*f", {1, 2.25}, "2.3"},
      {"%8.2f|", {3.14159}, "    3.14|"},
      {"%g", {0.1 + 0.2}, "0.3"},
      {"%e", {1234.5}, "1.23450000000000E+003"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%n", {-999.5}, "-999.50"},
      {"%m", {1234.5}, "$1,234.50"},
      {"%%", {}, "%"},
      {"100%% of %d", {3}, "100% of 3"},
      {"%d %s %f", {7, "x", 1.5}, "7 x 1.50"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%d", {1, 2}, "1"},  // arguments left over are ignored
      {"no conversions", {}, "no conversions"},
      {"%D %S %F", {1, "s", 2.0}, "1 s 2.00"},
      {"%*d|", {-3, 7}, "7|"},  // a negative width pads nothing
  };
  return cases;
}

struct Unfitting {
  const char* pattern;
  std::vector<FormatArg> args;
};
const std::vector<Unfitting>& UnfittingCases() {
  // Kinds are not converted: a whole number does not fit "%f", nor a fraction "%d", nor a number
  // "%s". Too few arguments, an index past the end and a pattern that breaks off inside a
  // conversion fail as well.
  static const std::vector<Unfitting> cases = {
      {"%d", {1.5}},       {"%d", {"12"}},   {"%x", {1.5}},    {"%s", {5}},
      {"%s", {1.5}},       {"%f", {"1.5"}},  {"%f", {5}},      {"%d", {}},
      {"%d %d", {1}},      {"%q", {1}},      {"abc %", {}},    {"%.", {1}},
      {"%5", {1}},         {"%*d", {1.5, 2}}, {"%3:d", {1, 2}},
      // widths and precisions beyond 4096 would only allocate
      {"%4097d", {1}},     {"%.4097f", {1.0}}, {"%.5000s", {"x"}}, {"%99999999999d", {1}},
      {"%*d", {4097, 1}},  {"%.*f", {std::int64_t{1} << 40, 1.0}}, {"%-*s", {100'000'000, "x"}},
  };
  return cases;
}

TEST(FormatPatterns, Conversions) {
  for (const Fitting& c : FittingCases()) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(FormatArgs(c.pattern, c.args), c.text);
  }
  // 4096 is the largest width accepted, whether written in the pattern or passed through "*"; 4097
  // is among the rows that raise.
  EXPECT_EQ(Format("%4096d", 1).size(), 4096U);
  EXPECT_EQ(Format("%*s", 4096, "x").size(), 4096U);
  EXPECT_EQ(Format("Reader %.2d card %f at %s", 3, 123456.0, std::string("Gate")),
            "Reader 03 card 123456.00 at Gate");
}

TEST(FormatPatterns, MismatchesRaiseWithTheirMessage) {
  for (const Unfitting& c : UnfittingCases()) {
    SCOPED_TRACE(c.pattern);
    try {
      FormatArgs(c.pattern, c.args);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Format '") + c.pattern + "' invalid or incompatible with argument");
    }
  }
  try {
    // The arguments are swapped on purpose. RuntimePattern lets this literal past the check made
    // while building, so the error comes from the formatter.
    Format(RuntimePattern("%d of %s"), "x", 1);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Format '%d of %s' invalid or incompatible with argument");
  }
}

// The check a literal pattern gets while building agrees with the formatter
// on every row, except where a "*" value decides (checked as it runs).
std::vector<format_detail::ArgKind> KindsOf(const std::vector<FormatArg>& args) {
  std::vector<format_detail::ArgKind> kinds;
  // What is neither a whole number nor a floating one counts as text.
  for (const FormatArg& a : args)
    kinds.push_back(std::holds_alternative<std::int64_t>(a.Get())  ? format_detail::ArgKind::Whole
                    : std::holds_alternative<double>(a.Get())      ? format_detail::ArgKind::Float
                                                                   : format_detail::ArgKind::Text);
  return kinds;
}

TEST(FormatPatterns, BuildTimeCheckAgreesWithTheFormatter) {
  for (const Fitting& c : FittingCases()) {
    const auto kinds = KindsOf(c.args);
    // Only the kinds are passed, not the values. Leftover arguments must be accepted here too, as
    // in "%d" with two numbers.
    EXPECT_TRUE(format_detail::PatternFits(c.pattern, kinds.data(), kinds.size())) << c.pattern;
  }
  for (const Unfitting& c : UnfittingCases()) {
    const std::string pattern = c.pattern;
    // "%*d" with 4097 and 1 has the right kinds and fails on the value alone, which this check
    // cannot see.
    if (pattern.find('*') != std::string::npos) continue;
    const auto kinds = KindsOf(c.args);
    EXPECT_FALSE(format_detail::PatternFits(c.pattern, kinds.data(), kinds.size())) << c.pattern;
  }
  // Proves the check can run in a constant expression. The temporary array lives until the end of
  // the full expression, so its pointer is still valid during the call.
  static_assert(format_detail::PatternFits("%d %s", std::array{format_detail::ArgKind::Whole,
                                                                format_detail::ArgKind::Text}.data(), 2));
}

// Restores the process locale after a test switched it.
class LocaleGuard {
 public:
  // A null locale only asks for the current name. The text may be overwritten by a later setlocale
  // call, so it is copied into a string.
  LocaleGuard() : FOld(std::setlocale(LC_ALL, nullptr)) {}
  ~LocaleGuard() { std::setlocale(LC_ALL, FOld.c_str()); }
  LocaleGuard(const LocaleGuard&) = delete;
  LocaleGuard& operator=(const LocaleGuard&) = delete;

 private:
  std::string FOld;
};

TEST(FormatPatterns, PointUnderACommaDecimalLocale) {
  // Must come before the switch, to remember the old locale and to restore it even when an
  // assertion leaves the test early.
  LocaleGuard guard;
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) HALVEX_NEED("locale de_DE.UTF-8 is not installed");
  // Without a comma locale really in force, the checks below would prove nothing.
  ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
  EXPECT_EQ(Format("%f", 4711.0), "4711.00");
  EXPECT_EQ(Format("%.3f %g %e", 0.5, 0.25, 1.5), "0.500 0.25 1.50000000000000E+000");
  EXPECT_EQ(FloatToStr(0.5), "0.5");
  EXPECT_EQ(FloatToFixed(12.5, 1), "12.5");
  double v = 0;
  EXPECT_TRUE(TryStrToFloat("12.5", v));
  EXPECT_EQ(v, 12.5);
  // The comma is refused although the current locale uses it.
  EXPECT_FALSE(TryStrToFloat("12,5", v));
}

}  // namespace
}  // namespace halvex
