#pragma once
// TODBCConn: the connection keeper. Every database user calls
// ConnectToODBC before its work and skips the work when it returns false.
// The call returns at once on an open, alive link; it closes and reopens a
// link found dead; it opens a closed link after pinging the database host;
// and it logs each step. Nothing reconnects in the background.
//
// Set-up by a creator: construct, attach its own TODBC (SetODBC), SetLog,
// SetParams, SetPingAddress, ConnectToODBC. Tear-down: destroy the keeper
// first (it disconnects its TODBC), then the TODBC.
//
// The password is handed on to the driver only; no log line carries it, nor
// the connection string.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/MessLog.h"
#include "common/uConnParams.h"
#include "db/ODBC.h"
#include "platform/FileIdentity.h"
#include "platform/Pinger.h"

namespace halvex {

// How long the keeper waits for the database host to answer a ping before
// it opens a link.
inline constexpr int DbHostPingTimeoutMs = 700;

class TODBCConn {
 public:
  // The service's keepers come from MakeSiteKeeper. A ping time-out of 0 or
  // less disables the ping. The pinger is the real ICMP
  // pinger unless a test puts a scripted one in its place.
  TODBCConn(int pingTimeout, std::string iniFile, IPinger& pinger = SystemPinger());
  ~TODBCConn();
  TODBCConn(const TODBCConn&) = delete;
  TODBCConn& operator=(const TODBCConn&) = delete;

  // Stores the log and gives it to an attached TODBC that has none yet.
  void SetLog(TMessLog* log);
  // The six settings, in exactly this order (not that of ConnectToDataSource).
  void SetParams(std::string dsn, std::string driver, std::string database, std::string user,
                 std::string password, std::string custom);

  // The keep-alive check: true when the TODBC is connected on return.
  bool ConnectToODBC();
  // One open attempt: ping, then connect.
  bool OpenConnection(bool reloadIni, bool autoCommitOff, const std::string& section, const std::string& database);
  // Disconnects the TODBC; lets go of the shared TODBC when this keeper took it.
  void CloseConnection();
  // Disconnects the given TODBC, or runs CloseConnection when none is given;
  // swallows every exception.
  void SafeDisconnect(TODBC* odbc);
  // Echo of PingAddress; true at once for a host of 6 characters or fewer.
  bool PingHost();
  // Attaches the process-wide shared TODBC when no TODBC is attached.
  void EnsureODBC();
  void LogMsg(std::string_view s);
  // The six settings from section `section` ("ODBC" when empty) of IniFile.
  void ReadIniParams(const std::string& section);

  TODBC* ODBC() const { return FODBC; }
  void SetODBC(TODBC* odbc) { FODBC = odbc; }
  const std::string& PingAddress() const { return FPingAddress; }
  void SetPingAddress(std::string host) { FPingAddress = std::move(host); }
  int PingTimeout() const { return FPingTimeout; }
  void SetPingTimeout(int ms) { FPingTimeout = ms; }
  TMessLog* Log() const { return FLog; }
  const std::string& DSN() const { return FDSN; }
  const std::string& Database() const { return FDatabase; }
  const std::string& User() const { return FUser; }
  const std::string& Driver() const { return FDriver; }
  const std::string& Custom() const { return FCustom; }
  const std::string& IniFile() const { return FIniFile; }
  // The open link is to a SQLite file that is no longer the one at its path.
  bool SiteFileGone() const;
  // This keeper holds a reference on the shared TODBC.
  bool OwnsSharedODBC() const { return FSharedODBC != nullptr; }

  // The process-wide shared TODBC, when any keeper holds it (for tests).
  static std::shared_ptr<TODBC> SharedODBC();

 private:
  std::string FDSN;
  std::string FDatabase;
  std::string FUser;
  std::string FPassword;
  std::string FDriver;
  std::string FCustom;
  std::recursive_mutex FLock;  // re-entrant: the holder may check again
  TMessLog* FLog = nullptr;    // not owned
  std::string FIniFile;
  TODBC* FODBC = nullptr;      // not owned (unless it is the shared one, see FSharedODBC)
  // One reference on the shared TODBC while this keeper uses it; the last
  // keeper to let go frees it, so one keeper's close never frees it under
  // another.
  std::shared_ptr<TODBC> FSharedODBC;
  std::string FPingAddress;
  int FPingTimeout;
  // The SQLite site file the open link has open: a file removed or replaced
  // at its path makes the link dead (the link would write into the old one).
  std::optional<FileIdentity> FSiteFile;
  IPinger* FPinger;  // not owned
};

// The keeper of the site database as the loops and the start-up use it: the
// host ping time-out, no ini file, `odbc` attached, the log and the
// registry's connection settings set. It does not connect.
std::unique_ptr<TODBCConn> MakeSiteKeeper(const TConnParams& params, TODBC& odbc, TMessLog* log,
                                          IPinger& pinger = SystemPinger());

}  // namespace halvex
