/*
 * Keeps a card number as a double and converts it from reader text, which must be a whole number
 * small enough to be exact.
 */
#include "access/CardNumber.h"

#include <cmath>

#include "common/Convert.h"

namespace halvex {

TCardNumber::TCardNumber(double value) : FValue(std::isfinite(value) ? value : 0.0) {}

std::string TCardNumber::WhereText() const { return FloatToFixed(FValue, 2); }

std::string TCardNumber::ColumnText() const { return FloatToStr(FValue); }

std::optional<TCardNumber> CardNumberOfText(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  if (b == e) return std::nullopt;
  double number = 0;
  int digits = 0;  // after the leading zeros
  for (std::size_t i = b; i < e; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    // Leading zeros do not use up the digit limit: "0004711" counts four digits and gives 4711,
    // while "000" gives card number 0.
    if (digits == 0 && c == '0') continue;
    if (++digits > MaxCardNumberDigits) return std::nullopt;
    number = number * 10 + (c - '0');  // exact: below 10^15
  }
  return TCardNumber(number);
}

}  // namespace halvex
