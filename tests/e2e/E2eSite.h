#pragma once
// The whole system from outside: copies of the real HalvexServer in
// temporary program folders (binary, SQLite extension, HalvexServer.reg,
// HalvexServer.ini, log/), the demo's sample site on SQLite or PostgreSQL,
// and halvex-readersim processes on their own lines, read back through
// their JSON output. The program runs on the real clock, so every wait is
// for a condition within a generous bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramFolder.h"
#include "support/SiteDb.h"
#include "support/TempFolder.h"
#include "support/TestServers.h"

// Passed to both posix_spawn calls, so the simulator and the service inherit the test's
// environment.
extern char** environ;

namespace halvex::test::e2e {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

using test::ReadFile;
using test::WaitUntil;

// One line of the simulator's JSON output, the fields the tests read.
struct SimLine {
  std::string kind;    // frame, status, info, error, bytes
  int reader = 0;
  std::string dir;     // "<-" to the reader, "->" its answer
  std::string letter;  // of a frame to the reader
  std::string type;    // of an answer ("" nothing sent, "*" a lone acknowledgement)
  std::string text;
  std::string fault;
  // Cleared only by a literal false, so a line without the field keeps true.
  bool check = true;
  double t0 = 0, t1 = 0;
  std::string raw;
};

// A text search rather than a JSON parser: it needs the colon directly after the quoted name and
// takes the first match. Quotes inside string values are escaped, so text in a value cannot pass
// for a key. An absent field and an empty string both give "".
inline std::string JsonField(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return "";
  std::size_t i = at + key.size();
  if (i < line.size() && line[i] == '"') {
    std::string out;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        ++i;
        if (line[i] == 'u' && i + 4 < line.size()) {
          out += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
          i += 4;
          continue;
        }
        out += line[i] == 'n' ? '\n' : line[i] == 'r' ? '\r' : line[i] == 't' ? '\t' : line[i];
      } else {
        out += line[i];
      }
    }
    return out;
  }
  // Numbers and booleans end at the next comma or brace: from {"reader":3,"letter":"G"} the reader
  // field gives 3.
  const std::size_t end = line.find_first_of(",}", i);
  return line.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

inline SimLine ParseSimLine(const std::string& raw) {
  SimLine l;
  l.raw = raw;
  l.kind = JsonField(raw, "kind");
  const std::string reader = JsonField(raw, "reader");
  l.reader = reader.empty() ? 0 : std::atoi(reader.c_str());
  l.dir = JsonField(raw, "dir");
  l.letter = JsonField(raw, "letter");
  l.type = JsonField(raw, "type");
  l.text = JsonField(raw, "text");
  l.fault = JsonField(raw, "fault");
  l.check = JsonField(raw, "check") != "false";
  l.t0 = std::atof(JsonField(raw, "t0").c_str());
  l.t1 = std::atof(JsonField(raw, "t1").c_str());
  return l;
}

// halvex-readersim with its line at `link`, commands on a pipe, its JSON
// output collected by a thread.
class SimProcess {
 public:
  SimProcess(const std::string& link, const std::string& readers, std::vector<std::string> extra = {}) {
    int in[2], out[2];
    // Close-on-exec keeps these descriptors out of other children. A service launched later would
    // otherwise hold the simulator's input open. The copies made by dup2 below lack the flag and
    // survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args{std::string(HALVEX_BINARY_DIR) + "/tools/halvex-readersim", "--link", link,
                                  "--readers", readers, "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The pointers refer to the strings in args, which must stay unchanged until the spawn call
    // has returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], 0);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    // Error output shares the pipe, so plain messages also appear in All(), as lines with an empty
    // kind.
    posix_spawn_file_actions_adddup2(&files, out[1], 2);
    if (posix_spawn(&FPid, argv[0], &files, nullptr, argv.data(), environ) != 0) FPid = -1;
    // The parent then closes the child's two pipe ends. While it held out[1], the reader thread
    // would see no end of output and the join in the destructor would hang.
    posix_spawn_file_actions_destroy(&files);
    ::close(in[0]);
    ::close(out[1]);
    FIn = in[1];
    FOut = out[0];
    FReader = std::thread([this] { ReadOutput(); });
    // The service opens the line by this path, so construction waits for it. The result is not
    // reported; callers that depend on the link check it themselves.
    WaitUntil([&] { return std::filesystem::is_symlink(link); }, 10s);
  }
  // The order matters: ask the simulator to quit, close its input, allow 5 s, then kill it. Its
  // end closes the output pipe, which lets the reader thread finish, and only after the join may
  // FOut be closed, because the thread reads from it.
  ~SimProcess() {
    if (FIn >= 0) {
      Send("quit");
      ::close(FIn);
    }
    int status = 0;
    if (FPid > 0 && !WaitUntil([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; }, 5s)) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    FReader.join();
    ::close(FOut);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool Running() const { return FPid > 0; }
  void Send(const std::string& command) {
    const std::string s = command + "\n";
    if (::write(FIn, s.data(), s.size()) != static_cast<ssize_t>(s.size())) ADD_FAILURE() << "simulator gone";
  }
  // Lines are only appended, so the count stays valid as an index of the next line to come.
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FLines.size();
  }
  std::vector<SimLine> Lines(std::size_t from = 0) {
    std::lock_guard<std::mutex> lock(FMutex);
    // Returns a copy, so callers can loop over it while the thread goes on appending. A start
    // beyond the end is clamped and gives an empty list.
    return {FLines.begin() + static_cast<std::ptrdiff_t>(std::min(from, FLines.size())), FLines.end()};
  }
  // A line after line `from` that fits; within `bound`.
  std::optional<SimLine> WaitFor(std::size_t from, const std::function<bool(const SimLine&)>& fits,
                                 std::chrono::milliseconds bound = 15s) {
    std::unique_lock<std::mutex> lock(FMutex);
    // The index lives outside the predicate, so a wake-up resumes at the first untested line. The
    // predicate runs with FMutex held and must not call Count, Lines or All, which would lock it
    // again.
    std::size_t i = from;
    const bool found = FChanged.wait_for(lock, bound, [&] {
      for (; i < FLines.size(); ++i)
        if (fits(FLines[i])) return true;
      // The end of output stops the wait early instead of using up the bound. The index is then at
      // the end of the list, which is how the check below tells this case from a match.
      return FEnded;
    });
    if (found && i < FLines.size()) return FLines[i];
    return std::nullopt;
  }
  // A frame to `reader` with `letter` after line `from`.
  std::optional<SimLine> WaitFrame(std::size_t from, int reader, const std::string& letter,
                                   std::chrono::milliseconds bound = 15s) {
    return WaitFor(
        from,
        [&](const SimLine& l) { return l.kind == "frame" && l.dir == "<-" && l.reader == reader && l.letter == letter; },
        bound);
  }
  std::string All() {
    std::string s;
    for (const auto& l : Lines()) s += "\n  " + l.raw;
    return s;
  }

 private:
  void ReadOutput() {
    std::string partial;
    char buf[8192];
    for (;;) {
      const ssize_t n = ::read(FOut, buf, sizeof buf);
      if (n <= 0) break;
      partial.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      std::vector<SimLine> got;
      // Reads can end in the middle of a line: after "ab\ncd" the line ab is parsed and cd waits
      // in partial for the next read. Parsing is done before the lock is taken.
      while ((nl = partial.find('\n')) != std::string::npos) {
        got.push_back(ParseSimLine(partial.substr(0, nl)));
        partial.erase(0, nl + 1);
      }
      {
        std::lock_guard<std::mutex> lock(FMutex);
        FLines.insert(FLines.end(), got.begin(), got.end());
      }
      FChanged.notify_all();
    }
    {
      // Set under the mutex, so a waiter cannot miss it between testing its predicate and going to
      // sleep.
      std::lock_guard<std::mutex> lock(FMutex);
      FEnded = true;
    }
    FChanged.notify_all();
  }

  pid_t FPid = -1;
  int FIn = -1, FOut = -1;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<SimLine> FLines;
  bool FEnded = false;
  std::thread FReader;
};

// One program folder with a copy of HalvexServer, and the running process.
class ServiceProgram : public ProgramFolder {
 public:
  struct Line {
    std::string path;  // the simulator's link
    // Becomes the n of COMn in the registry's port map.
    int com = 1;
  };

  explicit ServiceProgram(const std::string& name = "server") : ServiceProgram(std::make_unique<TempFolder>("e2e-" + name)) {
    // The settings the demo writes: no extra delays on the line.
    WriteIni();
  }
  // The program goes before its folder.
  ~ServiceProgram() { Kill(); }
  ServiceProgram(const ServiceProgram&) = delete;
  ServiceProgram& operator=(const ServiceProgram&) = delete;

  // The registry file: the site's connection, the computer name and the
  // serial-port map. A SQLite site loads the folder's copy of the extension.
  void WriteRegistry(const SiteDb& db, const std::string& computerName, const std::vector<Line>& lines) {
    WriteRegistry(db, db.Params(), computerName, lines);
  }
  // The same with other connection settings (another role on the site).
  void WriteRegistry(const SiteDb& db, const ConnectionParams& p, const std::string& computerName,
                     const std::vector<Line>& lines) {
    RegistrySettings settings;
    settings.Connection = p;
    if (db.Kind() == Backend::Sqlite) settings.ODBCOptions = "LoadExt=" + Extension() + ";SyncPragma=NORMAL";
    settings.ComputerName = computerName;
    for (const auto& l : lines) settings.Lines.emplace_back(l.path, l.com);
    ProgramFolder::WriteRegistry(settings);
  }

 private:
  explicit ServiceProgram(std::unique_ptr<TempFolder> tmp) : ProgramFolder(tmp->Path()), FTmp(std::move(tmp)) {}
  std::unique_ptr<TempFolder> FTmp;  // the folder; removed after the program is killed
};

// The demo's sample site on the test's back-end.
class E2eSite : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string why;
    Db = SiteDb::Create(GetParam(), SiteLayout::Full, &why);
    if (!Db) HALVEX_NEED(why);
    ASSERT_TRUE(Db->Seed(ReadFile(std::string(HALVEX_SOURCE_DIR) + "/scripts/demo-site.sql")));
  }

  std::string Scalar(const std::string& select) { return Db->Scalar(select); }
  // Waits until the query's answer is `wanted`; the last answer otherwise.
  std::string WaitScalar(const std::string& select, const std::string& wanted, std::chrono::milliseconds bound = 15s) {
    std::string got;
    // Answers are compared as text and the latest one is kept, so a caller's EXPECT_EQ shows the
    // value actually found when the time runs out.
    WaitUntil([&] { return (got = Db->Scalar(select)) == wanted; }, bound);
    return got;
  }

  // Outlives the services held by derived fixtures, whose members are destroyed before those of
  // the base.
  std::unique_ptr<SiteDb> Db;
};

inline std::string E2eName(const ::testing::TestParamInfo<Backend>& info) { return BackendName(info.param); }

}  // namespace halvex::test::e2e
