#include "db/ConnectionText.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "common/Convert.h"

namespace halvex {

namespace {

struct FamilyWord {
  const char* Word;
  TDriverKind Kind;
};

// Looked for in this order; the first word found decides. "mariadb" belongs
// to the MySQL family: taken for another family it would stop the backslash
// escaping that a MySQL-type server needs.
constexpr std::array<FamilyWord, 11> FamilyWords{{
    {"oracle", TDriverKind::dkOracle},
    {"firebird", TDriverKind::dkFirebird},
    {"mysql", TDriverKind::dkMySQL},
    {"mariadb", TDriverKind::dkMySQL},
    {"sql server", TDriverKind::dkSQLServer},
    {"sql native client", TDriverKind::dkSQLServer},
    {"codebase", TDriverKind::dkCodeBase},
    {"foxpro", TDriverKind::dkFoxPro},
    {"dbf", TDriverKind::dkFoxPro},
    {"access", TDriverKind::dkAccess},
    {"excel", TDriverKind::dkExcel},
}};

}  // namespace

bool ConnValueNeedsBraces(std::string_view value) {
  if (value.empty()) return false;
  if (value.find_first_of(";{}") != std::string_view::npos) return true;
  return value.front() == ' ' || value.back() == ' ';
}

std::string BracedConnValue(std::string_view value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

std::string QuotedConnValue(std::string_view value) {
  return ConnValueNeedsBraces(value) ? BracedConnValue(value) : std::string(value);
}

bool IsConnFile(const std::string& dsn) {
  std::error_code ec;
  return !dsn.empty() && std::filesystem::exists(dsn, ec) && !std::filesystem::is_directory(dsn, ec);
}

namespace {

// Pairs whose values say nothing of the driver: credentials, and the keys
// naming the database or a file, whose folders may hold any word.
bool IgnoredByDetection(const std::string& key, std::string_view pair) {
  for (const char* k : {"PWD", "UID", "PASSWORD", "USER", "DATABASE", "DBQ", "SOURCEDB", "FILEDSN",
                        "SAVEFILE"}) {
    if (key == k) return true;
  }
  return key == "DSN" && IsConnFile(ConnPairValue(pair));
}

}  // namespace

TDriverKind DriverKindOf(std::string_view text, TDriverKind current) {
  const std::string lower = LowerCase(text);
  for (const FamilyWord& w : FamilyWords) {
    if (lower.find(w.Word) != std::string::npos) return w.Kind;
  }
  return current;
}

void AddConnAttr(std::string& s, std::string_view key, std::string_view value) {
  if (value.empty()) return;
  if (!s.empty()) s += ';';
  s += key;
  s += '=';
  s += QuotedConnValue(value);
}

std::vector<std::string_view> SplitConnPairs(std::string_view text) {
  std::vector<std::string_view> pairs;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const std::size_t eq = text.find('=', i);
    std::size_t from = eq == std::string_view::npos ? i : eq;
    if (eq != std::string_view::npos && eq + 1 < text.size() && text[eq + 1] == '{') {
      // Braced value: "}}" stands for "}", a lone "}" ends it.
      std::size_t j = eq + 2;
      while (j < text.size()) {
        if (text[j] == '}') {
          if (j + 1 < text.size() && text[j + 1] == '}') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      from = std::min(j, text.size());
    }
    std::size_t end = text.find(';', from);
    if (end == std::string_view::npos) end = text.size();
    pairs.push_back(text.substr(start, end - start));
    i = end + 1;
  }
  return pairs;
}

std::string ConnPairKey(std::string_view pair) { return UpperCase(Trim(pair.substr(0, pair.find('=')))); }

std::string ConnPairValue(std::string_view pair) {
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::string();
  std::string value = Trim(pair.substr(eq + 1));
  if (value.size() >= 2 && value.front() == '{' && value.back() == '}') {
    std::string plain;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
      plain += value[i];
      if (value[i] == '}' && value[i + 1] == '}') ++i;
    }
    value = plain;
  }
  return value;
}

std::string FamilyDetectionText(std::string_view connInfo) {
  std::string out;
  for (std::string_view pair : SplitConnPairs(connInfo)) {
    if (IgnoredByDetection(ConnPairKey(pair), pair)) continue;
    if (!out.empty()) out += ';';
    out += pair;
  }
  return out;
}

std::string ConnDriverOf(std::string_view text) {
  for (std::string_view pair : SplitConnPairs(text))
    if (ConnPairKey(pair) == "DRIVER") return ConnPairValue(pair);
  return std::string();
}

bool HasConnKey(std::string_view text, std::string_view key) {
  for (std::string_view pair : SplitConnPairs(text))
    if (ConnPairKey(pair) == key) return true;
  return false;
}

bool IsSqliteDriver(std::string_view driver) { return LowerCase(driver).find("sqlite") != std::string::npos; }

}  // namespace halvex
