/*
 * Turns a pattern and its argument list into text. FormatArgs builds a Formatter for one call; Run
 * copies plain text and hands each "%" to Conversion, which parses it with the same
 * ParseConversion that the build-time check uses. Conversion takes the index, width and precision
 * first and the value last, in that order, through NextArg. FNext is the shared cursor: it moves
 * on with each argument taken, and an index resets it. Each mismatch ends in Fail, which throws.
 */
#include "common/Format.h"

#include <cstdint>
#include <limits>

#include "common/Convert.h"

namespace halvex {

namespace {

constexpr int kNoValue = format_detail::kNoValue;

class Formatter {
 public:
  Formatter(std::string_view pattern, const std::vector<FormatArg>& args)
      : FPattern(pattern), FArgs(args) {}

  std::string Run() {
    std::string out;
    std::size_t i = 0;
    while (i < FPattern.size()) {
      const char c = FPattern[i++];
      if (c != '%') {
        out += c;
        continue;
      }
      // A single "%" at the very end has no conversion to read and is refused, unlike "%%", which
      // gives one "%".
      if (i >= FPattern.size()) Fail();
      if (FPattern[i] == '%') {
        out += '%';
        ++i;
        continue;
      }
      out += Conversion(i);
    }
    return out;
  }

 private:
  [[noreturn]] void Fail() const {
    throw EConvertError("Format '" + std::string(FPattern) + "' invalid or incompatible with argument");
  }

  // Returns a reference into FArgs, so the pointers callers get from std::get_if stay valid while
  // the value is used.
  const FormatArg::Value& NextArg() {
    if (FNext >= FArgs.size()) Fail();
    return FArgs[FNext++].Get();
  }

  // A "*" takes its value from the next argument, which must be whole.
  int Resolve(int n) {
    if (n != format_detail::kStar) return n;
    const auto* v = std::get_if<std::int64_t>(&NextArg());
    if (v == nullptr) Fail();
    // A "*" value comes from an argument, so ParseConversion could not apply the limit to it. A
    // negative value counts as not given: -1 as precision for %f gives the default two decimals.
    if (*v > format_detail::kMaxWidth) Fail();
    return *v < 0 ? kNoValue : static_cast<int>(*v);
  }

  std::string Conversion(std::size_t& i) {
    format_detail::Conversion c;
    if (!format_detail::ParseConversion(FPattern, i, c)) Fail();
    if (c.Index != kNoValue) {
      // An argument index: later arguments follow on from it.
      const int index = Resolve(c.Index);
      if (index < 0) Fail();
      // With arguments a, b, c, "%1:s %s" gives "b c". The cursor is set before the width is
      // resolved, so "%1:*d" takes its width from argument 1 and its value from argument 2.
      FNext = static_cast<std::size_t>(index);
    }
    const int width = Resolve(c.Width);
    const int precision = Resolve(c.Precision);
    std::string text = Convert(c.Type, precision);
    // Width is a minimum counted in bytes and never cuts: "%5s" with "ab" gives three blanks and
    // "ab", "%-5s" puts the blanks behind.
    if (width > 0 && static_cast<int>(text.size()) < width) {
      const std::string pad(static_cast<std::size_t>(width) - text.size(), ' ');
      text = c.Left ? text + pad : pad + text;
    }
    return text;
  }

  std::string Convert(char type, int precision) {
    switch (type) {
      case 'd': case 'D':
        return Whole(precision, false, false);
      case 'u': case 'U':
        return Whole(precision, true, false);
      case 'x': case 'X':
        return Whole(precision, true, true);
      case 's': case 'S': {
        const auto* s = std::get_if<std::string>(&NextArg());
        if (s == nullptr) Fail();
        // For text the precision is a maximum in bytes: "%.3s" with "abcdef" gives "abc".
        if (precision >= 0 && static_cast<std::size_t>(precision) < s->size())
          return s->substr(0, static_cast<std::size_t>(precision));
        return *s;
      }
      case 'f': case 'F':
        return FloatToFixed(Float(), precision < 0 ? 2 : precision);
      case 'e': case 'E':
        return FloatToExponent(Float(), precision < 0 ? 15 : precision);
      case 'g': case 'G':
        return FloatToGeneral(Float(), precision < 0 ? 15 : precision);
      case 'n': case 'N':
        return Grouped(FloatToFixed(Float(), precision < 0 ? 2 : precision));
      case 'm': case 'M': {
        const double v = Float();
        // The sign is taken off before grouping because brackets show it: -1234.5 becomes
        // "($1,234.50)".
        const std::string amount = Grouped(FloatToFixed(v < 0 ? -v : v, precision < 0 ? 2 : precision));
        return v < 0 ? "($" + amount + ")" : "$" + amount;
      }
      default:
        Fail();
    }
  }

  double Float() {
    const auto* v = std::get_if<double>(&NextArg());
    if (v == nullptr) Fail();
    return *v;
  }

  // Whole numbers; negative ones in %u and %x are shown as their unsigned
  // 32-bit pattern when they fit 32 bits, otherwise as 64-bit.
  std::string Whole(int precision, bool asUnsigned, bool hex) {
    const auto* v = std::get_if<std::int64_t>(&NextArg());
    if (v == nullptr) Fail();
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (asUnsigned) {
      // -1 in %x gives FFFFFFFF, while -3000000000, below the 32-bit range, keeps all 64 bits.
      magnitude = *v >= std::numeric_limits<std::int32_t>::min() && *v < 0
                      ? static_cast<std::uint32_t>(static_cast<std::int32_t>(*v))
                      : static_cast<std::uint64_t>(*v);
    } else {
      negative = *v < 0;
      // Unsigned subtraction also handles the smallest 64-bit value, whose positive counterpart
      // does not fit std::int64_t.
      magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(*v)
                           : static_cast<std::uint64_t>(*v);
    }
    std::string digits;
    // The body runs at least once, so zero gives "0" and not an empty text.
    do {
      const unsigned d = static_cast<unsigned>(magnitude % (hex ? 16 : 10));
      digits.insert(digits.begin(), static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10));
      magnitude /= hex ? 16 : 10;
    } while (magnitude != 0);
    // Zeros go in before the sign, which does not count: "%.4d" with -7 gives "-0007".
    if (precision > 0 && static_cast<int>(digits.size()) < precision)
      digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
    return negative ? "-" + digits : digits;
  }

  // Thousands separators in the whole part of a fixed text.
  static std::string Grouped(const std::string& fixed) {
    const std::size_t begin = fixed[0] == '-' ? 1 : 0;
    std::size_t end = fixed.find('.');
    if (end == std::string::npos) end = fixed.size();
    std::string out = fixed.substr(0, begin);
    for (std::size_t k = begin; k < end; ++k) {
      // A comma goes where a multiple of three digits is left before the point, but not before the
      // first digit: "-1234567.50" becomes "-1,234,567.50".
      if (k > begin && (end - k) % 3 == 0) out += ',';
      out += fixed[k];
    }
    out += fixed.substr(end);
    return out;
  }

  // The pattern is only viewed and the arguments only referenced, so both must outlive the
  // Formatter.
  std::string_view FPattern;
  const std::vector<FormatArg>& FArgs;  // not owned
  std::size_t FNext = 0;
};

}  // namespace

std::string FormatArgs(std::string_view pattern, const std::vector<FormatArg>& args) {
  return Formatter(pattern, args).Run();
}

}  // namespace halvex
