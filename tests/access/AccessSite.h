#pragma once
// A site database for the access tests: created fresh per test on the
// chosen back-end, seeded with small SQL texts, with an injected clock, a
// log in a temporary file and every SQL text of the loop's connection
// recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/MessLog.h"
#include "db/ODBC.h"
#include "db/ODBCStatement.h"
#include "platform/Clock.h"
#include "support/OdbcHarness.h"
#include "support/SiteDb.h"

namespace halvex::test {

class AccessSite {
 public:
  AccessSite() = default;
  AccessSite(const AccessSite&) = delete;
  AccessSite& operator=(const AccessSite&) = delete;
  ~AccessSite() {
    FOdbc.reset();  // it logs into FLog while it disconnects
    FLog.reset();
    std::error_code ec;
    if (!FLogFile.empty()) std::filesystem::remove(FLogFile, ec);
  }

  // False with the reason when the back-end cannot be had.
  bool Open(Backend backend, std::string* why);

  TODBC& Odbc() { return *FOdbc; }
  ManualClock& Clock() { return FClock; }
  TMessLog* Log() { return FLog.get(); }
  Backend Kind() const { return FDb->Kind(); }
  SiteDb& Db() { return *FDb; }

  // Runs seed or check texts; failures are test failures.
  void Exec(const std::string& sql);
  void Seed(const std::vector<std::string>& sqls) {
    for (const auto& s : sqls) Exec(s);
  }
  int Int(const std::string& sql, const char* column);
  double Float(const std::string& sql, const char* column);
  std::string Text(const std::string& sql, const char* column);
  TDateTime Time(const std::string& sql, const char* column);

  // SQL texts sent since the last call to ClearTrace.
  const std::vector<std::string>& Trace() const { return FTrace; }
  void ClearTrace() { FTrace.clear(); }
  bool TraceHas(const std::string& part) const {
    for (const auto& s : FTrace)
      if (s.find(part) != std::string::npos) return true;
    return false;
  }
  // What the log file holds so far.
  std::string LogText();

 private:
  std::unique_ptr<SiteDb> FDb;
  ManualClock FClock{46373.0 + 11.0 / 24.0};  // Thursday 17 December 2026, 11:00
  std::unique_ptr<TODBC> FOdbc;
  std::unique_ptr<TMessLog> FLog;
  std::string FLogFile;
  std::vector<std::string> FTrace;
};


// ---- inline implementation (only *_test.cpp files are compiled here) ----

inline bool AccessSite::Open(Backend backend, std::string* why) {
  FDb = SiteDb::Create(backend, SiteLayout::Full, why);
  if (!FDb) return false;
  // The loop's connection: the code under test runs on it, and only its
  // texts are recorded. Seeds and read-backs use the fixture's own.
  FOdbc = std::make_unique<TODBC>(FClock);
  if (!FDb->Params().Connect(*FOdbc)) {
    *why = "cannot connect to the " + BackendName(backend) + " site database";
    return false;
  }
  FLogFile = OdbcHarness::Instance().NewSqliteFile() + ".log";
  FLog = std::make_unique<TMessLog>(FLogFile, TMessLogSwitches{.NoHeader = true}, FClock);
  FOdbc->SetLog(FLog.get());  // as the loop's keeper attaches it
  FOdbc->SetSqlTrace([this](const std::string& sql) { FTrace.push_back(sql); });
  return true;
}

inline void AccessSite::Exec(const std::string& sql) { FDb->Seed(sql); }

inline int AccessSite::Int(const std::string& sql, const char* column) {
  TODBCStatement stmt(FDb->Connection());
  EXPECT_TRUE(stmt.ExecSQL(sql)) << sql;
  return stmt.GetInteger(column);
}

inline double AccessSite::Float(const std::string& sql, const char* column) {
  TODBCStatement stmt(FDb->Connection());
  EXPECT_TRUE(stmt.ExecSQL(sql)) << sql;
  return stmt.GetFloat(column);
}

inline std::string AccessSite::Text(const std::string& sql, const char* column) {
  TODBCStatement stmt(FDb->Connection());
  EXPECT_TRUE(stmt.ExecSQL(sql)) << sql;
  return stmt.GetString(column);
}

inline TDateTime AccessSite::Time(const std::string& sql, const char* column) {
  TODBCStatement stmt(FDb->Connection());
  EXPECT_TRUE(stmt.ExecSQL(sql)) << sql;
  return stmt.GetDateTime(column);
}

inline std::string AccessSite::LogText() {
  FLog->Log("");
  std::ifstream in(FLogFile, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace halvex::test
