#pragma once
// A site for loop tests: a site database on SQLite or PostgreSQL (the test
// parameter), a reader simulator whose line the loop opens as COM4 (inside
// the process, on the fixture's manual clock; its pseudo-terminal is what
// the registry file maps to COM4, for the real program), the registry file
// with the connection settings, the ini file in a temporary folder, the
// manual clock driving the event loop and the line alike, the SQL of the
// loop's connection recorded and the log read back.
//
//   class LoopSetUp : public LoopSite {};
//   TEST_P(LoopSetUp, Starts) {
//     SeedStandard();                       // loop 5 with devices at 3 and 7
//     auto loop = MakeLoop(5);
//     EXPECT_TRUE(RunUntil([&] { return CountLetter(Sim.Frames(), 7, 'C') > 0; }));
//     EXPECT_TRUE(LogHas("CreateCardInterface - Done"));
//   }
//   INSTANTIATE_LOOP_SITE(LoopSetUp);
//
// The standard seed: loop 5 ("ctrl", enabled, port 4); messages 1 ("Welcome",
// "Go ahead"); lots 1 (count 10 of 100) and 2 (count 3 of 50); device 31 at
// address 3 (message 1, lot 1, name "Entry 3") and device 37 at address 7
// (lot 1, name "Exit 7"); counters 1 (lot 1) and 2 (lot 2); rules: device 31
// input 2 adds to lot 1, device 31 input 7 adds to lot 1, device 37 input 2
// subtracts from lot 1; card 1234567 of type 1.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "loops/uInput.h"
#include "loops/uLoop.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/Pinger.h"
#include "support/CuttableRelay.h"
#include "support/OdbcHarness.h"
#include "support/ProgramFolder.h"
#include "support/ReaderSimulator.h"
#include "support/SiteDb.h"
#include "support/TempFolder.h"

namespace halvex::test {

// A pinger that answers every echo while Answer is set, else none.
class ReplyingPinger : public IPinger {
 public:
  TEchoResult Echo(const std::string&, int, int) override {
    return Answer ? TEchoResult::Reply : TEchoResult::Failed;
  }
  std::atomic<bool> Answer{true};
};

using Columns = std::vector<std::pair<std::string, std::string>>;

class LoopSite : public ::testing::TestWithParam<Backend> {
 protected:
  static constexpr int kPort = 4;
  static constexpr const char* IniName = "HalvexServer.ini";

  void SetUp() override;
  void TearDown() override;
  // The layout the site database starts with.
  virtual SiteLayout Layout() const { return SiteLayout::Full; }

  // ---- seeds ----
  void AddLoop(int id, const std::string& name = "ctrl", bool enabled = true, int port = kPort,
               bool rfModem = false);
  // A device row; `columns` adds or overrides columns (values as SQL literals).
  void AddDevice(int id, int loopId, int address, const Columns& columns = {});
  void SeedStandard();
  // The registry's DebugLog value (written when the next loop is made).
  bool DebugLog = true;
  // Replaces the connection options in the registry when not empty (for
  // example to reach the server through a relay).
  std::string ODBCOptions;
  // Routes the loop's connection through a relay to the PostgreSQL server
  // (Relay), for a test that cuts or freezes it; a PostgreSQL site only.
  void UseRelay();
  std::unique_ptr<CuttableRelay> Relay;
  // More lines of the serial-port map ("\"/dev/x\"=\"COM9\"\r\n"), beside COM4.
  std::string ExtraSerialComm;

  // ---- the loop ----
  // A loop on the site with the fixture's seams; its SQL is recorded.
  std::unique_ptr<TLoop> MakeLoop(int loopId);
  TLoopSeams Seams();
  // Opens COM4 as a line to the simulator on the fixture's clock.
  TPortOpener PortOpener();
  // Frees the loop (stops its threads) before the fixture goes.
  std::unique_ptr<TLoop> Loop;

  // ---- what happened ----
  std::vector<std::string> Sql;  // every text of the loop's connection, in order
  // The recorded texts that begin with `prefix` (letter case ignored).
  std::vector<std::string> SqlLike(const std::string& prefix) const;
  // Flushes the log and reads its lines back (no stamps).
  std::vector<std::string> LogLines();
  bool LogHas(const std::string& line);
  // Lines that begin with `prefix`.
  std::vector<std::string> LogLike(const std::string& prefix);

  // Runs the event loop and steps the clock by `stepMs` until pred() holds;
  // false once the clock moved `boundMs`. The loop's line runs on the same
  // clock: a step is taken only once the poller waits on the clock again,
  // so no answer is ever late for a busy machine. Longer waits (an ajar
  // time, a mail pause) step the clock with Clock.Advance instead.
  bool RunUntil(const std::function<bool()>& pred, std::int64_t stepMs = 1, std::int64_t boundMs = 120000);
  // Steps the clock as RunUntil does but without running the event loop,
  // from any thread: time goes on for the line while the main thread is
  // busy in a call under test.
  bool LineUntil(const std::function<bool()>& pred, std::int64_t boundMs = 60000);
  // Runs `call` here while another thread steps the clock for the line.
  void WhileTheLineRuns(const std::function<void()>& call);
  // Frames the simulator saw for a reader with a letter, and their texts.
  int Frames(int reader, char letter);
  std::vector<std::string> FrameTexts(int reader, char letter);

  // The loop's database becomes unreachable: its link counts as dead and
  // the host answers no ping, so every reconnect fails until it comes back.
  void TakeDatabaseDown();
  void BringDatabaseBack() { Pinger.Answer = true; }
  // The first column of the first row, read on a connection of its own
  // (also after the fixture's own one was ended).
  std::string FreshScalar(const std::string& select);

  // ---- files ----
  std::string Ini() const { return Tmp.Read(IniName); }
  void WriteIni(const std::string& text) const { Tmp.Write(IniName, text); }
  std::string IniPath() const { return Tmp.File(IniName); }
  std::string RegistryPath() const { return Tmp.File("HalvexServer.reg"); }
  void WriteRegistry();
  // What WriteRegistry writes: the site's connection and the simulator's
  // line as COM4.
  RegistrySettings SiteRegistry() const;

  ManualClock Clock;
  EventLoop Events{Clock};
  TestLog Log;
  ReaderSimulator Sim;
  TempFolder Tmp{"loop"};
  ReplyingPinger Pinger;
  TFireInputs Fire;
  std::unique_ptr<SiteDb> Db;
};

// Both back-ends, named in the test names.
std::string LoopSiteName(const ::testing::TestParamInfo<Backend>& info);

#define INSTANTIATE_LOOP_SITE(Suite)                                                          \
  INSTANTIATE_TEST_SUITE_P(Sites, Suite,                                                      \
                           ::testing::Values(::halvex::test::Backend::Sqlite,                 \
                                             ::halvex::test::Backend::Postgres),              \
                           ::halvex::test::LoopSiteName)

}  // namespace halvex::test
