#include "db/SqlBuilder.h"

#include <cmath>
#include <cstdio>

#include "common/Convert.h"
#include "common/DateTime.h"

namespace halvex {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// -?digits(.digits)?([eE][+-]?digits)?
bool IsDecimalNumber(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// {ts 'yyyy-mm-dd hh:nn:ss'}
bool IsTimestampEscape(std::string_view s) {
  constexpr std::string_view shape = "{ts '0000-00-00 00:00:00'}";
  if (s.size() != shape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (shape[i] == '0' ? !IsDigit(s[i]) : s[i] != shape[i]) return false;
  }
  return true;
}

}  // namespace

TSql::TSql(TDriverKind driverKind) : FDriverKind(driverKind) {}

void TSql::ClearFields() {
  FNames.clear();
  FValues.clear();
  FQuoted.clear();
}

int TSql::IndexOfField(std::string_view name) const {
  const std::string key = LowerCase(name);
  for (std::size_t i = 0; i < FNames.size(); ++i) {
    if (FNames[i] == key) return static_cast<int>(i);
  }
  return -1;
}

std::string TSql::NormalValue(std::string_view value, bool quoted) {
  std::string v = Trim(value);
  if (v.empty() && !quoted) v = "null";
  return v;
}

int TSql::AddValue(std::string_view name, std::string_view value, bool quoted) {
  const int existing = IndexOfField(name);
  if (existing >= 0) return existing;
  FNames.push_back(LowerCase(name));
  FValues.push_back(NormalValue(value, quoted));
  FQuoted.push_back(quoted);
  return static_cast<int>(FNames.size() - 1);
}

int TSql::AddInteger(std::string_view name, int i) { return AddValue(name, std::to_string(i), false); }

int TSql::AddFloat(std::string_view name, double x) {
  return AddValue(name, std::isfinite(x) ? FloatToStr(x) : std::string("null"), false);
}

int TSql::AddBoolean(std::string_view name, bool b) { return AddValue(name, b ? "1" : "0", false); }

int TSql::AddDateTime(std::string_view name, TDateTime t) {
  // Decoded from the value rounded to the millisecond, so that a moment
  // stored a hair below a whole second keeps its second.
  const DateTimeParts p = DecodeDateTime(t);
  char text[64];
  std::snprintf(text, sizeof text, "{ts '%04d-%02d-%02d %02d:%02d:%02d'}", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second);
  return AddValue(name, text, false);
}

int TSql::AddNow(std::string_view name) {
  return AddValue(name, FDriverKind == TDriverKind::dkCodeBase ? "{fn curdate()}" : "{fn now()}", false);
}

void TSql::SetValue(std::string_view name, std::string_view value, bool quoted) {
  const int i = IndexOfField(name);
  if (i < 0) {
    AddValue(name, value, quoted);
    return;
  }
  FValues[static_cast<std::size_t>(i)] = NormalValue(value, quoted);
  FQuoted[static_cast<std::size_t>(i)] = quoted;
}

void TSql::SetInteger(std::string_view name, int i, bool quoted) { SetValue(name, std::to_string(i), quoted); }

std::string TSql::EscapeValue(std::string_view s) const {
  const bool backslashes = FDriverKind == TDriverKind::dkMySQL;
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    out += c;
    if (c == '\'' || (backslashes && c == '\\')) out += c;
  }
  return out;
}

std::string TSql::QuoteName(std::string_view name) {
  const bool needs = name.find_first_of(" -") != std::string_view::npos;
  if (needs && (name.empty() || name.front() != '"')) return "\"" + std::string(name) + "\"";
  return std::string(name);
}

bool TSql::IsProgramLiteral(std::string_view value) {
  return SameText(value, "null") || value == "{fn now()}" || value == "{fn curdate()}" || IsDecimalNumber(value) ||
         IsTimestampEscape(value);
}

std::string TSql::ValueText(std::size_t i) const {
  const std::string& v = FValues[i];
  if (FQuoted[i] || v.empty() || !IsProgramLiteral(v)) return "'" + EscapeValue(v) + "'";
  return v;
}

std::string TSql::BuildInsert(std::string_view head, std::string_view valuesWord, std::string_view tail) const {
  std::string s(head);
  s += " (";
  for (std::size_t i = 0; i < FNames.size(); ++i) {
    if (i > 0) s += ", ";
    s += QuoteName(FNames[i]);
  }
  s += ") ";
  s += valuesWord;
  s += " (";
  for (std::size_t i = 0; i < FValues.size(); ++i) {
    if (i > 0) s += ", ";
    s += ValueText(i);
  }
  s += ")";
  s += tail;
  return s;
}

std::string TSql::BuildUpdate(std::string_view head, std::string_view where) const {
  std::string s(head);
  s += " set ";
  for (std::size_t i = 0; i < FNames.size(); ++i) {
    if (i > 0) s += ", ";
    s += QuoteName(FNames[i]);
    s += "=";
    s += ValueText(i);
  }
  if (!where.empty()) {
    s += " ";
    s += where;
  }
  return s;
}

std::string TSql::BuildSQL(std::string_view table, bool isInsert, std::string_view where) const {
  if (isInsert) return BuildInsert("insert into " + std::string(table), "Values", "");
  return BuildUpdate("update " + std::string(table), where);
}

}  // namespace halvex
