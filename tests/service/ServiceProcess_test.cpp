// The real program in a temporary program folder: a copy of the binary
// beside its registry file and log/, the site database, and the loop on a
// pseudo-terminal with the reader simulator. It is driven only from
// outside: signals, the wire and the database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

#include "db/ODBC.h"
#include "db/ODBCStatement.h"
#include "ServiceSite.h"
#include "support/ProgramFolder.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

class ServiceProcess : public ServiceSite {
 protected:
  void SetUp() override {
    ServiceSite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Folder = std::make_unique<ProgramFolder>(Tmp.Path());
    Program = Folder->Program();
    SeedStandard();
  }
  void TearDown() override {
    Folder.reset();  // kills a program still running
    ServiceSite::TearDown();
  }

  void Launch() {
    ASSERT_TRUE(Folder->Launch());
    Pid = Folder->Pid();
  }

  // Starts it and waits until it has started its loop and polls it.
  void LaunchStarted() {
    WriteSystemRegistry();
    Launch();
    ASSERT_TRUE(WaitUntil([&] { return Count("Started!") == 1; }, 30s)) << AllLog();
    ASSERT_TRUE(Sim.WaitFor([](const auto& f) { return CountLetter(f, 3, 'C') > 0 && CountLetter(f, 7, 'C') > 0; }))
        << AllLog();
  }

  std::optional<int> Exited(std::chrono::milliseconds bound) { return Folder->Exited(bound); }
  bool Alive() { return Folder->Alive(); }
  // `lock`, on a connection of its own, takes the tables (on SQLite the
  // whole file) until its COMMIT or ROLLBACK.
  void HoldTables(TODBCStatement& lock, std::initializer_list<const char*> tables) {
    if (Db->Kind() == Backend::Postgres) {
      ASSERT_TRUE(lock.ExecSQL("BEGIN"));
      for (const char* table : tables) {
        ASSERT_TRUE(lock.ExecSQL(std::string("LOCK TABLE ") + table + " IN ACCESS EXCLUSIVE MODE"));
      }
    } else {
      ASSERT_TRUE(lock.ExecSQL("BEGIN EXCLUSIVE"));
    }
  }

  // The service log, as the program wrote it.
  std::vector<std::string> Lines() { return ServiceLog(); }
  int Count(const std::string& line) {
    const auto lines = Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  std::string AllLog() { return Folder->AllLog(); }
  // A process that still runs the program copy.
  bool AnyLeft() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::filesystem::path exe = entry.path() / "exe";
      std::error_code e;
      if (std::filesystem::read_symlink(exe, e) == Program) return true;
    }
    return false;
  }

  // One stop: exactly one shut-down, the log's end line last, exit code 0
  // within 5 s, nothing on the wire afterwards and no process left.
  void ExpectStoppedOnce() {
    const std::optional<int> code = Exited(5s);
    ASSERT_TRUE(code.has_value()) << "still running after 5 s\n" << AllLog();
    EXPECT_EQ(*code, 0) << AllLog();
    const std::size_t frames = Sim.FrameCount();
    const auto lines = Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ShutDown..."), 1) << AllLog();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "End Log") << AllLog();
    const auto shut = std::find(lines.begin(), lines.end(), "ShutDown...");
    EXPECT_EQ(std::count(shut, lines.end(), "Started!"), 0) << "a start-up after the stop\n" << AllLog();
    EXPECT_FALSE(AnyLeft());
    // Several poll cycles' time: the line stays quiet.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Sim.FrameCount(), frames);
    EXPECT_EQ(Tmp.Read("output.txt"), "");
  }

  std::unique_ptr<ProgramFolder> Folder;
  std::string Program;
  pid_t Pid = -1;  // of the program started last
};

TEST_P(ServiceProcess, StopSignalShutsDownOnceAndEnds) {
  LaunchStarted();
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  ExpectStoppedOnce();
}

TEST_P(ServiceProcess, FurtherStopSignalsAddNothing) {
  LaunchStarted();
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  ASSERT_EQ(kill(Pid, SIGINT), 0);  // a different signal: not merged with the first
  ASSERT_TRUE(WaitUntil([&] { return Count("ShutDown...") > 0; }, 5s)) << AllLog();
  // Not yet reaped, so the process is still there to be signalled.
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  ExpectStoppedOnce();
}

TEST_P(ServiceProcess, StopDuringALongStatementWaitsForIt) {
  LaunchStarted();
  // Another connection holds the settings table, which every tick reads
  // first: the tick's statement waits for it.
  TODBC locker{SystemClock()};
  ASSERT_TRUE(Db->Params().Connect(locker));
  TODBCStatement lock(locker);
  ASSERT_NO_FATAL_FAILURE(HoldTables(lock, {"settings"}));
  if (Db->Kind() == Backend::Postgres) {
    TODBCStatement watch(locker);
    ASSERT_TRUE(WaitUntil(
        [&] {
          return watch.ExecSQL("SELECT count(*) AS n FROM pg_stat_activity WHERE wait_event_type = 'Lock'") &&
                 watch.GetInteger("n") > 0;
        },
        10s));
  } else {
    // No view of waiting statements here: four ticks' time.
    std::this_thread::sleep_for(3s);
  }
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  // The stop waits for the statement in progress.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(Alive());
  EXPECT_EQ(Count("ShutDown..."), 0) << AllLog();
  ASSERT_TRUE(lock.ExecSQL("COMMIT"));
  ExpectStoppedOnce();
}

// A lock that outlasts the statement bound: the stop waits for the statement
// in progress, not for each one left in the tick after it.
TEST_P(ServiceProcess, StopBehindALockThatStaysEndsWithinOneStatementBound) {
  LaunchStarted();
  // The readers' power-ups are handled first: the lock is for the ticks.
  ASSERT_TRUE(WaitUntil(
      [&] {
        int n = 0;
        for (const auto& l : Lines()) n += l.rfind("PowerUp Event", 0) == 0 ? 1 : 0;
        return n >= 5;
      },
      15s))
      << AllLog();
  TODBC locker{SystemClock()};
  ASSERT_TRUE(Db->Params().Connect(locker));
  TODBCStatement lock(locker);
  ASSERT_NO_FATAL_FAILURE(HoldTables(lock, {"settings", "device"}));
  std::this_thread::sleep_for(3s);  // a tick's statement waits
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  // Cancelled after its time-out and a grace, given up a grace later.
  const auto bound = std::chrono::seconds(TODBC::DefaultStatementTimeout + 2 * 5 + 5);
  const std::optional<int> code = Exited(bound);
  lock.ExecSQL("ROLLBACK");
  ASSERT_TRUE(code.has_value()) << "still running " << bound.count() << " s after the stop\n" << AllLog();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(Count("ShutDown..."), 1) << AllLog();
}

TEST_P(ServiceProcess, PausedTheReadersAreStillServedAndAStopStillStops) {
  LaunchStarted();
  const std::string before = Db->Scalar("SELECT count(*) FROM trans");
  ASSERT_EQ(kill(Pid, SIGTSTP), 0);
  const std::size_t frames = Sim.FrameCount();
  // Polled on, and a card is decided and booked on the main thread.
  Sim.QueueReport(3, 'C', "1234567");
  EXPECT_TRUE(Sim.WaitFor([&](const auto& f) { return f.size() > frames + 50; }));
  EXPECT_TRUE(WaitUntil([&] { return Db->Scalar("SELECT count(*) FROM trans") != before; }, 10s)) << AllLog();
  // The process itself is not stopped by the pause.
  std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string pid, name, state;
  stat >> pid >> name >> state;
  EXPECT_NE(state, "T");
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  ExpectStoppedOnce();
}

TEST_P(ServiceProcess, DatabaseUnreachableStaysUpAndRetries) {
  // The registry names a database that cannot be reached.
  WriteSystemRegistry();
  std::string reg = Tmp.Read("HalvexServer.reg");
  const std::string database = Db->Params().Database;
  const std::size_t at = reg.find(database);
  ASSERT_NE(at, std::string::npos);
  reg.replace(at, database.size(),
              Db->Kind() == Backend::Postgres ? "halvex_no_such_db" : Tmp.File("missing/none.db"));
  Tmp.Write("HalvexServer.reg", reg);
  Launch();
  const std::string failed = "Failed connection, check ODBC install and parameters, retrying in 20 seconds";
  // Two attempts, 21 to 22 s apart, each a block of its own.
  ASSERT_TRUE(WaitUntil([&] { return Count("End Log") >= 2; }, 40s)) << AllLog();
  EXPECT_TRUE(Alive());
  const auto lines = Lines();
  std::vector<std::string> blocks;
  for (const auto& l : lines)
    if (l == "Starting server, Reading Registry" || l == failed || l == "ShutDown..." || l == "End Log")
      blocks.push_back(l);
  const std::vector<std::string> one{"Starting server, Reading Registry", failed, "ShutDown...", "End Log"};
  std::vector<std::string> two = one;
  two.insert(two.end(), one.begin(), one.end());
  EXPECT_EQ(blocks, two) << AllLog();
  EXPECT_EQ(Count("Started!"), 0);
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  const std::optional<int> code = Exited(5s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

INSTANTIATE_LOOP_SITE(ServiceProcess);

}  // namespace
}  // namespace halvex::test
