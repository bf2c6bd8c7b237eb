#pragma once
// The platform's format function for the patterns of this program:
// %d (also %u, %x), %s, %f (two decimals), %g, %e, %n, %m, with the
// optional "-" flag, width and ".precision" ("%.2d" = at least 2 digits,
// "%.3f" = three decimals, "%5s"), "*" for width or precision, an argument
// index ("%1:s"), and "%%". Numbers always use "." whatever the process
// locale. A pattern whose arguments do not match (a missing argument, %d
// with a float or text, %f with a text or a whole number, %s with a number,
// an unknown conversion, a width or precision above 4096) raises
// EConvertError with the message
// "Format '<pattern>' invalid or incompatible with argument".
//
// A pattern written in the program is checked against its arguments' types
// when the program is built: Format("%d", "x") does not compile. A pattern
// that is only known at run time goes through RuntimePattern(text), or
// FormatArgs, and is checked as it runs.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/DateTime.h"

namespace halvex {

class FormatArg {
 public:
  using Value = std::variant<std::int64_t, double, std::string>;
  template <class T>
    requires std::is_integral_v<T>
  FormatArg(T v) : FValue(static_cast<std::int64_t>(v)) {}
  FormatArg(float v) : FValue(static_cast<double>(v)) {}
  FormatArg(double v) : FValue(v) {}
  FormatArg(const char* v) : FValue(std::string(v ? v : "")) {}
  FormatArg(std::string_view v) : FValue(std::string(v)) {}
  FormatArg(const std::string& v) : FValue(v) {}
  const Value& Get() const { return FValue; }

 private:
  Value FValue;
};

namespace format_detail {

enum class ArgKind : std::uint8_t { Whole, Float, Text };

inline constexpr int kNoValue = -1;
inline constexpr int kStar = -2;
inline constexpr int kTooLarge = -3;
// No pattern of the program needs more; a larger one would only allocate.
inline constexpr int kMaxWidth = 4096;

// One conversion after its "%": [index ":"] ["-"] [width] ["." [precision]] type.
struct Conversion {
  int Index = kNoValue;      // digits or kStar
  bool Left = false;
  int Width = kNoValue;      // digits or kStar
  int Precision = kNoValue;  // digits or kStar; a bare "." gives 0
  char Type = 0;
};

// Digits (up to kMaxWidth, else kTooLarge), "*" (kStar), or kNoValue.
constexpr int ReadNumber(std::string_view p, std::size_t& i) {
  if (i < p.size() && p[i] == '*') {
    ++i;
    return kStar;
  }
  if (i >= p.size() || p[i] < '0' || p[i] > '9') return kNoValue;
  int n = 0;
  while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
    if (n <= kMaxWidth) n = n * 10 + (p[i] - '0');
    ++i;
  }
  return n > kMaxWidth ? kTooLarge : n;
}

// Reads the conversion that starts at p[i] (just after a "%" that is not
// "%%"); false for a pattern that ends inside it or a number too large.
constexpr bool ParseConversion(std::string_view p, std::size_t& i, Conversion& c) {
  c = Conversion{};
  int first = ReadNumber(p, i);
  if (i < p.size() && p[i] == ':') {
    ++i;
    if (first == kNoValue || first == kTooLarge) return false;
    c.Index = first;
    first = kNoValue;
  }
  if (first == kNoValue) {
    if (i < p.size() && p[i] == '-') {
      c.Left = true;
      ++i;
    }
    first = ReadNumber(p, i);
  }
  if (first == kTooLarge) return false;
  c.Width = first;
  if (i < p.size() && p[i] == '.') {
    ++i;
    c.Precision = ReadNumber(p, i);
    if (c.Precision == kTooLarge) return false;
    if (c.Precision == kNoValue) c.Precision = 0;
  }
  if (i >= p.size()) return false;
  c.Type = p[i++];
  return true;
}

// The kind of argument a conversion type takes; false for an unknown type.
constexpr bool TypeKind(char type, ArgKind& kind) {
  switch (type) {
    case 'd': case 'D': case 'u': case 'U': case 'x': case 'X':
      kind = ArgKind::Whole;
      return true;
    case 's': case 'S':
      kind = ArgKind::Text;
      return true;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'n': case 'N': case 'm': case 'M':
      kind = ArgKind::Float;
      return true;
    default:
      return false;
  }
}

// Whether the pattern fits arguments of these kinds, by the rules the
// formatter applies as it runs. An index taken from an argument ("*:")
// cannot be followed without the values and does not pass.
constexpr bool PatternFits(std::string_view p, const ArgKind* kinds, std::size_t count) {
  std::size_t next = 0;
  const auto take = [&](ArgKind want) { return next < count && kinds[next++] == want; };
  std::size_t i = 0;
  while (i < p.size()) {
    if (p[i++] != '%') continue;
    if (i >= p.size()) return false;
    if (p[i] == '%') {
      ++i;
      continue;
    }
    Conversion c;
    if (!ParseConversion(p, i, c)) return false;
    if (c.Index == kStar) return false;
    if (c.Index >= 0) next = static_cast<std::size_t>(c.Index);
    if (c.Width == kStar && !take(ArgKind::Whole)) return false;
    if (c.Precision == kStar && !take(ArgKind::Whole)) return false;
    ArgKind kind = ArgKind::Whole;
    if (!TypeKind(c.Type, kind) || !take(kind)) return false;
  }
  return true;
}

// The kind FormatArg gives a value of this type.
template <class T>
consteval ArgKind KindOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_integral_v<U>) {
    return ArgKind::Whole;
  } else if constexpr (std::is_floating_point_v<U>) {
    return ArgKind::Float;
  } else {
    static_assert(std::is_convertible_v<const U&, std::string_view> || std::is_convertible_v<const U&, const char*>,
                  "a format argument is a whole number, a float or a text");
    return ArgKind::Text;
  }
}

// Not constexpr: reaching it while a pattern is checked at build time stops
// the build, and its name tells why.
inline void PatternDoesNotFitItsArguments() {}

}  // namespace format_detail

// A pattern known only at run time; checked as it is formatted.
struct RuntimePattern {
  explicit RuntimePattern(std::string_view text) : Text(text) {}
  std::string_view Text;
};

// A pattern for arguments of types A...: from a program literal it is
// checked while building; from RuntimePattern it is checked as it runs.
template <class... A>
class BasicFormatPattern {
 public:
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  consteval BasicFormatPattern(const S& text) : FText(text) {
    constexpr format_detail::ArgKind kinds[] = {format_detail::KindOf<A>()..., format_detail::ArgKind::Whole};
    if (!format_detail::PatternFits(FText, kinds, sizeof...(A))) format_detail::PatternDoesNotFitItsArguments();
  }
  BasicFormatPattern(RuntimePattern runtime) : FText(runtime.Text) {}
  constexpr std::string_view Text() const { return FText; }

 private:
  std::string_view FText;
};

// The pattern parameter of Format and of every function that formats: the
// argument types are deduced from the arguments alone.
template <class... A>
using FormatPattern = BasicFormatPattern<std::type_identity_t<A>...>;

// The run-time entry: raises EConvertError for a pattern that does not fit.
std::string FormatArgs(std::string_view pattern, const std::vector<FormatArg>& args);

template <class... A>
std::string Format(FormatPattern<A...> pattern, const A&... args) {
  return FormatArgs(pattern.Text(), std::vector<FormatArg>{FormatArg(args)...});
}

}  // namespace halvex
