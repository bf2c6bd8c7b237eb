/*
 * Runs the server binary as a child process in a folder of its own and reads back what it leaves
 * there. The constructor lays the folder out, the Write methods add the settings, and Launch
 * spawns the program and keeps its process id in FPid. Signal, Exited and Kill act on that id; -1
 * means there is no child. The log and output readers go to the disk on each call.
 */
#include "support/ProgramFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/RegistryFile.h"

extern char** environ;

namespace halvex::test {

namespace {

// The .log files of a folder in name order (one a weekday).
std::vector<std::string> LogFiles(const std::string& logFolder) {
  std::vector<std::string> files;
  std::error_code ec;
  // With the error code passed in, a folder that does not exist gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(logFolder, ec))
    if (entry.path().extension() == ".log") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string RegistryText(const RegistrySettings& s) {
  const ConnectionParams& p = s.Connection;
  const auto value = [](const std::string& name, const std::string& data) {
    return RegistryFile::Quoted(name) + "=" + RegistryFile::Quoted(data) + "\r\n";
  };
  // A value belongs to the key header above it, so the order of the appends matters. The
  // serial-port key comes last because ExtraSerialComm is raw text that has to land under it.
  std::string reg = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Zantor\\Orlo]\r\n";
  reg += value("DSNName", p.DSN);
  reg += value("Host", "127.0.0.1");
  reg += value("Database", p.Database);
  reg += value("User", p.User);
  reg += value("ODBCDriver", p.Driver);
  reg += value("ODBCOptions", s.ODBCOptions.empty() ? p.Custom : s.ODBCOptions);
  // A dword has eight hex digits: seven zeros plus the flag give 00000001 or 00000000.
  reg += std::string("\"DebugLog\"=dword:0000000") + (s.DebugLog ? "1" : "0") + "\r\n\r\n";
  // Without a stored password the installation's default one is used.
  reg += "[HKEY_LOCAL_MACHINE\\Software\\Zantor\\Orlo\\Installation]\r\n";
  reg += value("DefaultPassword", p.Password) + "\r\n";
  if (!s.ComputerName.empty()) {
    reg += "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\ComputerName\\ComputerName]\r\n";
    reg += value("ComputerName", s.ComputerName) + "\r\n";
  }
  reg += "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n";
  for (const auto& [device, com] : s.Lines) reg += value(device, "COM" + std::to_string(com));
  return reg + s.ExtraSerialComm;
}

std::string DefaultIni() {
  return "[Settings]\r\nRespDelay=0\r\nTurnAround=0\r\nPollDelay=0\r\nPayOnFoot Poll=0\r\n"
         "Inputs Off=0\r\nCounters Off=0\r\nSync Readers every XX minutes=0\r\n"
         "Grace Time from POF (minutes)=15\r\nLow Security on DB Error=0\r\n";
}

std::vector<std::string> ReadLogFolder(const std::string& logFolder) {
  std::vector<std::string> lines;
  for (const auto& file : LogFiles(logFolder)) {
    const auto more = ReadLogLines(file);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}

ProgramFolder::ProgramFolder(std::string folder, const std::string& binary) : FFolder(std::move(folder)) {
  std::filesystem::create_directories(File("log"));
  const std::string build(HALVEX_BINARY_DIR);
  // No error code is passed, so a missing binary or a copy already in the folder throws and the
  // object is never built.
  std::filesystem::copy_file(binary.empty() ? build + "/src/HalvexServer" : binary, Program());
  std::error_code ec;  // only a SQLite site loads it
  std::filesystem::copy_file(build + "/src/halvex_sqlite_ext.so", Extension(), ec);
}

ProgramFolder::~ProgramFolder() { Kill(); }

void ProgramFolder::WriteRegistry(const RegistrySettings& settings) const {
  const std::string path = File("HalvexServer.reg");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << RegistryText(settings);
  ::chmod(path.c_str(), 0600);
}

void ProgramFolder::WriteIni(const std::string& text) const {
  std::ofstream(File("HalvexServer.ini"), std::ios::binary | std::ios::trunc) << text;
}

bool ProgramFolder::Launch() {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  const std::string out = File("output.txt");
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order added: descriptor 1 must already be output.txt when it is copied
  // to 2. Both then share one file offset.
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The mask and the default set count only with these flags; without them the child would inherit
  // the test's blocked and ignored signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string program = Program();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const bool ok = posix_spawn(&FPid, program.c_str(), &files, &attr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  // A failed spawn leaves the id unspecified, and the checks for a positive FPid rely on -1.
  if (!ok) FPid = -1;
  return ok;
}

bool ProgramFolder::Alive() { return FPid > 0 && ::waitpid(FPid, nullptr, WNOHANG) == 0; }

// The guard matters because kill() with -1 would signal every process the test may signal.
bool ProgramFolder::Signal(int sig) { return FPid > 0 && ::kill(FPid, sig) == 0; }

std::optional<int> ProgramFolder::Exited(std::chrono::milliseconds bound) {
  std::optional<int> code;
  WaitUntil(
      [&] {
        // No child, or one whose code was already collected, ends the wait at once with nullopt.
        if (FPid <= 0) return true;
        int status = 0;
        if (::waitpid(FPid, &status, WNOHANG) != FPid) return false;
        // An exit(3) gives 3; an end by SIGKILL (9) gives 137.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        FPid = -1;
        return true;
      },
      bound);
  return code;
}

// SIGKILL cannot be caught, so the blocking wait ends and reaps the child. Clearing FPid makes a
// second call, such as the destructor's after a test's own, do nothing.
void ProgramFolder::Kill() {
  if (FPid <= 0) return;
  ::kill(FPid, SIGKILL);
  ::waitpid(FPid, nullptr, 0);
  FPid = -1;
}

std::vector<std::string> ProgramFolder::Log() const { return ReadLogFolder(File("log")); }

int ProgramFolder::LogCount(const std::string& line) const {
  const auto lines = Log();
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

int ProgramFolder::LogCountLike(const std::string& prefix) const {
  int n = 0;
  // rfind from position 0 can match only at the start of the line; an empty prefix counts every
  // line.
  for (const auto& l : Log()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

std::string ProgramFolder::LogText() const {
  std::string all;
  for (const auto& file : LogFiles(File("log"))) all += ReadFile(file);
  return all;
}

std::string ProgramFolder::Output() const { return ReadFile(File("output.txt")); }

std::string ProgramFolder::AllLog() const {
  std::string all = "log of " + FFolder + ":";
  for (const auto& l : Log()) all += "\n  " + l;
  return all + "\noutput:\n" + Output();
}

}  // namespace halvex::test
