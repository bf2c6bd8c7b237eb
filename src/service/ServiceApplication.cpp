/*
 * Turns the program's arguments into one of three runs and returns its exit code, 0 for success
 * and 1 for failure. Registering builds the unit text in memory, checks who may write to the
 * program, and only then touches the disk and calls systemctl; removing runs through systemctl and
 * the unit file the other way round. Serving splits the work between the calling thread, which
 * runs the event loop, and a signal thread, which runs the service and ends the loop when it is
 * done. The seams passed down replace folder, runner, program path and streams, and an unset one
 * falls back to the system's own.
 */
#include "service/ServiceApplication.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "common/mail.h"
#include "db/ODBC.h"
#include "platform/ProgramPath.h"
#include "platform/UnitFile.h"

namespace halvex {

namespace {

// Folds only a to z, by subtracting 32, so 'i' (105) equals 'I' (73) whatever the locale is; other
// bytes must match exactly.
bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto ux = static_cast<unsigned char>(x);
           const auto uy = static_cast<unsigned char>(y);
           return (ux >= 'a' && ux <= 'z' ? ux - 32 : ux) == (uy >= 'a' && uy <= 'z' ? uy - 32 : uy);
         });
}

// Exactly one leading character is cut off: "/install" matches INSTALL, while "--install" leaves
// "-install" and does not. A lone "-" is no switch.
bool HasSwitch(const std::vector<std::string>& args, const std::string& name) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
    return a.size() > 1 && (a[0] == '-' || a[0] == '/') && EqualNoCase(a.substr(1), name);
  });
}

// "/opt/x/prog" gives "/opt/x", "/prog" gives "/" and a bare "prog" gives ".", so the result is
// never empty.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

struct TOutput {
  std::ostream& Out;
  std::ostream& Err;
  explicit TOutput(const TApplicationSeams& seams)
      : Out(seams.Out ? *seams.Out : std::cout), Err(seams.Err ? *seams.Err : std::cerr) {}
  // Returns the exit code 1, so that a caller can report and leave in one statement.
  int Fail(const std::string& error) {
    Err << TORLOCard::DisplayName << ": " << error << "\n";
    return 1;
  }
};

std::string UnitFolderOf(const TApplicationSeams& seams) {
  return seams.UnitFolder.empty() ? SystemUnitFolder : seams.UnitFolder;
}

IProcessRunner& RunnerOf(const TApplicationSeams& seams) {
  return seams.Runner ? *seams.Runner : ProcessRunner();
}

// systemctl with the arguments; false with its own words in `error`.
bool Systemctl(IProcessRunner& runner, std::vector<std::string> args, std::string& error) {
  args.insert(args.begin(), "systemctl");
  const TProcessResult r = runner.Run(args);
  if (r.Succeeded()) return true;
  std::string what = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) what += " " + args[i];
  std::string output = r.Output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  // A program that never started has no exit code, so this case is told apart first. A negative
  // code after a start means there is none to show either, and the runner's own text stands in.
  if (!r.Started) {
    error = r.Error;
  } else if (r.ExitCode >= 0) {
    error = what + " failed with exit code " + std::to_string(r.ExitCode);
  } else {
    error = what + " failed: " + r.Error;
  }
  if (!output.empty()) error += ": " + output;
  return false;
}

}  // namespace

// Unknown arguments are ignored, so a mistyped switch leaves the action at Serve.
TCommandLine ReadCommandLine(const std::vector<std::string>& args) {
  TCommandLine line;
  if (HasSwitch(args, "INSTALL")) {
    line.Action = TServiceAction::Install;
  } else if (HasSwitch(args, "UNINSTALL")) {
    line.Action = TServiceAction::Uninstall;
  }
  line.Silent = HasSwitch(args, "SILENT");
  return line;
}

int StopTimeoutSeconds() {
  // A statement is cancelled a grace after its time-out and given up one
  // grace later; the grace is at most 5 seconds.
  constexpr int grace = std::clamp(TODBC::DefaultStatementTimeout, 1, 5);
  // With a time-out of 30, for example, the grace is 5 and this comes to 40; with a time-out of 3
  // the grace is 3 and it comes to 9.
  constexpr int statement = TODBC::DefaultStatementTimeout + 2 * grace;
  constexpr int mail = static_cast<int>(MailExchangeTimeoutMs / 1000);
  constexpr int shutDown = 5;  // loops' threads, the log's last lines
  return statement + mail + shutDown;
}

std::optional<std::string> UnitText(const std::string& programPath, std::string& error) {
  const std::optional<std::string> program = QuoteUnitCommandPath(programPath);
  const std::optional<std::string> folder = QuoteUnitListPath(FolderOf(programPath));
  if (!program || !folder) {
    error = "the program path holds a control character and cannot be written into a unit: nothing written";
    return std::nullopt;
  }
  std::string t;
  t += "[Unit]\n";
  t += std::string("Description=") + TORLOCard::DisplayName + "\n";
  t += "Wants=network-online.target\n";
  t += "After=network-online.target\n";
  t += "\n[Service]\n";
  // With exec, systemd counts the service as started once the program has been executed; no
  // readiness message is expected from it.
  t += "Type=exec\n";
  t += "ExecStart=" + *program + "\n";
  t += "TimeoutStopSec=" + std::to_string(StopTimeoutSeconds()) + "\n";
  t += "UMask=0027\n";
  t += "NoNewPrivileges=yes\n";
  t += "ProtectSystem=strict\n";
  // Strict protection makes the file system read-only for the service; this line opens the
  // program's own folder again, so files written beside the program depend on it.
  t += "ReadWritePaths=" + *folder + "\n";
  t += "PrivateTmp=yes\n";
  t += "ProtectHome=yes\n";
  t += "PrivateMounts=yes\n";
  t += "CapabilityBoundingSet=CAP_NET_RAW CAP_SYS_NICE\n";
  // Closed leaves only the standard pseudo devices such as /dev/null; a serial line of a further
  // driver needs its own DeviceAllow row.
  t += "DevicePolicy=closed\n";
  t += "DeviceAllow=char-ttyS rw\n";
  t += "DeviceAllow=char-ttyUSB rw\n";
  t += "DeviceAllow=char-ttyACM rw\n";
  t += "ProtectKernelTunables=yes\n";
  t += "ProtectKernelModules=yes\n";
  t += "ProtectKernelLogs=yes\n";
  t += "ProtectControlGroups=yes\n";
  t += "ProtectClock=yes\n";
  t += "ProtectHostname=yes\n";
  t += "ProtectProc=invisible\n";
  t += "RestrictNamespaces=yes\n";
  t += "RestrictRealtime=yes\n";
  t += "RestrictSUIDSGID=yes\n";
  t += "LockPersonality=yes\n";
  t += "MemoryDenyWriteExecute=yes\n";
  t += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n";
  t += "SystemCallArchitectures=native\n";
  t += "SystemCallFilter=@system-service\n";
  // Order matters: the first filter line makes the list one of allowed calls, and this one takes
  // the privileged calls out of it again. A refused call then fails with EPERM instead of killing
  // the process.
  t += "SystemCallFilter=~@privileged\n";
  t += "SystemCallErrorNumber=EPERM\n";
  t += "\n[Install]\n";
  t += "WantedBy=multi-user.target\n";
  return t;
}

int InstallService(bool silent, const TApplicationSeams& seams) {
  TOutput io(seams);
  const std::string program = seams.ProgramPath.empty() ? ProgramPath() : seams.ProgramPath;
  std::string error;
  const std::optional<std::string> unit = UnitText(program, error);
  if (!unit) return io.Fail(error);
  // root runs the program at boot: nobody else may be able to swap it.
  for (const std::string& path : {program, FolderOf(program)}) {
    // The folder is checked like the file, because whoever may write to a folder can put another
    // file in the program's place.
    bool writable = false;
    if (!WritableByOthers(path, writable, error)) return io.Fail(error);
    if (writable)
      return io.Fail(path + " is writable by its group or by others; make it writable by its owner only");
  }
  IProcessRunner& runner = RunnerOf(seams);
  // The file has to be there before the reload, and the reload comes before the enabling that
  // relies on it. The first failure ends the chain, and steps already done stay done. The service
  // is enabled for the next boot, not started now.
  if (!WriteUnitFile(UnitFolderOf(seams), UnitName, *unit, error) ||
      !Systemctl(runner, {"daemon-reload"}, error) || !Systemctl(runner, {"enable", TORLOCard::ServiceName}, error))
    return io.Fail(error);
  if (!silent) io.Out << "Service installed successfully\n";
  return 0;
}

int UninstallService(bool silent, const TApplicationSeams& seams) {
  TOutput io(seams);
  const std::string folder = UnitFolderOf(seams);
  std::error_code ec;
  // With the error code passed in, a lookup that fails does not throw; it counts as not installed.
  if (!std::filesystem::exists(folder + "/" + UnitName, ec))
    return io.Fail(std::string("the service ") + TORLOCard::ServiceName + " is not installed: no " + folder + "/" +
                   UnitName);
  std::string error;
  IProcessRunner& runner = RunnerOf(seams);
  // Disabling comes first because systemctl reads the unit's install section to find the links to
  // remove; the last reload makes systemd forget the deleted file. A running service is not
  // stopped here.
  if (!Systemctl(runner, {"disable", TORLOCard::ServiceName}, error) || !RemoveUnitFile(folder, UnitName, error) ||
      !Systemctl(runner, {"daemon-reload"}, error))
    return io.Fail(error);
  if (!silent) io.Out << "Service uninstalled successfully\n";
  return 0;
}

int Serve(TServiceSeams seams) {
  // The one place the program takes real time; everything below is handed it.
  Clock& clock{SystemClock()};
  EventLoop events(clock);
  TORLOCard service(events, clock, std::move(seams));
  bool ok = true;
  {
    // The result is written on this thread and read only after the inner block has destroyed the
    // thread object, so that block must stay.
    SignalThread thread([&](SignalThread& self) {
      ok = service.ServiceExecute([&self]() { return self.WaitRequest(); });
      // Lets Run return on the main thread; without it the program would stay in the loop after
      // the service has ended.
      events.Quit();
    });
    events.Run();
  }
  return ok ? 0 : 1;
}

int RunServiceApplication(const std::vector<std::string>& args, const TApplicationSeams& seams) {
  const TCommandLine line = ReadCommandLine(args);
  switch (line.Action) {
    case TServiceAction::Install:
      return InstallService(line.Silent, seams);
    case TServiceAction::Uninstall:
      return UninstallService(line.Silent, seams);
    // Leaves the switch, so the catch below covers serving only.
    case TServiceAction::Serve:
      break;
  }
  try {
    return Serve();
  } catch (const std::exception& e) {
    // Nothing of the system could be set up: say why where an operator looks.
    SystemLog().Error(TORLOCard::ServiceName, std::string("Service failed on start: ") + e.what());
    TOutput(seams).Fail(e.what());
    return 1;
  }
}

}  // namespace halvex
