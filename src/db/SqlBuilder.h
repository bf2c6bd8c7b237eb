#pragma once
// TSql: collects column/value pairs and writes the complete text of one
// INSERT or UPDATE for the site database. No parameters are bound: values
// travel as SQL literals or ODBC escapes.
//
// Text from the database, a reader or an operator goes in quoted only
// (AddText, or AddValue/SetValue with quoted true) and is escaped by the
// driver family given at creation; pass the family of the connection that
// will run the statement (TODBC::DriverKind), so that only MySQL-type
// servers get doubled backslashes. Unquoted values are meant for literals
// that the program makes itself (numbers, "null", the ODBC escapes); an
// unquoted value that is none of these is written quoted all the same, so
// that no text can ever reach the statement as raw SQL.
//
// The Where text and the heads are appended unchanged. A built statement
// may hold data and is therefore never to be used as a format pattern: fill
// the placeholders of the Where text first, then build.
#include <string>
#include <string_view>
#include <vector>

#include "db/ODBC.h"
#include "platform/Clock.h"

namespace halvex {

class TSql {
 public:
  explicit TSql(TDriverKind driverKind);

  TDriverKind DriverKind() const { return FDriverKind; }
  // Parallel lists: names lower-cased (A-Z only), values trimmed.
  const std::vector<std::string>& Names() const { return FNames; }
  const std::vector<std::string>& Values() const { return FValues; }
  const std::vector<bool>& Quoted() const { return FQuoted; }

  void ClearFields();
  // Position of the lower-cased name, -1 when absent.
  int IndexOfField(std::string_view name) const;

  // Appends a pair and returns its index. When the name is present already
  // nothing changes and the existing index is returned: the first value
  // given for a name wins. An empty (trimmed) value with quoted false is
  // stored as "null".
  int AddValue(std::string_view name, std::string_view value, bool quoted);
  // The add for text: always quoted and escaped.
  int AddText(std::string_view name, std::string_view value) { return AddValue(name, value, true); }
  int AddInteger(std::string_view name, int i);
  // Shortest decimal form, at most 15 significant digits, "." as the point;
  // "null" for a value that is not finite.
  int AddFloat(std::string_view name, double x);
  int AddBoolean(std::string_view name, bool b);
  // {ts 'yyyy-mm-dd hh:nn:ss'} of the moment rounded to the millisecond.
  int AddDateTime(std::string_view name, TDateTime t);
  // The database's own clock: {fn now()}, {fn curdate()} for CodeBase.
  int AddNow(std::string_view name);

  // Replaces value and quoted flag of the named pair in place (same trimming
  // and "null" rule as AddValue); appends the pair when the name is absent.
  void SetValue(std::string_view name, std::string_view value, bool quoted);
  void SetText(std::string_view name, std::string_view value) { SetValue(name, value, true); }
  void SetInteger(std::string_view name, int i, bool quoted);

  // Every "'" doubled; for the MySQL family every "\" doubled as well.
  std::string EscapeValue(std::string_view s) const;
  // A name holding a blank or a "-" goes between double quotes, unless it
  // already begins with one.
  static std::string QuoteName(std::string_view name);

  // Head + " (" + names + ") " + valuesWord + " (" + values + ")" + tail.
  std::string BuildInsert(std::string_view head, std::string_view valuesWord, std::string_view tail) const;
  // Head + " set " + name=value, ... + (" " + where when not empty).
  std::string BuildUpdate(std::string_view head, std::string_view where) const;
  // "insert into <table>" ... "Values", or "update <table>" with where.
  std::string BuildSQL(std::string_view table, bool isInsert, std::string_view where) const;

  // True for the literals that may stand unquoted: a decimal number, null
  // (any case), {fn now()}, {fn curdate()} and a well-formed {ts '...'}.
  static bool IsProgramLiteral(std::string_view value);

 private:
  std::string ValueText(std::size_t i) const;
  static std::string NormalValue(std::string_view value, bool quoted);

  TDriverKind FDriverKind;
  std::vector<std::string> FNames;
  std::vector<std::string> FValues;
  std::vector<bool> FQuoted;
};

}  // namespace halvex
