#include "loops/uLoop.h"

#include "common/MessLog.h"
#include "common/uConnParams.h"
#include "common/uEventLog.h"
#include "db/ODBC.h"
#include "db/ODBCConn.h"
#include "db/ODBCStatement.h"
#include "loops/uCounter.h"
#include "loops/uInput.h"
#include "platform/RegistryFile.h"

namespace halvex {

std::string LoopStateText(TLoopState state) {
  switch (state) {
    case TLoopState::lsInert: return "inert";
    case TLoopState::lsNoLoopRow: return "no loop row";
    case TLoopState::lsDisabled: return "disabled";
    case TLoopState::lsSoftCounting: return "soft counting";
    case TLoopState::lsRunning: return "running";
    case TLoopState::lsPortFailed: return "port failed";
    case TLoopState::lsSetupFailed: return "set-up failed";
  }
  return "";
}

const char* NoYesText(bool b) { return b ? "Y" : "N"; }

TLoop::TLoop(TMessLog* log, int loopId, EventLoop& events, Clock& clock, TLoopSeams seams)
    : FLog(log),
      FEvents(events),
      FClock(clock),
      FSeams(std::move(seams)),
      FFireInputs(FSeams.FireInputs != nullptr ? FSeams.FireInputs : &ProcessFireInputs()),
      FLoopId(loopId) {
  RegistryFile registry(FSeams.RegistryFile.empty() ? RegistryFile::DefaultPath() : FSeams.RegistryFile);
  TConnParams params(registry, log);
  FVerbose = params.DebugLog;
  FDb = std::make_unique<TODBC>(clock);
  FConn = std::make_unique<TODBCConn>(700, "", FSeams.Pinger != nullptr ? *FSeams.Pinger : SystemPinger());
  FConn->SetODBC(FDb.get());
  FConn->SetLog(log);
  FConn->SetParams(params.DSNName, params.ODBCDriver, params.Database, params.User, params.Pass,
                   params.ODBCOptionsText());
  FConn->SetPingAddress(params.Host);
  if (FConn->ConnectToODBC()) {
    UpgradeTables();
    CreateCardInterface();
  }
}

TLoop::~TLoop() {
  if (FCard) {
    FCard->Close();
    FCard.reset();
  }
  Counters.clear();
  Inputs.clear();
  DeviceTypes.clear();
  FEventLog.reset();
  FConn.reset();
  FDb.reset();
}

void TLoop::UpgradeTables() {}

void TLoop::CreateCardInterface() {}

void TLoop::CountPassage(std::int16_t reader) {
  if (TCounter* c = CounterAt(reader)) c->IncSoftCount();
}

void TLoop::CounterEvent(std::int16_t, const std::string&) {}
void TLoop::InputEvent(std::int16_t, const std::string&) {}
void TLoop::PrinterEvent(std::int16_t, const std::string&) {}
void TLoop::OfflineEvent(std::int16_t) {}
void TLoop::PowerUpEvent(std::int16_t) {}

TDeviceTypes TLoop::DeviceKind(int reader) const {
  const int t = DeviceType(reader);
  if (t == dtTicketSpitter) return dtTicketSpitter;
  if (t == dtBarcodeExit) return dtBarcodeExit;
  return dtCardReader;
}

int TLoop::DeviceType(int reader) const {
  if (reader < 0 || static_cast<std::size_t>(reader) >= DeviceTypes.size()) return 0;
  return DeviceTypes[static_cast<std::size_t>(reader)];
}

int TLoop::DeviceId(int reader) const {
  if (reader < 0 || static_cast<std::size_t>(reader) >= FDeviceIds.size()) return 0;
  return FDeviceIds[static_cast<std::size_t>(reader)];
}

std::string TLoop::DeviceName(int reader) const {
  if (reader < 0 || static_cast<std::size_t>(reader) >= FDeviceNames.size()) return "";
  return FDeviceNames[static_cast<std::size_t>(reader)];
}

TCounter* TLoop::CounterAt(int reader) const {
  if (reader < 0 || static_cast<std::size_t>(reader) >= Counters.size()) return nullptr;
  return Counters[static_cast<std::size_t>(reader)].get();
}

TInput* TLoop::InputAt(int reader) const {
  if (reader < 0 || static_cast<std::size_t>(reader) >= Inputs.size()) return nullptr;
  return Inputs[static_cast<std::size_t>(reader)].get();
}

bool TLoop::TakeFireChange() {
  const bool changed = FFireChanged;
  FFireChanged = false;
  return changed;
}

void TLoop::FireStateWritten(std::int16_t reader, bool on) {
  FFireChanged = true;
  if (OnFireChange) OnFireChange(reader, on);
}

}  // namespace halvex
