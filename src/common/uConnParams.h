#pragma once
// The connection settings of the service, read once from the registry key
// "\Software\Zantor\Orlo\" at construction.
#include <cstdint>
#include <string>

#include "platform/RegistryFile.h"

namespace halvex {

class TMessLog;

inline constexpr const char* SettingsKey = "\\Software\\Zantor\\Orlo\\";

class TConnParams {
 public:
  // Reads the registry file beside the program. `log` (not owned) receives
  // the notes on the installation settings; never a password.
  explicit TConnParams(TMessLog* log = nullptr);
  explicit TConnParams(RegistryFile& registry, TMessLog* log = nullptr);

  // The connection-option text with %h, %d, %u and %p filled (in that
  // order, case-sensitive). It holds the password: never log it.
  std::string ODBCOptionsText() const;
  void ODBCOptionsText(std::string& s) const { s = ODBCOptionsText(); }

  std::string DSNName;
  std::string Host;
  std::string Database;
  std::string User;
  std::string Pass;  // secret
  std::string ODBCDriver;
  std::string ODBCOptions;
  std::string SMTPServer;
  std::string FromEmail;
  std::string EmailUser;
  std::string EmailPass;  // secret
  bool WebSiteEnabled = false;
  bool AuthReq = false;
  std::string WebSiteLocation;
  std::string BackupEmailAddress;
  bool BackupNotify = false;
  bool DebugLog = true;
  std::int32_t BackupDays = 0;
  std::int32_t BackupTime = 0;
  std::string BackupDest;
  bool BackupUnique = false;
  bool JavaInstalled = false;
  std::int32_t DTLFreq = 0;

 private:
  void Read(RegistryFile& registry, TMessLog* log);
};

}  // namespace halvex
