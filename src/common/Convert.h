#pragma once
// The platform's text and number conversions.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Ascii.h"

namespace halvex {

// Whole-number rule: leading blanks (spaces) skipped, an optional sign, a
// "$", "x" or "0x" prefix for hexadecimal, otherwise decimal digits to the
// end ("0815" is 815, never octal); anything else (also trailing blanks, an
// empty text or a value out of range) fails. Hexadecimal may use every bit
// of the type: "$FFFFFFFF" is -1 for int, 4294967295 for 64 bits.
bool TryStrToInt(std::string_view text, int& value);
bool TryStrToInt64(std::string_view text, std::int64_t& value);
int StrToIntDef(std::string_view text, int defaultValue);
std::int64_t StrToInt64Def(std::string_view text, std::int64_t defaultValue);
// Raises EConvertError ("'abc' is not a valid integer value").
int StrToInt(std::string_view text);

// Strict decimal float: spaces around, an optional sign, digits with at most
// one ".", an optional exponent (e/E, sign, digits); at least one digit.
// "inf", "nan", hexadecimal and "12,5" are not numbers. Always "." whatever
// the process locale. Too large fails; too small to hold gives 0.
bool TryStrToFloat(std::string_view text, double& value);
double StrToFloatDef(std::string_view text, double defaultValue);

// Shortest decimal text with at most 15 significant digits: "1234567",
// "0.5", "0.3" for 0.1+0.2, "-2", "1E20" style exponents for very large or
// small magnitudes.
std::string FloatToStr(double value);
std::string IntToStr(std::int64_t value);
// Fixed decimals with ".": FloatToFixed(4711, 2) == "4711.00". Rounds half
// away from zero on the decimal digits (0.125 -> "0.13"); decimals 0..18.
std::string FloatToFixed(double value, int decimals);
// The whole part, fractions dropped toward zero (2.9 -> 2, -2.9 -> -2),
// held to the range of int; NaN and infinities give 0.
int TruncToInt(double value);
// FloatToStr with another number of significant digits (1..18).
std::string FloatToGeneral(double value, int precision);
// Scientific with `precision` significant digits and a signed exponent of at
// least three digits: FloatToExponent(1234.5, 4) == "1.235E+003".
std::string FloatToExponent(double value, int precision);
// Infinities and NaN come out as "INF", "-INF" and "NAN" in all of these.

// The text in single quotes, each "'" inside doubled.
std::string QuotedStr(std::string_view text);

// Trim, TrimLeft, TrimRight, LowerCase, UpperCase, SameText and StartsText
// come from platform/Ascii.h.
// 1-based position of `sub` in `text`, 0 when absent (the platform's Pos).
std::size_t Pos(std::string_view sub, std::string_view text);
// The platform's Copy: 1-based start, clipped to the text.
std::string Copy(std::string_view text, std::int64_t start, std::int64_t count);

}  // namespace halvex
