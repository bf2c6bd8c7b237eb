#include "db/MySqlCharset.h"

#include <array>

#include "common/Convert.h"
#include "db/ConnectionText.h"

namespace halvex {

namespace {

// The servers' single-byte sets, and their names of UTF-8.
constexpr std::array<const char*, 30> SafeSets{
    "armscii8", "ascii",  "binary", "cp1250",  "cp1251", "cp1256",   "cp1257",  "cp850",
    "cp852",    "cp866",  "dec8",   "geostd8", "greek",  "hebrew",   "hp8",     "keybcs2",
    "koi8r",    "koi8u",  "latin1", "latin2",  "latin5", "latin7",   "macce",   "macroman",
    "swe7",     "tis620", "utf8",   "utf8mb3", "utf8mb4", "utf-8"};

}  // namespace

bool IsSafeMySqlCharset(std::string_view name) {
  // Names are compared trimmed and in lower case, so " UTF8 " matches "utf8"; entries in SafeSets
  // must stay in lower case to be found.
  const std::string lower = LowerCase(Trim(name));
  for (const char* safe : SafeSets) {
    if (lower == safe) return true;
  }
  return false;
}

// Either key spelling sets the result: "CHARSET=gbk;CharacterSet=UTF8" gives "utf8". A later pair
// with an empty value also replaces an earlier name.
std::string CharsetOption(std::string_view connectionText) {
  std::string found;
  for (std::string_view pair : SplitConnPairs(connectionText)) {
    const std::string key = ConnPairKey(pair);
    // The last pair counts, as with the drivers.
    if (key == "CHARSET" || key == "CHARACTERSET") found = LowerCase(ConnPairValue(pair));
  }
  return found;
}

std::string UnsafeCharsetLine(std::string_view name) {
  return "Connection refused: character set '" + std::string(name) +
         "' is not safe for quoted text, use " + DefaultMySqlCharset + " or a single-byte set";
}

}  // namespace halvex
