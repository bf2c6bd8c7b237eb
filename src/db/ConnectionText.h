#pragma once
// The connection text: the driver family read from it, the "key=value"
// pairs it is made of, and the text the family detection reads. No I/O but
// the look whether a data source names a file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// The driver family, one byte.
enum class TDriverKind : std::uint8_t {
  dkUnknown = 0,
  dkOracle = 1,
  dkMySQL = 2,
  dkFoxPro = 3,
  dkFirebird = 4,
  dkAccess = 5,
  dkExcel = 6,
  dkSQLServer = 7,
  dkCodeBase = 8,
};

// The family of the first word found in the lower-cased text; `current`
// when none is found.
TDriverKind DriverKindOf(std::string_view text, TDriverKind current);

// Appends ";key=value" (no ";" at the start); nothing for an empty value.
// A value holding ";", "{" or "}" or edge blanks is enclosed in braces with
// each "}" doubled, so that it cannot end its pair early.
void AddConnAttr(std::string& s, std::string_view key, std::string_view value);
// The value holds ";", "{" or "}" or edge blanks.
bool ConnValueNeedsBraces(std::string_view value);
// The value enclosed in braces, each "}" doubled; QuotedConnValue encloses
// only a value that needs it.
std::string BracedConnValue(std::string_view value);
std::string QuotedConnValue(std::string_view value);

// The driver name is one of the SQLite drivers'.
bool IsSqliteDriver(std::string_view driver);

// A data source given as a file: its path is read for the pairs it holds.
bool IsConnFile(const std::string& dsn);

// The "key=value" pairs of a connection text, ";" between them; a braced
// value may hold ";". Each pair as written.
std::vector<std::string_view> SplitConnPairs(std::string_view text);
// A pair's key in upper case, and its value without edge blanks and braces.
std::string ConnPairKey(std::string_view pair);
std::string ConnPairValue(std::string_view pair);
// The value of the text's DRIVER pair, '' without one.
std::string ConnDriverOf(std::string_view text);
// The text has a pair with this (upper-case) key.
bool HasConnKey(std::string_view text, std::string_view key);

// The completed connection string as the family detection reads it: the
// values of the credentials (PWD, UID) and of the database and file keys
// (Database, DBQ, SourceDB, a file data source's path) are left out, since
// a password or a folder name must never pick the family.
std::string FamilyDetectionText(std::string_view connInfo);

}  // namespace halvex
