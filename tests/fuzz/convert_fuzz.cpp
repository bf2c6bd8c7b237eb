// The conversions, any text and any number: whole numbers and their texts
// go both ways exactly, a float's text parses back to the float within its
// 15 digits, and the text helpers keep their rules.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "common/Convert.h"

using namespace halvex;

namespace {

// roundsUp: fewer digits than a double holds may round the largest doubles
// past the largest one, which then reads as too large.
void CheckFloatText(double x, const std::string& text, double tolerance, bool roundsUp = false) {
  double back = 0;
  if (roundsUp && std::fabs(x) > 1e307 && !TryStrToFloat(text, back)) return;
  FUZZ_CHECK(TryStrToFloat(text, back));
  FUZZ_CHECK(std::fabs(back - x) <= tolerance * std::fabs(x) || std::fabs(back - x) < 1e-300);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto i64 = in.ConsumeIntegral<std::int64_t>();
  const double x = in.ConsumeFloatingPoint<double>();
  const int decimals = in.ConsumeIntegralInRange<int>(0, 18);
  const int precision = in.ConsumeIntegralInRange<int>(1, 18);
  const auto start = in.ConsumeIntegral<std::int64_t>();
  const auto count = in.ConsumeIntegral<std::int64_t>();
  const std::string sub = in.ConsumeRandomLengthString(8);
  const std::string text = in.ConsumeRemainingBytesAsString();

  // Texts to numbers: the int and 64-bit rules agree where both hold.
  int i = 0;
  std::int64_t l = 0;
  double f = 0;
  const bool isInt = TryStrToInt(text, i);
  const bool isInt64 = TryStrToInt64(text, l);
  if (isInt) FUZZ_CHECK(isInt64);
  if (isInt && isInt64 && l >= INT32_MIN && l <= INT32_MAX) FUZZ_CHECK(i == l);
  FUZZ_CHECK(StrToIntDef(text, 7) == (isInt ? i : 7));
  FUZZ_CHECK(StrToInt64Def(text, 7) == (isInt64 ? l : 7));
  if (TryStrToFloat(text, f)) FUZZ_CHECK(std::isfinite(f));
  (void)StrToFloatDef(text, 0);

  // Numbers to texts and back.
  std::int64_t back = 0;
  FUZZ_CHECK(TryStrToInt64(IntToStr(i64), back) && back == i64);
  if (std::isfinite(x)) {
    CheckFloatText(x, FloatToStr(x), 1e-14);
    CheckFloatText(x, FloatToGeneral(x, precision), 2 * std::pow(10.0, 1 - precision), true);
    CheckFloatText(x, FloatToExponent(x, precision), 2 * std::pow(10.0, 1 - precision), true);
    if (std::fabs(x) < 1e15) {
      double fixed = 0;
      FUZZ_CHECK(TryStrToFloat(FloatToFixed(x, decimals), fixed));
      FUZZ_CHECK(std::fabs(fixed - x) <= std::pow(10.0, -decimals) / 2 + 1e-15 * std::fabs(x) + 1e-300);
    }
  } else {
    const std::string s = FloatToStr(x);
    FUZZ_CHECK(s == "INF" || s == "-INF" || s == "NAN");
  }

  // Text helpers.
  const std::string t = Trim(text);
  FUZZ_CHECK(Trim(t) == t && TrimLeft(TrimRight(text)) == t);
  FUZZ_CHECK(SameText(LowerCase(text), UpperCase(text)));
  FUZZ_CHECK(StartsText(LowerCase(sub), UpperCase(sub + text)));
  const std::size_t at = Pos(sub, text);
  if (at > 0) FUZZ_CHECK(Copy(text, static_cast<std::int64_t>(at), static_cast<std::int64_t>(sub.size())) == sub);
  FUZZ_CHECK(Copy(text, start, count).size() <= text.size());
  const std::string quoted = QuotedStr(text);
  FUZZ_CHECK(quoted.size() >= text.size() + 2 && quoted.front() == '\'' && quoted.back() == '\'');
  return 0;
}
