#pragma once
// The program as a whole: its switches register the service with systemd
// ("INSTALL") or remove it ("UNINSTALL"), "SILENT" with either keeps the
// success text back; without them it serves in the foreground, as systemd
// runs it.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/ProcessRunner.h"
#include "service/uHalvexService.h"

namespace halvex {

enum class TServiceAction { Serve, Install, Uninstall };

struct TCommandLine {
  TServiceAction Action = TServiceAction::Serve;
  bool Silent = false;
};

// A switch counts after "-" or "/", in any letter case; INSTALL is looked
// for first. `args` without the program itself.
TCommandLine ReadCommandLine(const std::vector<std::string>& args);

// Seconds systemd gives the stop before it kills: the longest wait the main
// thread may be in when the stop comes (a statement up to its give-up, then
// a mail exchange) and the shut-down itself.
int StopTimeoutSeconds();

// The unit for the program at `programPath`; nullopt with the reason in
// `error` when the path cannot be written into a unit.
std::optional<std::string> UnitText(const std::string& programPath, std::string& error);

constexpr const char* UnitName = "ORLOCard.service";

// Empty or null: the real thing.
struct TApplicationSeams {
  std::string UnitFolder;            // where the unit goes; /etc/systemd/system
  IProcessRunner* Runner = nullptr;  // runs systemctl; not owned
  std::string ProgramPath;           // the program the unit starts; /proc/self/exe
  std::ostream* Out = nullptr;       // success texts; std::cout
  std::ostream* Err = nullptr;       // failures; std::cerr
};

// Registration; the program's exit code.
int InstallService(bool silent, const TApplicationSeams& seams = {});
int UninstallService(bool silent, const TApplicationSeams& seams = {});

// Serves until a stop request: the service thread takes the control
// signals, the calling (main) thread runs the event loop. Every signal must
// have been blocked before (BlockAllSignals). The program's exit code.
int Serve(TServiceSeams seams = {});

// The whole program: reads the switches and registers, removes or serves.
int RunServiceApplication(const std::vector<std::string>& args, const TApplicationSeams& seams = {});

}  // namespace halvex
