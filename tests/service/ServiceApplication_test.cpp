// The program's switches: registering with systemd and removing it again,
// with the unit written into a temporary folder and systemctl recorded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "platform/UnitFile.h"
#include "service/ServiceApplication.h"
#include "support/TempFolder.h"

namespace halvex {
namespace {

using Argv = std::vector<std::string>;

// Nothing is executed here: each command line is stored and answered with a made-up result, so the
// tests can compare exactly what would have reached systemctl.
class RecordingRunner : public IProcessRunner {
 public:
  TProcessResult Run(const Argv& argv) override {
    Calls.push_back(argv);
    TProcessResult r;
    r.Started = true;
    // The call was stored just above, so the size is its 1-based number. With FailingCall 2, an
    // install's daemon-reload gets 0 and its enable gets 1. A FailingCall of 0 never matches,
    // because the size is at least 1 by now. Clearing Calls restarts the count.
    r.ExitCode = Calls.size() == FailingCall ? 1 : 0;
    if (r.ExitCode != 0) r.Output = "Failed to connect to bus: No such file or directory\n";
    return r;
  }
  std::vector<Argv> Calls;
  std::size_t FailingCall = 0;  // 1-based; 0 none
};

// A program folder with the binary in it and a unit folder, both private.
class InstallTest : public ::testing::Test {
 protected:
  // The modes are set with chmod because create_directory is subject to the umask: under umask 002
  // the folder would come out as 0775, which an install refuses as writable by its group.
  void SetUp() override {
    ProgramFolder = Root.File("opt");
    std::filesystem::create_directory(ProgramFolder);
    chmod(ProgramFolder.c_str(), 0755);
    UnitFolder = Root.File("units");
    std::filesystem::create_directory(UnitFolder);
    Program = ProgramFolder + "/HalvexServer";
    Root.Write("opt/HalvexServer", "binary");
    chmod(Program.c_str(), 0755);
  }
  // Program is read at the moment of the call, so a test that moves the program must assign it
  // before calling this. Runner, Out and Err are passed as pointers to the fixture's own members,
  // which is how the tests see what was run and printed.
  TApplicationSeams Seams() {
    TApplicationSeams s;
    s.UnitFolder = UnitFolder;
    s.Runner = &Runner;
    s.ProgramPath = Program;
    s.Out = &Out;
    s.Err = &Err;
    return s;
  }
  bool UnitWritten() const { return std::filesystem::exists(UnitFolder + "/ORLOCard.service"); }

  test::TempFolder Root{"install"};
  std::string ProgramFolder, UnitFolder, Program;
  RecordingRunner Runner;
  std::ostringstream Out, Err;
};

const Argv Reload{"systemctl", "daemon-reload"};
const Argv Enable{"systemctl", "enable", "ORLOCard"};
// An uninstall disables first, while the unit file is still there, and reloads once it is gone; an
// install reloads first so that systemd knows the new unit before it is enabled.
const Argv Disable{"systemctl", "disable", "ORLOCard"};

TEST_F(InstallTest, SwitchTable) {
  struct Case {
    const char* name;
    Argv args;
    TServiceAction action;
    bool silent;
    bool installedBefore;
    // Compared as a whole, so order, number of calls and every argument count.
    std::vector<Argv> calls;  // what reaches systemctl
    bool installedAfter;
    const char* out;
  };
  const Case cases[] = {
      {"-install", {"-install"}, TServiceAction::Install, false, false, {Reload, Enable}, true,
       "Service installed successfully\n"},
      {"/INSTALL -silent", {"/INSTALL", "-silent"}, TServiceAction::Install, true, false, {Reload, Enable}, true, ""},
      {"/Install over an installed one", {"/Install"}, TServiceAction::Install, false, true, {Reload, Enable}, true,
       "Service installed successfully\n"},
      {"/Uninstall", {"/Uninstall"}, TServiceAction::Uninstall, false, true, {Disable, Reload}, false,
       "Service uninstalled successfully\n"},
      {"-uninstall /SILENT", {"-uninstall", "/SILENT"}, TServiceAction::Uninstall, true, true, {Disable, Reload},
       false, ""},
      {"-install -uninstall: install first", {"-install", "-uninstall"}, TServiceAction::Install, false, false,
       {Reload, Enable}, true, "Service installed successfully\n"},
      {"-uninstall -install: install first", {"-uninstall", "-install"}, TServiceAction::Install, false, false,
       {Reload, Enable}, true, "Service installed successfully\n"},
      // No switch: the program serves.
      {"bare install", {"install"}, TServiceAction::Serve, false, false, {}, false, ""},
      {"--install", {"--install"}, TServiceAction::Serve, false, false, {}, false, ""},
      {"-installx", {"-installx"}, TServiceAction::Serve, false, false, {}, false, ""},
      {"-silent alone", {"-silent"}, TServiceAction::Serve, true, false, {}, false, ""},
      {"nothing", {}, TServiceAction::Serve, false, false, {}, false, ""},
  };
  // The rows share one fixture, so whatever an earlier row left behind is reset by hand.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runner.Calls.clear();
    Out.str("");
    Err.str("");
    // Removing a file that does not exist returns false and does not throw, so this also works for
    // the first row.
    std::filesystem::remove(UnitFolder + "/ORLOCard.service");
    if (c.installedBefore) {
      std::string error;
      ASSERT_TRUE(WriteUnitFile(UnitFolder, "ORLOCard.service", "old", error)) << error;
    }
    // The switches are parsed separately because the run yields only an exit code. For the Serve
    // rows this is the real check; the later expectations then just confirm that nothing happened.
    const TCommandLine line = ReadCommandLine(c.args);
    EXPECT_EQ(line.Action, c.action);
    EXPECT_EQ(line.Silent, c.silent);
    // Serving does not return until a stop; what it would run is nothing here.
    if (line.Action != TServiceAction::Serve) {
      EXPECT_EQ(RunServiceApplication(c.args, Seams()), 0) << Err.str();
    }
    EXPECT_EQ(Runner.Calls, c.calls);
    EXPECT_EQ(UnitWritten(), c.installedAfter);
    EXPECT_EQ(Out.str(), c.out);
    EXPECT_EQ(Err.str(), "");
  }
}

TEST_F(InstallTest, UnitByteForByteForAnAwkwardPath) {
  // The folder's real name has one space, one percent sign, one dollar sign and, after C++
  // unescaping, one backslash.
  const std::string folder = Root.File("a 100%$HOME\\b");
  std::filesystem::create_directory(folder);
  chmod(folder.c_str(), 0755);
  Program = folder + "/HalvexServer";
  Root.Write("a 100%$HOME\\b/HalvexServer", "binary");
  chmod(Program.c_str(), 0755);
  ASSERT_EQ(InstallService(true, Seams()), 0) << Err.str();

  const std::string root = Root.Path();
  // In ExecStart the percent sign, dollar sign and backslash are each doubled, since systemd
  // expands specifiers and variables there. ReadWritePaths keeps a single dollar sign because
  // systemd expands no variables in it. The temporary root is inserted unescaped, so its own path
  // must contain none of these characters.
  const std::string want =
      "[Unit]\n"
      "Description=ORLO Card Access Controller\n"
      "Wants=network-online.target\n"
      "After=network-online.target\n"
      "\n[Service]\n"
      "Type=exec\n"
      "ExecStart=\"" + root + "/a 100%%$$HOME\\\\b/HalvexServer\"\n"
      "TimeoutStopSec=60\n"
      "UMask=0027\n"
      "NoNewPrivileges=yes\n"
      "ProtectSystem=strict\n"
      "ReadWritePaths=\"" + root + "/a 100%%$HOME\\\\b\"\n"
      "PrivateTmp=yes\n"
      "ProtectHome=yes\n"
      "PrivateMounts=yes\n"
      "CapabilityBoundingSet=CAP_NET_RAW CAP_SYS_NICE\n"
      "DevicePolicy=closed\n"
      "DeviceAllow=char-ttyS rw\n"
      "DeviceAllow=char-ttyUSB rw\n"
      "DeviceAllow=char-ttyACM rw\n"
      "ProtectKernelTunables=yes\n"
      "ProtectKernelModules=yes\n"
      "ProtectKernelLogs=yes\n"
      "ProtectControlGroups=yes\n"
      "ProtectClock=yes\n"
      "ProtectHostname=yes\n"
      "ProtectProc=invisible\n"
      "RestrictNamespaces=yes\n"
      "RestrictRealtime=yes\n"
      "RestrictSUIDSGID=yes\n"
      "LockPersonality=yes\n"
      "MemoryDenyWriteExecute=yes\n"
      "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
      "SystemCallArchitectures=native\n"
      "SystemCallFilter=@system-service\n"
      "SystemCallFilter=~@privileged\n"
      "SystemCallErrorNumber=EPERM\n"
      "\n[Install]\n"
      "WantedBy=multi-user.target\n";
  // The whole text is compared, so adding, dropping or reordering a directive in the unit means
  // changing the expected text too.
  EXPECT_EQ(Root.Read("units/ORLOCard.service"), want);
}

TEST_F(InstallTest, RefusedWithNothingWrittenOrRun) {
  struct Case {
    const char* name;
    std::string program;       // '' the fixture's
    mode_t programMode, folderMode;
    const char* errorPart;
  };
  // A line feed ends a directive in a unit file, so the rest of that path would become an
  // ExecStartPre line of its own. In the mode rows, 0775 sets the group's write bit and 0757 that
  // of others.
  const Case cases[] = {
      {"line feed in the path", "/opt/halvex\nExecStartPre=/bin/sh/HalvexServer", 0755, 0755, "control character"},
      {"program writable by its group", "", 0775, 0755, "HalvexServer is writable by its group or by others"},
      {"program writable by others", "", 0757, 0755, "HalvexServer is writable by its group or by others"},
      {"folder writable by its group", "", 0755, 0775, "opt is writable by its group or by others"},
      {"program missing", "/nonexistent/HalvexServer", 0755, 0755, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runner.Calls.clear();
    Out.str("");
    Err.str("");
    // Both modes are set in every row, so the 0775 of one row does not linger and cause the
    // refusal expected from the next.
    chmod(Program.c_str(), c.programMode);
    chmod(ProgramFolder.c_str(), c.folderMode);
    TApplicationSeams seams = Seams();
    if (!c.program.empty()) seams.ProgramPath = c.program;
    EXPECT_NE(RunServiceApplication({"-install"}, seams), 0);
    EXPECT_FALSE(UnitWritten());
    // Stricter than the check before it: a leftover under any other name, such as a partly written
    // file, fails here too.
    EXPECT_TRUE(std::filesystem::is_empty(UnitFolder));
    EXPECT_TRUE(Runner.Calls.empty());
    EXPECT_EQ(Out.str(), "");
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(Err.str().rfind("ORLO Card Access Controller: ", 0), 0u) << Err.str();
    EXPECT_NE(Err.str().find(c.errorPart), std::string::npos) << Err.str();
  }
}

TEST_F(InstallTest, SystemctlFailuresAreReportedWithItsWords) {
  struct Case {
    const char* name;
    Argv args;
    bool installedBefore;
    std::size_t failingCall;
    const char* errorPart;
    bool installedAfter;
  };
  const Case cases[] = {
      {"reload after writing", {"-install"}, false, 1, "systemctl daemon-reload failed with exit code 1", true},
      {"enable", {"-install", "-silent"}, false, 2, "systemctl enable ORLOCard failed with exit code 1", true},
      {"disable keeps the unit", {"-uninstall"}, true, 1, "systemctl disable ORLOCard failed with exit code 1", true},
      {"uninstall of nothing", {"-uninstall"}, false, 0, "not installed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runner.Calls.clear();
    // Set in every row, including back to 0 for the last one, whose error comes from the program
    // and not from systemctl.
    Runner.FailingCall = c.failingCall;
    Out.str("");
    Err.str("");
    std::filesystem::remove(UnitFolder + "/ORLOCard.service");
    std::string error;
    if (c.installedBefore) {
      ASSERT_TRUE(WriteUnitFile(UnitFolder, "ORLOCard.service", "old", error));
    }
    EXPECT_EQ(RunServiceApplication(c.args, Seams()), 1);
    // The -silent row runs through here as well: the switch drops the success message, but errors
    // are still written.
    EXPECT_EQ(Out.str(), "");
    EXPECT_EQ(Err.str().rfind("ORLO Card Access Controller: ", 0), 0u) << Err.str();
    EXPECT_NE(Err.str().find(c.errorPart), std::string::npos) << Err.str();
    // The runner gives this text only for a failed call, so the row without one is left out.
    if (c.failingCall != 0) {
      EXPECT_NE(Err.str().find("Failed to connect to bus"), std::string::npos) << Err.str();
    }
    // A failed install leaves the unit it wrote in place, and a failed disable ends the uninstall
    // before the unit is removed.
    EXPECT_EQ(UnitWritten(), c.installedAfter);
  }
}

}  // namespace
}  // namespace halvex
