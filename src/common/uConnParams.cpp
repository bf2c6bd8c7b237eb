/*
 * Fills a plain settings object from the registry in one pass and turns the option template into
 * finished connection text. Both constructors end in Read, which moves one TRegistryEx from key to
 * key, so each value is looked up under the path set last. Values that depend on others, such as
 * the web folder on the Java check, are read after them.
 */
#include "common/uConnParams.h"

#include "common/MessLog.h"
#include "common/uReg.h"
#include "platform/ProgramPath.h"

namespace halvex {

namespace {

// Every occurrence of `from`, scanning on after each inserted text.
std::string ReplaceAll(const std::string& text, std::string_view from, const std::string& to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, start)) {
    // Copies the stretch between the previous match and this one. `from` must not be empty, since
    // `start` advances past a match by its length alone.
    out.append(text, start, pos - start);
    out += to;
    start = pos + from.size();
  }
  out.append(text, start, std::string::npos);
  return out;
}

}  // namespace

TConnParams::TConnParams(TMessLog* log) {
  RegistryFile registry(RegistryFile::DefaultPath());
  Read(registry, log);
}

TConnParams::TConnParams(RegistryFile& registry, TMessLog* log) { Read(registry, log); }

void TConnParams::Read(RegistryFile& registry, TMessLog* log) {
  TRegistryEx reg("\\SOFTWARE\\JavaSoft\\Java Runtime Environment\\", registry);
  std::string text;
  reg.GetValueStr("CurrentVersion", text);
  JavaInstalled = !text.empty();
  reg.SetKeyPath("\\SOFTWARE\\Apache Software Foundation\\Tomcat\\5.5\\");
  std::string tomcatPath;
  reg.GetValueStr("InstallPath", tomcatPath);

  reg.SetKeyPath(SettingsKey);
  reg.GetValueStr("DSNName", DSNName);
  reg.GetValueStrDef("Host", "127.0.0.1", Host);
  reg.GetValueStrDef("Database", "ynd", Database);
  reg.GetValueStrDef("User", "velkaro", User);
  reg.GetValueScrambled("Pass", Pass);
  // Missing tells of the last read only, so this test must directly follow the read of Pass. A
  // Pass that is stored but empty stays empty; the fallback is for an absent one and is taken as
  // plain text, without descrambling.
  if (reg.Missing()) {
    const auto fallback = registry.ReadString(InstallationKey, "DefaultPassword");
    Pass = fallback.value_or("");
    if (!fallback && log != nullptr)
      log->Log("No Pass in the registry and no default password configured: the password is empty");
  }
  reg.GetValueStrDef("ODBCDriver", "MySQL ODBC 3.51 Driver", ODBCDriver);
  reg.GetValueStrDef("ODBCOptions", "SERVER=%h;database=%d", ODBCOptions);
  DTLFreq = reg.GetValueInt("DTLFreq");
  DebugLog = reg.GetValueBoolDef("DebugLog", true);
  WebSiteEnabled = reg.GetValueBool("WebSiteEnabled");
  reg.GetValueStrDef("WebSiteLocation", JavaInstalled ? tomcatPath : std::string("c:\\inetpub\\wwwroot"),
                     WebSiteLocation);
  BackupDays = reg.GetValueIntDef("BackupDays", 0);
  reg.GetValueStr("BackupEmailAddress", BackupEmailAddress);
  BackupNotify = reg.GetValueBool("BackupNotify");
  BackupUnique = reg.GetValueBool("BackupUnique");
  reg.GetValueStrDef("BackupDest", ProgramFolder() + "Backup", BackupDest);
  BackupTime = reg.GetValueInt("BackupTime");
  reg.GetValueStr("SMTPServer", SMTPServer);
  reg.GetValueStr("FromEmail", FromEmail);
  AuthReq = reg.GetValueBool("AuthReq");
  reg.GetValueStr("EmailUser", EmailUser);
  reg.GetValueScrambled("EmailPass", EmailPass);

  bool badAlphabet = false;
  // Called for its flag alone: the scrambled values above have already been read with whichever
  // alphabet this same choice gives.
  ScrambleAlphabet(registry, &badAlphabet);
  if (badAlphabet && log != nullptr)
    log->Log("ScrambleAlphabet of the installation is not 90 distinct characters: the default alphabet is used");
}

std::string TConnParams::ODBCOptionsText() const {
  std::string s = ReplaceAll(ODBCOptions, "%h", Host);
  s = ReplaceAll(s, "%d", Database);
  s = ReplaceAll(s, "%u", User);
  return ReplaceAll(s, "%p", Pass);
}

}  // namespace halvex
