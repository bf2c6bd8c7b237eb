/*
 * Builds a test database from a layout's SQL file, then seeds it and reads it back over one
 * connection of its own. Create makes the database, connects, turns column binding on and then
 * loads the layout through Seed, the same path that a test's own rows take later. Seed cuts its
 * text with SplitStatements and runs the pieces in order, each on a fresh statement object. The
 * reading methods open their own statement on that connection, except Row, which takes the front
 * of what Rows returns.
 */
#include "support/SiteDb.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/Convert.h"
#include "db/ODBCStatement.h"

namespace halvex::test {

std::string LayoutName(SiteLayout layout) { return layout == SiteLayout::Full ? "Full" : "Legacy"; }

std::string SiteDb::SchemaFile(Backend, SiteLayout layout) {
  // One text per layout serves both kinds of database.
  std::string name = layout == SiteLayout::Legacy ? "site-legacy" : "site";
  return std::string(HALVEX_SOURCE_DIR) + "/src/db/schema/" + name + ".sql";
}

// Walks the text once, in or out of a single-quoted string; those quotes and "--" are the syntax
// it knows. "INSERT INTO t VALUES ('a;b'); -- x;y" followed by "DELETE FROM t" on the next line
// gives two statements: the first semicolon is inside quotes, the last one is inside the comment.
std::vector<std::string> SiteDb::SplitStatements(std::string_view sql) {
  std::vector<std::string> out;
  std::string current;
  auto finish = [&] {
    std::string s = Trim(current);
    if (!s.empty()) out.push_back(std::move(s));
    current.clear();
  };
  bool inQuote = false;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (inQuote) {
      current += c;
      if (c == '\'') inQuote = false;  // a doubled quote re-enters at once
      continue;
    }
    if (c == '\'') {
      inQuote = true;
      current += c;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      while (i < sql.size() && sql[i] != '\n') ++i;
      // The skip stops on the line's end, which the for loop then steps over. Putting it back
      // keeps the words on both sides apart: "a--x", newline, "b" must not become "ab".
      current += '\n';
    } else if (c == ';') {
      finish();
    } else {
      current += c;
    }
  }
  // The last statement needs no semicolon; finish drops it when only blanks are left.
  finish();
  return out;
}

std::unique_ptr<SiteDb> SiteDb::Create(Backend backend, SiteLayout layout, std::string* skipReason) {
  if (backend != Backend::Sqlite && backend != Backend::Postgres) {
    if (skipReason != nullptr) *skipReason = "site layouts exist for SQLite and PostgreSQL only";
    return nullptr;
  }
  std::unique_ptr<TestDatabase> database = TestDatabase::Create(backend, skipReason);
  if (!database) return nullptr;
  // The constructor is private, so make_unique cannot reach it. From here db owns the database,
  // and each early return below gives it up again.
  std::unique_ptr<SiteDb> db(new SiteDb(std::move(database), layout));
  if (!db->Params().Connect(db->FConnection)) {
    ADD_FAILURE() << "cannot connect to the new " << BackendName(backend) << " site database";
    return nullptr;
  }
  // Like every connection of the service: statements bind their columns.
  db->FConnection.SetBindColumns(true);
  std::ifstream file(SchemaFile(backend, layout));
  if (!file) {
    ADD_FAILURE() << "missing layout file " << SchemaFile(backend, layout);
    return nullptr;
  }
  std::stringstream text;
  text << file.rdbuf();
  if (!db->Seed(text.str())) return nullptr;
  return db;
}

SiteDb::SiteDb(std::unique_ptr<TestDatabase> database, SiteLayout layout)
    : FDatabase(std::move(database)), FLayout(layout) {}

// The body runs before the members are destroyed, so the connection is closed before FDatabase
// goes.
SiteDb::~SiteDb() { FConnection.DisconnectFromDataSource(); }

bool SiteDb::Seed(std::string_view sql) {
  bool all = true;
  for (const std::string& statement : SplitStatements(sql)) {
    TODBCStatement stmt(FConnection);
    // A seed that touches no row (an UPDATE of nothing) is still a seed.
    if (!stmt.DoSQL(statement) && !stmt.Eof()) {
      ADD_FAILURE() << "seed failed on " << BackendName(Kind()) << ": " << statement;
      // Goes on after a failure, so that one run names each statement that failed.
      all = false;
    }
  }
  return all;
}

std::vector<SiteRow> SiteDb::Rows(const std::string& select) {
  std::vector<SiteRow> rows;
  TODBCStatement stmt(FConnection);
  if (!stmt.DoSQL(select)) return rows;
  // A successful DoSQL already stands on the first row, so the row is read before the first
  // dbSkip.
  do {
    SiteRow row;
    const TColInfoList& columns = stmt.Columns();
    for (int i = 0; i < columns.Count(); ++i) {
      const std::string name = LowerCase(columns[i].Name);
      // When two columns share a name, as id in a join of two tables, the first one is kept.
      if (row.count(name) == 0) row[name] = stmt.GetString(columns[i].Name);
    }
    rows.push_back(std::move(row));
  } while (stmt.dbSkip(0, 1));
  return rows;
}

SiteRow SiteDb::Row(const std::string& select) {
  std::vector<SiteRow> rows = Rows(select);
  return rows.empty() ? SiteRow() : std::move(rows.front());
}

std::string SiteDb::Scalar(const std::string& select) {
  TODBCStatement stmt(FConnection);
  // A query that fails also gives '', without raising a test failure.
  if (!stmt.DoSQL(select) || stmt.Columns().Count() == 0) return "";
  return stmt.GetString(stmt.Columns()[0].Name);
}

std::vector<std::string> SiteDb::Columns(const std::string& table) {
  TODBCStatement stmt(FConnection);
  std::string list;
  // The names arrive as one comma-separated string: "ID,NAME" becomes two entries, and an empty
  // string none.
  stmt.GetColumnList(table, list);
  std::vector<std::string> names;
  std::string item;
  std::stringstream in(list);
  while (std::getline(in, item, ',')) names.push_back(item);
  return names;
}

}  // namespace halvex::test
