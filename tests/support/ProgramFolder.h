#pragma once
// A program folder for the real HalvexServer: a copy of the binary (and of
// the SQLite extension) beside its registry file, ini and log/; the program
// started there as systemd starts it, signalled, waited for, and its log
// read back. The program runs on the real clock, so every wait here is for
// a condition within a generous bound.
//
//   TempFolder tmp{"svc"};
//   ProgramFolder folder(tmp.Path());
//   RegistrySettings reg{.Connection = db.Params(), .ComputerName = "CTRL"};
//   reg.Lines.push_back({sim.Device(), 1});
//   folder.WriteRegistry(reg);
//   folder.WriteIni();
//   ASSERT_TRUE(folder.Launch());
//   ASSERT_TRUE(WaitUntil([&] { return folder.LogCount("Started!") == 1; }, 30s)) << folder.AllLog();
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/OdbcHarness.h"

namespace halvex::test {

// The whole file; '' when it is missing.
std::string ReadFile(const std::string& path);

// Waits in real time until pred() holds; pred() once more at the bound.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound);

// What a program folder's registry file holds.
struct RegistrySettings {
  ConnectionParams Connection;    // DSN, driver, database, user, password, options
  std::string ODBCOptions;        // replaces Connection.Custom when not empty
  bool DebugLog = true;
  std::string ComputerName;       // no computer-name key when empty
  std::vector<std::pair<std::string, int>> Lines;  // serial device and its COM number
  std::string ExtraSerialComm;    // raw lines added to the serial-port map
};
// The registry-file text of the settings.
std::string RegistryText(const RegistrySettings& settings);

// The ini the demo writes: no extra delays on the line.
std::string DefaultIni();

// The lines of the service log files in `logFolder` (every weekday's file,
// in name order), without header lines and time stamps.
std::vector<std::string> ReadLogFolder(const std::string& logFolder);

class ProgramFolder {
 public:
  // Lays out `folder` (which the caller owns): log/, a copy of `binary`
  // (the build's HalvexServer when empty) and of the SQLite extension.
  explicit ProgramFolder(std::string folder, const std::string& binary = "");
  // Kills a program still running.
  ~ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  const std::string& Folder() const { return FFolder; }
  std::string File(const std::string& name) const { return FFolder + "/" + name; }
  std::string Program() const { return File("HalvexServer"); }
  // The folder's copy of the SQLite extension.
  std::string Extension() const { return File("halvex_sqlite_ext.so"); }

  // HalvexServer.reg (mode 0600, as the installation leaves it).
  void WriteRegistry(const RegistrySettings& settings) const;
  void WriteIni(const std::string& text = DefaultIni()) const;

  // Starts the program without a switch, as systemd does: every signal at
  // its default and none blocked, stdin from /dev/null, stdout and stderr
  // to output.txt.
  bool Launch();
  pid_t Pid() const { return FPid; }
  bool Alive();
  // False when the program is not there to be signalled.
  bool Signal(int sig);
  // The exit code once the program has ended within `bound` (128 + signal
  // when a signal ended it); nullopt while it still runs.
  std::optional<int> Exited(std::chrono::milliseconds bound);
  void Kill();

  // The service log's lines, as ReadLogFolder gives them.
  std::vector<std::string> Log() const;
  int LogCount(const std::string& line) const;
  int LogCountLike(const std::string& prefix) const;
  // The log files as they stand, stamps and all.
  std::string LogText() const;
  std::string Output() const;
  // The log and the output, for a failure message.
  std::string AllLog() const;

 private:
  std::string FFolder;
  pid_t FPid = -1;
};

}  // namespace halvex::test
