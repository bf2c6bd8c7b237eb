#pragma once
// One SQLite site database for a whole fuzz run, reached through the real
// ODBC driver like the loops reach theirs, with a log in the harness folder.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "db/ODBC.h"
#include "db/ODBCStatement.h"
#include "support/OdbcHarness.h"
#include "support/SiteDb.h"

namespace halvex::fuzz {

class Site {
 public:
  // The site's tables with `seed` (plain SQL, ";" between statements).
  explicit Site(std::string_view seed) {
    std::string why;
    FDb = test::SiteDb::Create(test::Backend::Sqlite, test::SiteLayout::Full, &why);
    if (!FDb) {
      std::fprintf(stderr, "no site database: %s\n", why.c_str());
      std::abort();
    }
    FUZZ_CHECK(seed.empty() || FDb->Seed(seed));
    FUZZ_CHECK(FDb->Params().Connect(FOdbc));
    // No disk waits: a run is thrown away, and executions are what counts.
    TODBCStatement q(FOdbc);
    q.ExecSQL("PRAGMA synchronous = OFF");
    q.ExecSQL("PRAGMA journal_mode = MEMORY");
  }

  TODBC& Odbc() { return FOdbc; }
  TMessLog& Log() { return FLog.Log(); }
  TDriverKind Kind() const { return FDb->DriverKind(); }
  // Runs a text that must succeed (Eof: it may touch no row).
  void Run(const std::string& sql) {
    TODBCStatement q(FOdbc);
    FUZZ_CHECK(q.ExecSQL(sql) || q.Eof());
  }
  int Whole(const std::string& select) {
    TODBCStatement q(FOdbc);
    q.ExecSQL(select);
    return q.GetInteger("n");
  }

 private:
  std::unique_ptr<test::SiteDb> FDb;
  TODBC FOdbc{SystemClock()};
  test::TestLog FLog;
};

}  // namespace halvex::fuzz
