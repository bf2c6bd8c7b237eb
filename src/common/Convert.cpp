/*
 * Converts between text and numbers without looking at the process locale, and adds a few small
 * text helpers. The whole-number readers share one template, which checks every digit against the
 * type's range before adding it. The float writers first turn the double into a sign, decimal
 * digits and an exponent, rounded to the wanted length, and then differ only in how they lay those
 * digits out. The float reader checks the text's shape itself before handing it to from_chars. The
 * Try readers leave the caller's variable untouched on failure; the others build on them and
 * return a default or raise EConvertError.
 */
#include "common/Convert.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/DateTime.h"

namespace halvex {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole-number rule for a signed type of `Bits` bits. Hexadecimal takes
// the full unsigned width and wraps into the signed type ("$FFFFFFFF" is -1
// for 32 bits), as the platform's conversion does; decimal must fit.
template <class T>
bool ParseWhole(std::string_view text, T& value) {
  using U = std::make_unsigned_t<T>;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A sign or prefix with nothing after it, such as "-" or "$", ends here, as does an empty or
  // all-blank text.
  if (i >= text.size()) return false;
  U magnitude = 0;
  if (hex) {
    for (; i < text.size(); ++i) {
      const int d = HexValue(text[i]);
      if (d < 0) return false;
      // Tests for a bit set in the top four before the shift would push it out. Leading zeros
      // therefore cost nothing, however many there are.
      if (magnitude > (std::numeric_limits<U>::max() >> 4)) return false;
      magnitude = static_cast<U>((magnitude << 4) | static_cast<U>(d));
    }
    value = static_cast<T>(negative ? static_cast<U>(U{0} - magnitude) : magnitude);
    return true;
  }
  // The negative side reaches one further, so "-2147483648" is accepted for 32 bits while
  // "2147483648" is not. Working in the unsigned type keeps that extra value representable.
  const U limit = negative ? static_cast<U>(static_cast<U>(std::numeric_limits<T>::max()) + 1U)
                           : static_cast<U>(std::numeric_limits<T>::max());
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const U d = static_cast<U>(c - '0');
    // Checks before multiplying, so magnitude never overflows. With limit 2147483647 and magnitude
    // 214748364, a next digit 7 gives (limit - 7) / 10 = 214748364 and passes; 8 gives 214748363
    // and fails.
    if (magnitude > (limit - d) / 10) return false;
    magnitude = static_cast<U>(magnitude * 10 + d);
  }
  value = static_cast<T>(negative ? static_cast<U>(U{0} - magnitude) : magnitude);
  return true;
}


// Decimal digits of a double, the platform's way: value = 0.d1d2.. x 10^Exponent.
struct DecimalDigits {
  bool Negative = false;
  std::string Digits;  // no leading or trailing zeros; empty for zero
  // Place of the decimal point relative to the first digit: 1234.5 is "12345" with 4, and 0.05 is
  // "5" with -1.
  int Exponent = 0;
};

// The digits, rounded half away from zero to `keep` significant digits
// (keep <= 0: to nothing, or to a single 1 one place up); cut instead of
// rounded when `roundUp` is false.
DecimalDigits ToDigits(double value, int keep, bool roundUp = true) {
  DecimalDigits d;
  d.Negative = std::signbit(value);
  if (value == 0) {
    d.Negative = false;
    return d;
  }
  // 40 digits of the exact binary value are enough to round it like the
  // platform does (half up on the decimal digits, not ties to even).
  char buf[96];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value),
                                 std::chars_format::scientific, 40);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t ePos = text.find('e');
  std::string digits;
  for (std::size_t i = 0; i < ePos; ++i)
    if (text[i] != '.') digits += text[i];
  int exp10 = 0;
  // from_chars takes a leading "-" but no "+", so a plus is skipped along with the "e" while a
  // minus is left in place.
  std::from_chars(text.data() + ePos + (text[ePos + 1] == '+' ? 2 : 1), text.data() + text.size(), exp10);
  // Scientific form has one digit before the point, this struct has none, hence one more.
  d.Exponent = exp10 + 1;
  if (keep < static_cast<int>(digits.size())) {
    // A negative keep means even the first digit lies beyond the rounding place, so nothing can
    // round up. The keep >= 0 test also guards the index.
    const bool up = roundUp && keep >= 0 && digits[static_cast<std::size_t>(keep)] >= '5';
    if (keep <= 0) {
      // Rounding to no digits leaves zero or one unit of the last wanted place: 0.5 with no
      // decimals has keep 0 and Exponent 0, and becomes "1" with Exponent 1, which is 1.
      digits = up ? "1" : "";
      if (up) d.Exponent += 1;
    } else {
      digits.resize(static_cast<std::size_t>(keep));
      if (up) {
        int i = keep - 1;
        while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
        // All kept digits were nines, so the carry needs a new leading digit and the length is
        // held by dropping the last zero. 99.75 with keep 2 goes from "99" to "00" to "10" while
        // Exponent goes from 2 to 3, which is 100.
        if (i < 0) {
          digits.insert(digits.begin(), '1');
          digits.pop_back();
          d.Exponent += 1;
        } else {
          ++digits[static_cast<std::size_t>(i)];
        }
      }
    }
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // A value rounded away entirely loses its sign too, so -0.001 with two decimals prints as "0.00"
  // and not "-0.00".
  if (digits.empty()) {
    d.Negative = false;
    d.Exponent = 0;
  }
  d.Digits = std::move(digits);
  return d;
}

// ToDigits, except that digits rounded up past the largest double are cut
// instead, so that every text of a finite value reads back as a number.
DecimalDigits FiniteDigits(double value, int keep) {
  DecimalDigits d = ToDigits(value, keep);
  // The largest double is about 1.797E308, which is Exponent 309 here; anything below that cannot
  // overflow when read back. At two digits that value would round to 1.8E308, so it is cut to
  // 1.7E308.
  if (d.Exponent < 309) return d;
  const std::string text = "0." + d.Digits + "e" + std::to_string(d.Exponent);
  double back = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), back).ec != std::errc::result_out_of_range) return d;
  return ToDigits(value, keep, false);
}

const char* NonFinite(double value) {
  // Must come before the sign test: comparisons with NaN are false, and it would come out as
  // "INF".
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

// Exponent of a decimal text that from_chars found out of range: above 0
// means too large, otherwise too small.
long DecimalMagnitude(std::string_view body) {
  // Relies on the shape check in TryStrToFloat: body holds only digits, at most one point and a
  // complete exponent, with no sign in front. "123e400" gives 3 + 400 = 403, and "0.001e-400"
  // gives -2 - 400 = -402.
  long intDigits = 0, leadingFractionZeros = 0;
  bool seenNonZero = false, inFraction = false;
  std::size_t i = 0;
  for (; i < body.size() && body[i] != 'e' && body[i] != 'E'; ++i) {
    const char c = body[i];
    if (c == '.') {
      inFraction = true;
      continue;
    }
    if (!inFraction) {
      if (c != '0' || seenNonZero) ++intDigits;
      if (c != '0') seenNonZero = true;
    } else if (!seenNonZero) {
      if (c == '0') ++leadingFractionZeros;
      else seenNonZero = true;
    }
  }
  long exp = 0;
  if (i < body.size()) {
    ++i;
    bool neg = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) neg = body[i++] == '-';
    for (; i < body.size(); ++i) {
      // Stops growing once the exponent is huge, so a long run of exponent digits cannot overflow
      // even a 32-bit long; the sign of the result is what the caller needs.
      if (exp < 100'000'000) exp = exp * 10 + (body[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return (intDigits > 0 ? intDigits : -leadingFractionZeros) + exp;
}

}  // namespace

std::string FloatToGeneral(double value, int precision) {
  if (!std::isfinite(value)) return NonFinite(value);
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  const DecimalDigits d = FiniteDigits(value, precision);
  if (d.Digits.empty()) return "0";
  std::string out = d.Negative ? "-" : "";
  const int n = static_cast<int>(d.Digits.size());
  // Plain notation is kept while the whole part fits the precision and at most three zeros follow
  // the point. At precision 15, 0.0001 has Exponent -3 and stays plain, while 0.00001 has -4 and
  // becomes "1E-5".
  if (d.Exponent > precision || d.Exponent < -3) {
    out += d.Digits[0];
    if (n > 1) {
      out += '.';
      out.append(d.Digits, 1);
    }
    out += 'E';
    out += std::to_string(d.Exponent - 1);
  } else if (d.Exponent <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.Exponent), '0');
    out += d.Digits;
  } else {
    // Trailing zeros were stripped from Digits, so those before the point are put back: 1200 is
    // "12" with Exponent 4.
    for (int i = 0; i < d.Exponent; ++i) out += i < n ? d.Digits[static_cast<std::size_t>(i)] : '0';
    if (n > d.Exponent) {
      out += '.';
      out.append(d.Digits, static_cast<std::size_t>(d.Exponent));
    }
  }
  return out;
}

std::string FloatToExponent(double value, int precision) {
  if (!std::isfinite(value)) return NonFinite(value);
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  const DecimalDigits d = FiniteDigits(value, precision);
  std::string digits = d.Digits;
  digits.resize(static_cast<std::size_t>(precision), '0');
  // Zero has Exponent 0 and would otherwise print as E-001; with precision 3 it is "0.00E+000".
  const int exp = d.Digits.empty() ? 0 : d.Exponent - 1;
  std::string out = d.Negative ? "-" : "";
  out += digits[0];
  if (precision > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exp < 0 ? "E-" : "E+";
  const std::string e = std::to_string(exp < 0 ? -exp : exp);
  if (e.size() < 3) out.append(3 - e.size(), '0');
  out += e;
  return out;
}

int TruncToInt(double value) {
  if (!std::isfinite(value)) return 0;
  const double whole = std::trunc(value);
  // The range is tested while still a double, because casting an out-of-range double to int is
  // undefined.
  if (whole > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (whole < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(whole);
}

std::string FloatToFixed(double value, int decimals) {
  if (!std::isfinite(value)) return NonFinite(value);
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  // Past 18 significant digits the platform writes zeros.
  int keep = 0;
  {
    // Rounding works on significant digits, so the number's size must be known first: 1234.5 has
    // Exponent 4, and two decimals then mean keeping 6 digits.
    const DecimalDigits probe = ToDigits(value, 40);
    keep = probe.Exponent + decimals;
    if (keep > 18) keep = 18;
  }
  const DecimalDigits d = FiniteDigits(value, keep);
  std::string out = d.Negative ? "-" : "";
  const int n = static_cast<int>(d.Digits.size());
  // Positions outside the stored digits read as zero. This supplies stripped trailing zeros, the
  // places past the 18th digit, and the zeros between the point and the first digit of a small
  // number.
  auto digitAt = [&](int i) { return i >= 0 && i < n ? d.Digits[static_cast<std::size_t>(i)] : '0'; };
  if (d.Exponent <= 0 || d.Digits.empty()) {
    out += '0';
  } else {
    for (int i = 0; i < d.Exponent; ++i) out += digitAt(i);
  }
  if (decimals > 0) {
    out += '.';
    // Negative for small values: 0.05 with two decimals has Exponent -1, so positions -1 and 0 are
    // read, giving '0' and '5'.
    const int start = d.Digits.empty() ? 0 : d.Exponent;
    for (int i = 0; i < decimals; ++i) out += d.Digits.empty() ? '0' : digitAt(start + i);
  }
  return out;
}

bool TryStrToInt(std::string_view text, int& value) { return ParseWhole<int>(text, value); }

bool TryStrToInt64(std::string_view text, std::int64_t& value) {
  return ParseWhole<std::int64_t>(text, value);
}

int StrToIntDef(std::string_view text, int defaultValue) {
  int v = 0;
  return TryStrToInt(text, v) ? v : defaultValue;
}

std::int64_t StrToInt64Def(std::string_view text, std::int64_t defaultValue) {
  std::int64_t v = 0;
  return TryStrToInt64(text, v) ? v : defaultValue;
}

int StrToInt(std::string_view text) {
  int v = 0;
  if (!TryStrToInt(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

bool TryStrToFloat(std::string_view text, double& value) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  std::string_view body = text.substr(b, e - b);
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Check the shape ourselves: from_chars alone would also take "inf",
  // "nan" and a sign after the sign.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  // Digits on either side of the point count together, so ".5" and "5." pass while "." fails.
  if (digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != body.size()) return false;
  double v = 0;
  const auto res = std::from_chars(body.data(), body.data() + body.size(), v,
                                   std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    // A magnitude too small for a double is zero; one too large is no number.
    if (res.ec == std::errc::result_out_of_range && DecimalMagnitude(body) <= 0) {
      v = 0;
    } else {
      return false;
    }
  }
  // The sign was taken off before parsing, so it is put back here; "-0" yields a negative zero.
  value = negative ? -v : v;
  return true;
}

double StrToFloatDef(std::string_view text, double defaultValue) {
  double v = 0;
  return TryStrToFloat(text, v) ? v : defaultValue;
}

// Fifteen digits hide binary noise, but doubles that differ only beyond them give the same text,
// so reading it back may not restore the exact value.
std::string FloatToStr(double value) { return FloatToGeneral(value, 15); }

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

std::string QuotedStr(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::size_t Pos(std::string_view sub, std::string_view text) {
  // find would report an empty text at the very start, which would come out as 1; here it counts
  // as absent.
  if (sub.empty()) return 0;
  const std::size_t p = text.find(sub);
  return p == std::string_view::npos ? 0 : p + 1;
}

std::string Copy(std::string_view text, std::int64_t start, std::int64_t count) {
  // A start before the text moves to 1 without shortening count: Copy("abc", -1, 2) is "ab".
  if (start < 1) start = 1;
  const auto size = static_cast<std::int64_t>(text.size());
  if (count <= 0 || start > size) return std::string();
  // Compares count with what remains instead of adding it to start, so a very large count meaning
  // "to the end" cannot overflow.
  if (count > size - start + 1) count = size - start + 1;
  return std::string(text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count)));
}

}  // namespace halvex
