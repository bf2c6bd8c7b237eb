// The SQL builder, any values: an INSERT or UPDATE built from them is one
// statement that SQLite runs, and every text value (quoted, or unquoted but
// no program literal) is stored back byte for byte as the builder trimmed
// it; an unquoted number is stored as that number, an unquoted null as NULL.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "common/Convert.h"
#include "db/SqlBuilder.h"

using namespace halvex;

namespace {

sqlite3* Db() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK) std::abort();
    // Columns without a type keep what they are given.
    if (sqlite3_exec(d, "create table t (a, b, c, n)", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    return d;
  }();
  return db;
}

// Runs the text as exactly one statement.
void RunOne(const std::string& text) {
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(Db(), text.c_str(), static_cast<int>(text.size()), &st, &tail);
  if (rc != SQLITE_OK) std::fprintf(stderr, "%s\n%s\n", text.c_str(), sqlite3_errmsg(Db()));
  FUZZ_CHECK(rc == SQLITE_OK && st != nullptr);
  FUZZ_CHECK(Trim(std::string(tail)).empty());  // nothing after the one statement
  FUZZ_CHECK(sqlite3_step(st) == SQLITE_DONE);
  sqlite3_finalize(st);
}

struct Value {
  std::string text;
  bool quoted;
};

void CheckStored(sqlite3_stmt* st, int col, const Value& v) {
  const std::string want = Trim(v.text);
  const int type = sqlite3_column_type(st, col);
  if (v.quoted || (!want.empty() && !TSql::IsProgramLiteral(want))) {
    FUZZ_CHECK(type == SQLITE_TEXT);
    const auto* p = sqlite3_column_blob(st, col);
    const std::string got(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
    FUZZ_CHECK(got == want);
  } else if (want.empty() || SameText(want, "null")) {
    FUZZ_CHECK(type == SQLITE_NULL);
  } else {
    FUZZ_CHECK(type == SQLITE_INTEGER || type == SQLITE_FLOAT);
    const double stored = sqlite3_column_double(st, col);
    const double given = std::strtod(want.c_str(), nullptr);
    FUZZ_CHECK(stored == given || std::fabs(stored - given) <= 1e-15 * std::fabs(given) || std::isinf(given));
  }
}

void CheckRow(const std::vector<Value>& values) {
  sqlite3_stmt* st = nullptr;
  FUZZ_CHECK(sqlite3_prepare_v2(Db(), "select a, b, c from t", -1, &st, nullptr) == SQLITE_OK);
  FUZZ_CHECK(sqlite3_step(st) == SQLITE_ROW);
  for (int i = 0; i < 3; ++i) CheckStored(st, i, values[static_cast<std::size_t>(i)]);
  FUZZ_CHECK(sqlite3_step(st) == SQLITE_DONE);
  sqlite3_finalize(st);
}

// Values the plain library cannot take: the ODBC escapes are the driver's.
bool Runnable(const Value& v) {
  if (v.text.find('\0') != std::string::npos) return false;  // the statement is a C string
  const std::string t = Trim(v.text);
  return v.quoted || !(TSql::IsProgramLiteral(t) && !t.empty() && t.front() == '{');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<Value> values(3), changed(3);
  for (auto& v : values) {
    v.quoted = in.ConsumeBool();
    v.text = in.ConsumeRandomLengthString(200);
  }
  for (auto& v : changed) {
    v.quoted = in.ConsumeBool();
    v.text = in.ConsumeRandomLengthString(200);
  }
  const int whole = in.ConsumeIntegral<int>();
  const double real = in.ConsumeFloatingPoint<double>();
  for (const auto& v : values)
    if (!Runnable(v)) return 0;
  for (const auto& v : changed)
    if (!Runnable(v)) return 0;

  RunOne("delete from t");
  TSql sql(TDriverKind::dkUnknown);
  sql.AddValue("a", values[0].text, values[0].quoted);
  sql.AddValue("B", values[1].text, values[1].quoted);
  sql.AddText("c", values[2].text);
  sql.AddInteger("n", whole);
  values[2].quoted = true;
  RunOne(sql.BuildSQL("t", true, ""));
  CheckRow(values);

  sqlite3_stmt* st = nullptr;
  FUZZ_CHECK(sqlite3_prepare_v2(Db(), "select n from t", -1, &st, nullptr) == SQLITE_OK);
  FUZZ_CHECK(sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int64(st, 0) == whole);
  sqlite3_finalize(st);

  // The same pairs changed in place, as an UPDATE.
  sql.SetValue("a", changed[0].text, changed[0].quoted);
  sql.SetValue("b", changed[1].text, changed[1].quoted);
  sql.SetText("c", changed[2].text);
  changed[2].quoted = true;
  TSql number(TDriverKind::dkUnknown);
  number.AddFloat("n", real);
  sql.SetValue("n", number.Values()[0], false);
  RunOne(sql.BuildSQL("t", false, "where 1 = 1"));
  CheckRow(changed);
  FUZZ_CHECK(sqlite3_prepare_v2(Db(), "select n from t", -1, &st, nullptr) == SQLITE_OK);
  FUZZ_CHECK(sqlite3_step(st) == SQLITE_ROW);
  if (std::isfinite(real)) {
    const double stored = sqlite3_column_double(st, 0);
    FUZZ_CHECK(std::fabs(stored - real) <= 1e-14 * std::fabs(real) || std::fabs(real) < 1e-300);
  } else {
    FUZZ_CHECK(sqlite3_column_type(st, 0) == SQLITE_NULL);
  }
  sqlite3_finalize(st);
  return 0;
}
