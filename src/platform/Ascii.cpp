/*
 * Trims text into new strings, folds the case of copies and compares without regard to case, byte
 * by byte and with no shared state.
 */
#include "platform/Ascii.h"

namespace halvex {

std::string Trim(std::string_view text) {
  // The end index stops at b, so a text of nothing but blanks gives an empty string.
  std::size_t b = 0, e = text.size();
  while (b < e && IsBlankOrControl(text[b])) ++b;
  while (e > b && IsBlankOrControl(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string TrimLeft(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size() && IsBlankOrControl(text[b])) ++b;
  return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text) {
  std::size_t e = text.size();
  while (e > 0 && IsBlankOrControl(text[e - 1])) --e;
  return std::string(text.substr(0, e));
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  // Equal lengths are also what keeps b[i] inside its text below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

bool StartsText(std::string_view prefix, std::string_view text) {
  // The length test comes first so that the cut has the prefix's full length; an empty prefix
  // matches every text.
  return text.size() >= prefix.size() && SameText(prefix, text.substr(0, prefix.size()));
}

}  // namespace halvex
