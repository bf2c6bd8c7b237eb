// The service as a site runs it, driven only from outside: the demo's sample
// site, a copy of HalvexServer in its own program folder, the four demo
// readers on halvex-readersim, the database, signals and the log file.
//   reader 1 entry, reader 2 exit, reader 3 ticket spitter, reader 4 barcode exit
#include "E2eSite.h"

namespace halvex::test::e2e {
namespace {

// Drives one HalvexServer process through a whole scenario and compares three views of it: frames
// the simulator prints, rows in the database and lines in the service log. SetUp builds the site,
// starts the simulator and writes the registry that joins them; the test then launches the service
// and injects cards, tickets and database flags. The scoped blocks share one database and one log,
// so they must run in the order written: later counts build on rows and log lines left by earlier
// ones. A mark taken with Sim->Count() before an action keeps frames of earlier steps from
// satisfying its wait.
class BlackBox : public E2eSite {
 protected:
  void SetUp() override {
    E2eSite::SetUp();
    // A skip or fatal failure in the base only returns from that function, so it has to be tested
    // here; going on would dereference Db while it may be null.
    if (IsSkipped() || HasFatalFailure()) return;
    Sim = std::make_unique<SimProcess>(Server.File("ttyReaders"), "1-4");
    // The SimProcess constructor stops waiting for the link after 10 s without reporting it, so
    // the check here fails early and prints the simulator's own output.
    ASSERT_TRUE(std::filesystem::is_symlink(Server.File("ttyReaders"))) << Sim->All();
    Server.WriteRegistry(*Db, "DEMO", {{Server.File("ttyReaders"), 1}});
  }
  void TearDown() override {
    // The service is stopped while its line still exists. Left to the destructors the order would
    // be reversed, because Sim is declared after Server and is destroyed first.
    Server.Kill();
    Sim.reset();
  }

  void LaunchStarted() {
    ASSERT_TRUE(Server.Launch());
    ASSERT_TRUE(WaitUntil([&] { return Server.LogCount("Started!") == 1; }, 30s)) << Server.AllLog();
    EXPECT_EQ(Server.LogCount("Loops FOUND for computer name \"demo\""), 1) << Server.AllLog();
  }

  // Runs simulator commands and waits until they are done (the status
  // command after them answers).
  void SimDo(const std::vector<std::string>& commands) {
    // The mark comes before the first command, so the answer to the closing status is found
    // however quickly it arrives, and error lines from any of the commands fall into the range
    // checked below.
    const std::size_t mark = Sim->Count();
    for (const auto& c : commands) Sim->Send(c);
    Sim->Send("status");
    ASSERT_TRUE(Sim->WaitFor(mark, [](const SimLine& l) { return l.kind == "status"; }, 60s)) << Sim->All();
    for (const auto& l : Sim->Lines(mark)) EXPECT_NE(l.kind, "error") << l.raw;
  }

  // Both counter readers' first records are the poller's baseline and the
  // first change the counter's: counter 5 (no rule) gives them that, so the
  // next change counts.
  void CounterBaselines() {
    SimDo({"wait 1 R 20000", "wait 2 R 20000", "wait 1 R", "wait 2 R", "counter 1 5", "counter 2 5", "wait 1 R",
           "wait 2 R", "wait 1 R", "wait 2 R"});
  }

  std::string LastTrans() {
    return Scalar(
        "SELECT card_no || ' ' || error_code || ' ' || device_name FROM trans ORDER BY dat_e DESC, card_no DESC");
  }
  std::string TransCount() { return Scalar("SELECT count(*) FROM trans"); }

  ServiceProgram Server{"blackbox"};
  std::unique_ptr<SimProcess> Sim;
};

// The simulator ends and starts again on the same link, as an adapter pulled
// out and plugged in again: the loop says so, is back within 30 s of the
// line's return, and its cards are answered again.
TEST_P(BlackBox, ALineThatGoesAwayIsOpenedAgainWhenItComesBack) {
  LaunchStarted();
  const std::string link = Server.File("ttyReaders");
  Sim.reset();  // its end of the line closes
  ASSERT_TRUE(WaitUntil([&] { return Server.LogCount("Loop id 1 state: port failed - retrying") == 1; }, 15s))
      << Server.AllLog();
  std::error_code ec;
  std::filesystem::remove(link, ec);
  Sim = std::make_unique<SimProcess>(link, "1-4");
  ASSERT_TRUE(WaitUntil([&] { return Server.LogCount("Loop id 1 state: running") == 2; }, 35s)) << Server.AllLog();
  const std::size_t mark = Sim->Count();
  Sim->Send("card 1 1001");
  ASSERT_TRUE(Sim->WaitFrame(mark, 1, "G")) << Sim->All() << Server.AllLog();
  EXPECT_EQ(Server.LogCountLike("Loop id 1 state: "), 3) << Server.AllLog();  // running, failed, running
  EXPECT_TRUE(Server.Alive());
}

TEST_P(BlackBox, ASiteDayFromCardsToRestartAndStop) {
  LaunchStarted();

  {
    SCOPED_TRACE("a counter change adds at the entry and subtracts at the exit");
    CounterBaselines();
    // The count is read after the baselines and used as a relative start: with 10 here, the entry
    // step waits for 11 and the exit step for 10 again.
    const int before = std::atoi(Scalar("SELECT lot_count FROM lot WHERE id = 1").c_str());
    Sim->Send("counter 1 1");
    EXPECT_EQ(WaitScalar("SELECT lot_count FROM lot WHERE id = 1", std::to_string(before + 1)),
              std::to_string(before + 1))
        << Server.AllLog();
    Sim->Send("counter 2 1");
    EXPECT_EQ(WaitScalar("SELECT lot_count FROM lot WHERE id = 1", std::to_string(before)), std::to_string(before))
        << Server.AllLog();
  }

  {
    SCOPED_TRACE("an accepted card: the gate frame and its trans row");
    const std::size_t mark = Sim->Count();
    Sim->Send("card 1 1001");
    const auto gate = Sim->WaitFrame(mark, 1, "G");
    ASSERT_TRUE(gate) << Sim->All() << Server.AllLog();
    EXPECT_NE(gate->text.find("Welcome Ann"), std::string::npos) << gate->raw;
    // The row need not be there when the gate frame is seen, so it is polled for; the device name
    // below can then be read without waiting.
    EXPECT_EQ(WaitScalar("SELECT count(*) FROM trans WHERE card_no = 1001 AND error_code = 0", "1"), "1")
        << Server.AllLog();
    EXPECT_EQ(Scalar("SELECT device_name FROM trans WHERE card_no = 1001"), "Entry");
  }

  {
    SCOPED_TRACE("a refused card: no gate, the refusal's trans row");
    const std::size_t mark = Sim->Count();
    Sim->Send("card 1 1002");
    const auto refused = Sim->WaitFrame(mark, 1, "B");
    ASSERT_TRUE(refused) << Sim->All();
    EXPECT_EQ(WaitScalar("SELECT count(*) FROM trans WHERE card_no = 1002 AND error_code = 3", "1"), "1")
        << Server.AllLog();
    // The scan comes after the wait for the trans row, so a gate frame sent up to that moment is
    // also caught, not just one ahead of the refusal.
    for (const auto& l : Sim->Lines(mark))
      EXPECT_FALSE(l.dir == "<-" && l.letter == "G" && l.reader == 1) << "a gate for the expired card: " << l.raw;
  }

  {
    SCOPED_TRACE("a ticket issued at the spitter is taken at the barcode exit");
    std::size_t mark = Sim->Count();
    Sim->Send("ticket 3");
    ASSERT_TRUE(Sim->WaitFrame(mark, 3, "Y")) << Sim->All();
    EXPECT_EQ(WaitScalar("SELECT count(*) FROM tickinv WHERE status = 0 AND issuerid = 3", "1"), "1")
        << Server.AllLog();
    // A new mark makes the exit's gate frame count only if it follows the barcode. The ticket row
    // was awaited first, as the exit has to find it.
    mark = Sim->Count();
    Sim->Send("barcode 4 last");
    const auto exitGate = Sim->WaitFrame(mark, 4, "G");
    ASSERT_TRUE(exitGate) << Sim->All() << Server.AllLog();
    // The query has no WHERE and relies on this being the single ticket of the site: status has
    // gone from 0 to 1, and takerid 4 is the exit reader.
    EXPECT_EQ(WaitScalar("SELECT status || ' ' || takerid FROM tickinv", "1 4"), "1 4") << Server.AllLog();
  }

  {
    SCOPED_TRACE("a manual open from the database opens the exit gate");
    const std::size_t mark = Sim->Count();
    Db->Seed("UPDATE device SET open_flag = 1 WHERE id = 2");
    ASSERT_TRUE(Sim->WaitFrame(mark, 2, "G")) << Sim->All() << Server.AllLog();
    EXPECT_EQ(WaitScalar("SELECT count(*) FROM trans WHERE error_code = 999 AND device_name = 'Exit'", "1"), "1")
        << Server.AllLog();
    EXPECT_EQ(WaitScalar("SELECT open_flag FROM device WHERE id = 2", "0"), "0");
    // Exactly one line, checked once the flag is back at 0, shows that one request was logged as
    // one opening.
    EXPECT_EQ(Server.LogCount("Manual open Loop Id 1 address 2"), 1) << Server.AllLog();
  }

  {
    SCOPED_TRACE("a restart request through settings");
    Db->Seed("UPDATE settings SET reset_halvexsql = 1");
    // The first start's line is still in the log, so the restart shows as the second one.
    ASSERT_TRUE(WaitUntil([&] { return Server.LogCount("Started!") == 2; }, 30s)) << Server.AllLog();
    const auto lines = Server.Log();
    // The search for the new start begins at the shut-down line; the first "Started!" lies before
    // it and cannot satisfy the check.
    const auto shut = std::find(lines.begin(), lines.end(), "ShutDown...");
    ASSERT_NE(shut, lines.end()) << Server.AllLog();
    EXPECT_NE(std::find(shut, lines.end(), "Started!"), lines.end()) << "no start-up after the shut-down";
    EXPECT_EQ(WaitScalar("SELECT reset_halvexsql FROM settings", "0"), "0");
    // Alive asks about the process ID from Launch, so this proves the restart took place inside
    // the same process.
    EXPECT_TRUE(Server.Alive());
    // The restarted loop serves the readers again.
    const std::string before = Scalar("SELECT count(*) FROM trans WHERE card_no = 1001");
    const std::size_t mark = Sim->Count();
    Sim->Send("card 2 1001");
    ASSERT_TRUE(Sim->WaitFrame(mark, 2, "G")) << Sim->All() << Server.AllLog();
    // Card 1001 already has a row from the entry, so the wait is for one more than before, for
    // example 2 after 1.
    EXPECT_EQ(WaitScalar("SELECT count(*) FROM trans WHERE card_no = 1001", std::to_string(std::stoi(before) + 1)),
              std::to_string(std::stoi(before) + 1));
  }

  {
    SCOPED_TRACE("stop by SIGTERM");
    ASSERT_TRUE(Server.Signal(SIGTERM));
    const auto code = Server.Exited(10s);
    ASSERT_TRUE(code.has_value()) << "still running 10 s after SIGTERM\n" << Server.AllLog();
    EXPECT_EQ(*code, 0) << Server.AllLog();
    const auto lines = Server.Log();
    // One shut-down belongs to the restart above and one to this stop.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ShutDown..."), 2) << Server.AllLog();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "End Log") << Server.AllLog();
    EXPECT_EQ(Server.Output(), "");
    // The line stays quiet after the stop: a few poll cycles' time.
    const std::size_t frames = Sim->Count();
    std::this_thread::sleep_for(300ms);
    // Count covers all output lines of the simulator, so an error or status line would fail this
    // as well as a frame.
    EXPECT_EQ(Sim->Count(), frames) << Sim->All();
  }
}

INSTANTIATE_TEST_SUITE_P(Sites, BlackBox, ::testing::Values(Backend::Sqlite, Backend::Postgres), E2eName);

}  // namespace
}  // namespace halvex::test::e2e
