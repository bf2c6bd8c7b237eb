// A one-row SELECT on SQLite through TODBCStatement against the same SELECT
// through raw ODBC calls, and the ratio of the two. The layer adds the
// statement's worker thread, the unbind/close before each run, the column
// description and binding; it should add less than 0.1 ms per statement.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "db/ODBCStatement.h"
#include "db/OdbcApi.h"
#include "support/OdbcHarness.h"

namespace halvex {
namespace {

const std::string Select = "SELECT id, name, amount FROM card WHERE id = 4711";

// Db is declared before Odbc, so it is constructed first and destroyed last: the connection never
// outlives its database. Ready stays false if the connection or either SQL statement fails, and
// each benchmark checks it before timing anything.
struct Site {
  Site() : Db(), Odbc(SystemClock()) {
    if (!Db.Params().Connect(Odbc)) return;
    Odbc.SetBindColumns(true);  // as the connection keeper sets it
    TODBCStatement s(Odbc);
    Ready = s.ExecSQL("CREATE TABLE card (id INTEGER, name VARCHAR(40), amount NUMERIC(10,2))") &&
            s.ExecSQL("INSERT INTO card VALUES (4711, 'Pool car', 12.50)");
  }
  test::SqliteDatabase Db;
  TODBC Odbc{SystemClock()};
  bool Ready = false;
};

// The four benchmarks share one Site, built on the first call, so CREATE TABLE and INSERT run once
// per process. The harness instance is obtained first because the Site's constructor already
// connects through ODBC.
Site& TheSite() {
  test::OdbcHarness::Instance();
  static Site site;
  return site;
}

// Sets id only when a row was fetched, so callers test the result before they look at id. All
// three columns are read as text, so name and amount cost the raw side a transfer too.
bool RawRun(const OdbcLibrary& api, SQLHSTMT h, long& id) {
  auto* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(Select.data()));
  if (!OdbcSucceeded(api.SQLExecDirect(h, text, static_cast<SQLINTEGER>(Select.size())))) return false;
  bool ok = OdbcSucceeded(api.SQLFetch(h));
  if (ok) {
    char buffer[64];
    SQLLEN ind = 0;
    for (SQLUSMALLINT c = 1; c <= 3; ++c) {
      api.SQLGetData(h, c, SQL_C_CHAR, buffer, sizeof buffer, &ind);
      if (c == 1) id = std::atol(buffer);
    }
  }
  // Closes the cursor but keeps the handle. BM_RawOdbc executes again on the same handle, which
  // ODBC refuses while a cursor is open.
  api.SQLFreeStmt(h, SQL_CLOSE);
  return ok;
}

void BM_RawOdbc(benchmark::State& state) {
  Site& site = TheSite();
  if (!site.Ready) {
    state.SkipWithError("no SQLite connection");
    return;
  }
  const OdbcLibrary& api = *site.Odbc.Library();
  SQLHANDLE h = SQL_NULL_HANDLE;
  // Allocated outside the loop, so its cost is not timed; BM_RawOdbcPerWork allocates inside.
  api.SQLAllocHandle(SQL_HANDLE_STMT, site.Odbc.Dbc(), &h);
  long id = 0;
  for (auto _ : state) {
    if (!RawRun(api, h, id) || id != 4711) state.SkipWithError("raw select failed");
    benchmark::DoNotOptimize(id);
  }
  api.SQLFreeHandle(SQL_HANDLE_STMT, h);
}
// Wall time also counts work done on the statement's worker thread, which the CPU time of the
// calling thread would miss. It also adds the "/real_time" suffix that main looks up.
BENCHMARK(BM_RawOdbc)->UseRealTime();

void BM_Statement(benchmark::State& state) {
  Site& site = TheSite();
  if (!site.Ready) {
    state.SkipWithError("no SQLite connection");
    return;
  }
  TODBCStatement s(site.Odbc);
  for (auto _ : state) {
    const bool ok = s.ExecSQL(Select);
    std::string name = s.GetString("name");
    const double amount = s.GetFloat("amount");
    if (!ok || s.GetInteger("id") != 4711) state.SkipWithError("statement select failed");
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(amount);
  }
}
BENCHMARK(BM_Statement)->UseRealTime();

// As the system uses it: a statement created and freed for each job.
void BM_StatementPerWork(benchmark::State& state) {
  Site& site = TheSite();
  if (!site.Ready) {
    state.SkipWithError("no SQLite connection");
    return;
  }
  for (auto _ : state) {
    // Destroyed at the end of each pass, so both creation and release are timed.
    TODBCStatement s(site.Odbc);
    if (!s.ExecSQL(Select) || s.GetInteger("id") != 4711) state.SkipWithError("statement select failed");
  }
}
BENCHMARK(BM_StatementPerWork)->UseRealTime();

void BM_RawOdbcPerWork(benchmark::State& state) {
  Site& site = TheSite();
  if (!site.Ready) {
    state.SkipWithError("no SQLite connection");
    return;
  }
  const OdbcLibrary& api = *site.Odbc.Library();
  long id = 0;
  for (auto _ : state) {
    SQLHANDLE h = SQL_NULL_HANDLE;
    api.SQLAllocHandle(SQL_HANDLE_STMT, site.Odbc.Dbc(), &h);
    if (!RawRun(api, h, id) || id != 4711) state.SkipWithError("raw select failed");
    api.SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
}
BENCHMARK(BM_RawOdbcPerWork)->UseRealTime();

// Keeps each run's time per iteration for the closing ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.iterations > 0 && !r.error_occurred) {
        // The adjusted time is in the run's own unit; the multipliers are units per second. 0.05
        // ms becomes 0.05 * 1e9 / 1e3 = 50,000 ns.
        Nanoseconds[r.benchmark_name()] = r.GetAdjustedRealTime() *
                                          benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                          benchmark::GetTimeUnitMultiplier(r.time_unit);
      }
    }
  }
  std::map<std::string, double> Nanoseconds;
};

// Prints nothing when either run is absent, for instance filtered out on the command line or ended
// with an error.
void PrintRatio(const RatioReporter& reporter, const char* layer, const char* raw) {
  const auto l = reporter.Nanoseconds.find(layer);
  const auto r = reporter.Nanoseconds.find(raw);
  if (l == reporter.Nanoseconds.end() || r == reporter.Nanoseconds.end() || r->second <= 0) return;
  // Nanoseconds to microseconds: 130,000 against 50,000 gives 80 us added, a ratio of 2.60 and
  // "within". Exactly 100 us counts as exceeded.
  const double added = (l->second - r->second) / 1000.0;
  std::printf("%s / %s = %.2f (%.1f us added per statement; budget 100 us: %s)\n", layer, raw,
              l->second / r->second, added, added < 100.0 ? "within" : "EXCEEDED");
}

}  // namespace
}  // namespace halvex

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  halvex::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered ones, suffix included, or the ratio line is silently left
  // out.
  halvex::PrintRatio(reporter, "BM_Statement/real_time", "BM_RawOdbc/real_time");
  halvex::PrintRatio(reporter, "BM_StatementPerWork/real_time", "BM_RawOdbcPerWork/real_time");
  benchmark::Shutdown();
  return 0;
}
