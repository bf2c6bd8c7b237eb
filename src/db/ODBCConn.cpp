#include "db/ODBCConn.h"

#include <exception>

#include "platform/IniFile.h"

namespace halvex {
namespace {

constexpr int PingBufferSize = 24;
constexpr int PingTries = 3;

std::mutex& SharedMutex() {
  static std::mutex m;
  return m;
}

// Only a weak reference here: the keepers hold the strong ones, so the
// shared TODBC lives exactly as long as some keeper uses it.
std::weak_ptr<TODBC>& SharedSlot() {
  static std::weak_ptr<TODBC> slot;
  return slot;
}

}  // namespace

TODBCConn::TODBCConn(int pingTimeout, std::string iniFile, IPinger& pinger)
    : FIniFile(std::move(iniFile)), FPingTimeout(pingTimeout), FPinger(&pinger) {}

std::unique_ptr<TODBCConn> MakeSiteKeeper(const TConnParams& params, TODBC& odbc, TMessLog* log,
                                          IPinger& pinger) {
  auto keeper = std::make_unique<TODBCConn>(DbHostPingTimeoutMs, "", pinger);
  keeper->SetODBC(&odbc);
  keeper->SetLog(log);
  keeper->SetParams(params.DSNName, params.ODBCDriver, params.Database, params.User, params.Pass,
                    params.ODBCOptionsText());
  keeper->SetPingAddress(params.Host);
  return keeper;
}

TODBCConn::~TODBCConn() {
  try {
    CloseConnection();
  } catch (...) {
    // A destructor must not throw; the connection state is gone either way.
  }
}

std::shared_ptr<TODBC> TODBCConn::SharedODBC() {
  std::lock_guard<std::mutex> guard(SharedMutex());
  return SharedSlot().lock();
}

// An earlier log is kept here, but OpenConnection replaces it whenever this keeper has a log of
// its own.
void TODBCConn::SetLog(TMessLog* log) {
  FLog = log;
  if (FODBC != nullptr && FODBC->Log() == nullptr) FODBC->SetLog(log);
}

void TODBCConn::SetParams(std::string dsn, std::string driver, std::string database, std::string user,
                          std::string password, std::string custom) {
  FDSN = std::move(dsn);
  FDriver = std::move(driver);
  FDatabase = std::move(database);
  FUser = std::move(user);
  FPassword = std::move(password);
  FCustom = std::move(custom);
}

void TODBCConn::LogMsg(std::string_view s) {
  if (FLog != nullptr) FLog->Log(s);
}

void TODBCConn::EnsureODBC() {
  if (FODBC != nullptr) return;
  std::lock_guard<std::mutex> guard(SharedMutex());
  std::shared_ptr<TODBC> shared = SharedSlot().lock();
  if (!shared) {
    // Only for a creator that attaches no TODBC of its own (the program always does).
    shared = std::make_shared<TODBC>(SystemClock());
    SharedSlot() = shared;
  }
  FSharedODBC = shared;
  FODBC = shared.get();
}

void TODBCConn::CloseConnection() {
  FSiteFile.reset();
  if (FODBC != nullptr) {
    FODBC->DisconnectFromDataSource();
    if (FODBC->Connected()) LogMsg("Problem Disconnecting from the DataSource!");
  }
  if (FSharedODBC) {
    if (FODBC == FSharedODBC.get()) FODBC = nullptr;
    std::shared_ptr<TODBC> last;
    {
      std::lock_guard<std::mutex> guard(SharedMutex());
      last = std::move(FSharedODBC);
      FSharedODBC.reset();
    }
    // Dropping our reference frees the shared TODBC only when no other
    // keeper holds it; outside the slot lock, since freeing disconnects.
    last.reset();
  }
}

void TODBCConn::SafeDisconnect(TODBC* odbc) {
  try {
    if (odbc != nullptr) {
      odbc->DisconnectFromDataSource();
    } else {
      CloseConnection();
    }
  } catch (...) {
    // Closing a broken link may fail in any way; the caller reconnects anyway.
  }
}

bool TODBCConn::PingHost() {
  // Four one-digit numbers with three dots already make 7 characters, so a dotted IPv4 address is
  // long enough to be pinged.
  if (FPingAddress.size() <= 6) return true;
  LogMsg("Pinging - " + FPingAddress);
  bool ok = false;
  try {
    for (int attempt = 0; attempt < PingTries; ++attempt) {
      const TEchoResult result = FPinger->Echo(FPingAddress, PingBufferSize, FPingTimeout);
      // Only a missing result is worth another try; a reply or a definite failure ends the loop.
      // Three missing results leave ok false, and no connect is tried.
      if (result == TEchoResult::NoResult) continue;
      ok = result == TEchoResult::Reply;
      break;
    }
  } catch (const std::exception& e) {
    LogMsg(std::string("Ping Exception - ") + e.what());
    ok = false;
  }
  LogMsg(ok ? "Ping OK" : "Ping FAIL");
  return ok;
}

bool TODBCConn::OpenConnection(bool reloadIni, bool autoCommitOff, const std::string& section,
                               const std::string& database) {
  if (reloadIni) ReadIniParams(section);
  if (!database.empty()) FDatabase = database;
  EnsureODBC();
  bool ok = false;
  if (FODBC != nullptr) {
    TODBC& odbc = *FODBC;
    if (FLog != nullptr) {
      odbc.SetReportErrors(true);
      odbc.SetLog(FLog);
      if (!FDatabase.empty()) {
        LogMsg("Connecting to " + FDatabase);
      } else if (!FUser.empty()) {
        LogMsg("Connecting as " + FUser);
      }
    } else {
      odbc.SetReportErrors(false);
    }
    // Statements on this link always bind their columns, also after an
    // exception in the attempt.
    auto settle = [&] {
      odbc.SetBindColumns(true);
      if (FLog != nullptr) odbc.SetReportErrors(true);
    };
    if (IsSqliteDriver(FDriver) && FDSN.empty() && !FDatabase.empty() && !FileIdentityOf(FDatabase))
      LogMsg("Cannot open site file " + FDatabase + ": no such file");
    try {
      if (FPingTimeout <= 0 || PingHost()) {
        ok = odbc.ConnectToDataSource(FDSN, FUser, FPassword, FDatabase, autoCommitOff, FDriver, FCustom);
      }
    } catch (...) {
      settle();
      throw;
    }
    settle();
  }
  FSiteFile.reset();
  if (!ok) {
    CloseConnection();
  } else if (IsSqliteDriver(FDriver) && FDSN.empty()) {
    FSiteFile = FileIdentityOf(FDatabase);
  }
  return ok;
}

bool TODBCConn::SiteFileGone() const {
  return FSiteFile && FileIdentityOf(FDatabase) != FSiteFile;
}

bool TODBCConn::ConnectToODBC() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  try {
    EnsureODBC();
  } catch (...) {
    // Creating the shared TODBC failed: no link to check.
  }
  if (FODBC == nullptr) {
    LogMsg("TODBC Could not be Created!");
    return false;
  }
  try {
    bool connected = FODBC->Connected();
    bool attemptDue = !connected;
    const bool fileGone = connected && SiteFileGone();
    if (fileGone) LogMsg("Site file " + FDatabase + " removed or replaced: its link is closed");
    if (connected && (fileGone || FODBC->IsDead())) {
      if (!fileGone) LogMsg("ODBC Connection 'Dead'!");
      SafeDisconnect(nullptr);
      EnsureODBC();
      connected = false;
      attemptDue = true;
    }
    if (!connected) {
      try {
        connected = OpenConnection(!FIniFile.empty(), false, "", "");
      } catch (...) {
        LogMsg("Exception: ODBC Connect!");
        connected = false;
      }
    }
    connected = connected && FODBC != nullptr && FODBC->Connected();
    if (attemptDue && connected) LogMsg("Connected to DataSource!");
    if (!connected) {
      LogMsg("Could not connect to DataSource, check your setup...");
      CloseConnection();
    }
    return connected;
  } catch (...) {
    LogMsg("EXCEPTION: ConnectToODBC!");
    return FODBC != nullptr && FODBC->Connected();
  }
}

// Replaces all six settings: a missing key puts its default in place of an earlier SetParams
// value.
void TODBCConn::ReadIniParams(const std::string& section) {
  halvex::IniFile ini(FIniFile);
  const std::string name = section.empty() ? std::string("ODBC") : section;
  auto read = [&](const char* key, const char* def) { return ini.ReadString(name, key).value_or(def); };
  FDSN = read("Host", "");
  FDatabase = read("DataBase", "telvastore");
  FUser = read("User", "");
  FPassword = read("Key", "");
  FDriver = read("Driver", "SQL Native Client");
  FCustom = read("Custom", "");
}

}  // namespace halvex
