#include "service/uStartup.h"

#include "common/MessLog.h"
#include "common/uReg.h"
#include "db/ODBC.h"
#include "db/ODBCConn.h"
#include "platform/ProgramPath.h"
#include "platform/RegistryFile.h"

namespace halvex {

TStartup::TStartup(EventLoop& events, Clock& clock, TStartupSeams seams)
    : FEvents(events), FClock(clock), FSeams(std::move(seams)) {
  FProgramFolder = FSeams.ProgramFolder.empty() ? halvex::ProgramFolder() : FSeams.ProgramFolder;
  if (FProgramFolder.back() != '/') FProgramFolder += '/';
}

TStartup::~TStartup() {
  FServiceConn.reset();
  FServiceDb.reset();
  FLog.reset();
}

void TStartup::ClearRunning() { FRunning = false; }

bool TStartup::IsRunning() const { return FRunning; }

bool TStartup::StartUp(Timer& timMain, std::string& /*computerName*/) {
  ShutDown(timMain);
  return false;
}

void TStartup::ShutDown(Timer& timMain) {
  timMain.SetEnabled(false);
  FServiceConn.reset();
  FServiceDb.reset();
  FLog.reset();
  FRunning = false;
}

TMessLog* TStartup::Log() const { return FLog.get(); }
TODBCConn* TStartup::ServiceConn() const { return FServiceConn.get(); }
TODBC* TStartup::ServiceDb() const { return FServiceDb.get(); }
const std::string& TStartup::LoopIdList() const { return FLoopIdList; }

std::string TStartup::ReadComputerName() const {
  RegistryFile registry(FProgramFolder + "HalvexServer.reg");
  return ComputerName(registry);
}

}  // namespace halvex
