#include "service/uStartup.h"

#include <exception>
#include <utility>

#include "common/Convert.h"
#include "common/MessLog.h"
#include "common/uConnParams.h"
#include "common/uReg.h"
#include "db/ODBC.h"
#include "db/ODBCConn.h"
#include "db/ODBCStatement.h"
#include "db/SqlBuilder.h"
#include "loops/uLoop.h"
#include "platform/ProgramPath.h"
#include "platform/RegistryFile.h"
#include "service/uPeriodic.h"

namespace halvex {

namespace {
// How long a restart request whose flag could not be cleared is held.
constexpr std::int64_t ResetHoldMs = 60'000;
}  // namespace

TStartup::TStartup(EventLoop& events, Clock& clock, TStartupSeams seams)
    : FEvents(events), FClock(clock), FSeams(std::move(seams)) {
  // The folder must end in '/' because file names are appended to it directly: "/srv/hx" leads to
  // "/srv/hx/log/halvexsql.log". The empty test comes first since back() on an empty string is
  // undefined.
  FProgramFolder = FSeams.ProgramFolder.empty() ? halvex::ProgramFolder() : FSeams.ProgramFolder;
  if (FProgramFolder.empty() || FProgramFolder.back() != '/') FProgramFolder += '/';
}

TStartup::~TStartup() {
  // What ShutDown does, without a timer to switch off.
  if (FLog) FLog->Log("ShutDown...");
  // The explicit resets matter: left to the members' reverse declaration order, FServiceDb would
  // go before FServiceConn, which was given a pointer to it.
  FLoops.clear();
  FServiceConn.reset();
  FServiceDb.reset();
  FLog.reset();
  FRunning = false;
}

void TStartup::ClearRunning() {
  FRunning = false;
  FStopAsked = false;
}

bool TStartup::IsRunning() const { return FRunning; }

TLoop* TStartup::CreateLoop(int loopId) {
  TLoopSeams seams;
  seams.PortOpener = FSeams.PortOpener;
  seams.Pinger = FSeams.Pinger;
  seams.FireInputs = FSeams.FireInputs;
  // After a stop is asked for, the loops' handlers queued ahead of the
  // shut-down do not begin either.
  seams.StopAsked = &FStopAsked;
  if (FSeams.LoopSqlTrace)
    seams.SqlTrace = [trace = FSeams.LoopSqlTrace, loopId](const std::string& sql) { trace(loopId, sql); };
  if (!FSeams.ProgramFolder.empty()) {
    seams.IniFile = FProgramFolder + "HalvexServer.ini";
    seams.RegistryFile = FProgramFolder + "HalvexServer.reg";
  }
  FLoops.push_back(std::make_unique<TLoop>(FLog.get(), loopId, FEvents, FClock, std::move(seams)));
  return FLoops.back().get();
}

bool TStartup::BringUp(std::string& computerName) {
  FLog = std::make_unique<TMessLog>(FProgramFolder + "log/halvexsql.log",
                                    TMessLogSwitches{.DeleteOld = true, .Daily = true}, FClock);
  RegistryFile registry(FProgramFolder + "HalvexServer.reg");
  // The file names the library that the database driver loads into this
  // process: one that someone else may change is not acted on.
  std::string problem = registry.Problem();
  if (problem.empty()) {
    problem = registry.TrustProblem();
    if (!problem.empty()) problem += "; make it writable by its owner only";
  }
  if (!problem.empty()) {
    FLog->Log("Starting server, Reading Registry");
    FLog->Log("Registry file " + registry.Path() + " refused: " + problem + ", retrying in 20 seconds");
    return false;
  }
  {
    const TConnParams params(registry, FLog.get());
    FLog->Log("Starting server, Reading Registry");
    FLog->Log("Connecting to: " + params.Host + ", Database: " + params.Database);

    FServiceDb = std::make_unique<TODBC>(FClock);
    if (FSeams.SqlTrace) FServiceDb->SetSqlTrace(FSeams.SqlTrace);
    FServiceDb->SetBindColumns(true);
    FServiceConn = MakeSiteKeeper(params, *FServiceDb, FLog.get(), FSeams.Pinger ? *FSeams.Pinger : SystemPinger());
  }

  if (!FServiceConn->ConnectToODBC()) {
    FLog->Log("Failed connection, check ODBC install and parameters, retrying in 20 seconds");
    return false;
  }

  TODBCStatement stmt(*FServiceDb);
  const std::string name = LowerCase(halvex::ComputerName(registry));
  FComputerName = name;
  computerName = name;

  FLoopIdList.clear();
  std::string ids;
  const TSql quoting(FServiceDb->DriverKind());
  if (stmt.ExecSQL("SELECT * FROM loop WHERE name = '" + quoting.EscapeValue(name) + "'")) {
    do {
      const int id = stmt.GetInteger("id");
      CreateLoop(id);
      // The list goes into later SQL texts: only the whole numbers are written.
      if (!ids.empty()) ids += ",";
      ids += std::to_string(id);
    } while (stmt.dbSkip(0, 1));
  }
  if (!ids.empty()) FLoopIdList = "(" + ids + ")";

  if (stmt.ExecSQL("SELECT * FROM loop WHERE UPPER(name) = 'POE/POF'")) {
    do {
      CreateLoop(stmt.GetInteger("id"));
    } while (stmt.dbSkip(0, 1));
  }

  if (FLoops.empty()) {
    FLog->Log("No loops found for this computer name \"" + name + "\"");
  } else {
    FLog->Log("Loops FOUND for computer name \"" + name + "\"");
  }
  if (stmt.ExecSQL("UPDATE settings SET reset_halvexsql = 0")) {
    FResetHeldSince.reset();
  } else {
    FResetHeldSince = FClock.TickMs();
    FLog->Log("Restart request could not be cleared: no restart for it within a minute");
  }
  // The row count of an update tells changed rows on some drivers, not
  // matched ones: only a table without a row gets one.
  if (!stmt.ExecSQL("SELECT * FROM settings")) stmt.ExecSQL("INSERT into settings (reset_halvexsql) values (0)");
  return !FLoops.empty();
}

bool TStartup::ResetHeld() const {
  return FResetHeldSince && FClock.TickMs() - *FResetHeldSince < ResetHoldMs;
}

bool TStartup::StartUp(Timer& timMain, std::string& computerName) {
  // A second start on a running system would open every loop's port twice.
  if (FRunning || FLog) ShutDown(timMain);
  bool result = false;
  try {
    result = BringUp(computerName);
  } catch (const std::exception& e) {
    if (FLog) FLog->Log(std::string("StartUp - Exception: ") + e.what());
    result = false;
  } catch (...) {
    if (FLog) FLog->Log("StartUp - Exception: unknown error");
    result = false;
  }
  timMain.SetEnabled(result);
  FRunning = result;
  if (result) {
    FLog->Log("Started!");
  } else {
    ShutDown(timMain);
  }
  return result;
}

void TStartup::MainLoop(Timer& timMain, int& lastMinute) { halvex::MainLoop(*this, timMain, lastMinute); }

void TStartup::ShutDown(Timer& timMain) {
  if (FLog) FLog->Log("ShutDown...");
  timMain.SetEnabled(false);
  // Each loop stops its threads and closes its port before the next goes.
  for (auto& loop : FLoops) loop.reset();
  FLoops.clear();
  FServiceConn.reset();
  FServiceDb.reset();
  FLog.reset();
  FComputerName.clear();
  FRunning = false;
}

TMessLog* TStartup::Log() const { return FLog.get(); }
TODBCConn* TStartup::ServiceConn() const { return FServiceConn.get(); }
TODBC* TStartup::ServiceDb() const { return FServiceDb.get(); }
const std::string& TStartup::LoopIdList() const { return FLoopIdList; }

}  // namespace halvex
