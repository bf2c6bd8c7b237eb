#pragma once
// The connection character set of the MySQL family. Quoted text is escaped
// by doubling "'" and "\" (see TSql); that keeps a literal closed only when
// no character of the set can end in the byte of "\" or "'", which holds for
// the single-byte sets and UTF-8. In a set such as GBK, Big5 or SJIS the
// bytes BF 5C 27 are one character and a quote, and the text leaves its
// literal. Connections of the family therefore use utf8mb4 unless the
// options name a safe set; any other set is refused.
#include <string>
#include <string_view>

namespace halvex {

// The set every connection of the family gets when its options name none.
inline constexpr const char* DefaultMySqlCharset = "utf8mb4";

// A single-byte set or UTF-8, by the server's name (any letter case).
bool IsSafeMySqlCharset(std::string_view name);

// The value of the CHARSET pair of a connection text, in lower case; ''
// when it names none.
std::string CharsetOption(std::string_view connectionText);

// The log line of a refused connection.
std::string UnsafeCharsetLine(std::string_view name);

}  // namespace halvex
