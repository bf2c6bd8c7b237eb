#pragma once
// A site database for tests: a fresh SQLite file or a fresh PostgreSQL
// database (through the ODBC harness) holding the site tables of
// src/db/schema in the full layout or in the legacy one (the layout of an
// older site before the loop set-up's schema upgrade). Each test seeds only
// the rows it needs; the database is removed again with the object.
//
//   std::string why;
//   auto db = SiteDb::Create(Backend::Sqlite, SiteLayout::Full, &why);
//   if (!db) HALVEX_NEED(why);  // support/TestServers.h
//   db->Seed("INSERT INTO card (number, type_id) VALUES (1234567, 1);"
//            "INSERT INTO card_type (id) VALUES (1)");
//   TODBC odbc{SystemClock()};                          // the code under test connects
//   ASSERT_TRUE(db->Params().Connect(odbc));
//   ...
//   EXPECT_EQ(db->Scalar("SELECT count(*) FROM trans"), "1");
//   auto row = db->Row("SELECT * FROM card WHERE number = 1234567");
//   EXPECT_EQ(row["in_lot"], "1");
//
// Seeds are plain SQL: times as 'hh:mm:ss', timestamps as
// 'yyyy-mm-dd hh:mm:ss', dates as 'yyyy-mm-dd', flags as 0/1, loop.name in
// lower case, card numbers as whole numbers; card.in_gate is -1 for "no
// pathway leg". SQLite connections of Params() load the project's
// now()/curdate() extension, so {fn now()} works on both kinds.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/ODBC.h"
#include "db/ODBCStatement.h"
#include "support/OdbcHarness.h"

namespace halvex::test {

enum class SiteLayout { Full, Legacy };

// "Full", "Legacy": for parameterised test names.
std::string LayoutName(SiteLayout layout);

// One row: lower-cased column name -> the column's text as the driver gives
// it ('' for NULL).
using SiteRow = std::map<std::string, std::string>;

class SiteDb {
 public:
  // Sqlite or Postgres. Null with the reason when the back-end is not
  // available (PostgreSQL without the test servers); a layout that fails to
  // load is a test failure and gives null as well.
  static std::unique_ptr<SiteDb> Create(Backend backend, SiteLayout layout, std::string* skipReason);
  ~SiteDb();
  SiteDb(const SiteDb&) = delete;
  SiteDb& operator=(const SiteDb&) = delete;

  Backend Kind() const { return FDatabase->Kind(); }
  SiteLayout Layout() const { return FLayout; }
  // Connection settings for the code under test (a TODBC or a keeper).
  const ConnectionParams& Params() const { return FDatabase->Params(); }
  // Database name on the server, file path for SQLite.
  const std::string& Name() const { return FDatabase->Name(); }
  // The family that a connection to this database finds.
  TDriverKind DriverKind() const { return FConnection.DriverKind(); }

  // Runs each statement of `sql` (separated by ";", quotes and "--"
  // comments respected) on the fixture's own connection. A statement that
  // fails is a test failure naming it; returns whether all succeeded.
  bool Seed(std::string_view sql);
  // The first column of the first row, '' when there is none.
  std::string Scalar(const std::string& select);
  // The first row; empty when there is none.
  SiteRow Row(const std::string& select);
  std::vector<SiteRow> Rows(const std::string& select);
  // Upper-cased column names of a table, as the loop set-up sees them.
  std::vector<std::string> Columns(const std::string& table);

  // The fixture's own connection, for reading back with TODBCStatement.
  TODBC& Connection() { return FConnection; }

  // The layout file of a back-end, and the statements of any SQL text.
  static std::string SchemaFile(Backend backend, SiteLayout layout);
  static std::vector<std::string> SplitStatements(std::string_view sql);

 private:
  SiteDb(std::unique_ptr<TestDatabase> database, SiteLayout layout);

  std::unique_ptr<TestDatabase> FDatabase;  // owned
  SiteLayout FLayout;
  TODBC FConnection{SystemClock()};
};

}  // namespace halvex::test
