#pragma once
// The platform's format function for the patterns of this program:
// %d (also %u, %x), %s, %f (two decimals), %g, %e, %n, %m, with the
// optional "-" flag, width and ".precision" ("%.2d" = at least 2 digits,
// "%.3f" = three decimals, "%5s"), "*" for width or precision, and "%%".
// Numbers always use "." whatever the process locale. A pattern whose
// arguments do not match (a missing argument, %d with a float or text, %f
// with a text or a whole number, %s with a number, an unknown conversion)
// raises EConvertError with the message
// "Format '<pattern>' invalid or incompatible with argument".
// Runtime texts are never used as patterns: a pattern is program text.
#include <cstdint>
#include <initializer_list>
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

std::string FormatArgs(std::string_view pattern, const std::vector<FormatArg>& args);

template <class... A>
std::string Format(std::string_view pattern, const A&... args) {
  return FormatArgs(pattern, std::vector<FormatArg>{FormatArg(args)...});
}

}  // namespace halvex
