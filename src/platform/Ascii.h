#pragma once
// ASCII text helpers shared by every layer: case folding that ignores the
// process locale (only A-Z and a-z change) and trims of blanks and control
// characters (bytes up to and including ' ', compared unsigned).
#include <string>
#include <string_view>

namespace halvex {

constexpr bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }
constexpr char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string LowerCase(std::string_view text);
std::string UpperCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);             // case-insensitive
bool StartsText(std::string_view prefix, std::string_view text);  // case-insensitive

}  // namespace halvex
