#pragma once
// The number of a card as the decision carries it, with the two texts it
// takes: the form of SQL conditions and the form of column values and log
// lines.
#include <optional>
#include <string>
#include <string_view>

namespace halvex {

class TCardNumber {
 public:
  TCardNumber() = default;
  // A value that is not finite reads as 0, so that "nan" or "inf" never
  // reaches a statement.
  explicit TCardNumber(double value);

  double Value() const { return FValue; }
  // "4711.00": two decimals, as the card is looked up and booked by.
  std::string WhereText() const;
  // "4711": the shortest decimal form, as trans rows, mails and log lines
  // hold it.
  std::string ColumnText() const;

  friend bool operator==(TCardNumber a, TCardNumber b) { return a.FValue == b.FValue; }

 private:
  double FValue = 0;
};

// The most digits a card number may have: every whole number up to this
// many digits is exact in a double and in its shortest decimal form.
constexpr int MaxCardNumberDigits = 15;
// The reader's text as a card number: a whole number of at most
// MaxCardNumberDigits digits (leading zeros not counted), blanks around it
// allowed. Any other text (a fraction, an exponent, a sign, more digits,
// none at all) names no card: nullopt, never a card that is near it.
std::optional<TCardNumber> CardNumberOfText(std::string_view text);

}  // namespace halvex
