// A site grown past one controller: two service processes with their own
// computer names on one PostgreSQL site, each serving the loops named after
// it on its own line, and both taking the site's restart request.
#include "E2eSite.h"

namespace halvex::test::e2e {
namespace {

class ScaleOut : public E2eSite {
 protected:
  void SetUp() override {
    E2eSite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The second controller's loop: one entry reader on its COM2.
    ASSERT_TRUE(Db->Seed(
        "INSERT INTO loop (id, name, enabled, port, rfmodem) VALUES (2, 'north', 1, 2, 0);"
        "INSERT INTO device (id, loop_id, addr_ess, name, msg_id, dir_ection, open_pulse, lot_id, device_type,"
        " lf_enabled, lf_output, lf_sign, special_out) VALUES (11, 2, 1, 'North Entry', 1, 1, 5, 1, 0, 0, 0, 0, 0);"
        "INSERT INTO a_l_range_device (a_l_range_id, device_id) VALUES (1, 11)"));
    SimDemo = std::make_unique<SimProcess>(Demo.File("ttyReaders"), "1-4");
    SimNorth = std::make_unique<SimProcess>(North.File("ttyReaders"), "1");
    Demo.WriteRegistry(*Db, "DEMO", {{Demo.File("ttyReaders"), 1}});
    North.WriteRegistry(*Db, "NORTH", {{North.File("ttyReaders"), 2}});
  }
  void TearDown() override {
    Demo.Kill();
    North.Kill();
    SimDemo.reset();
    SimNorth.reset();
  }

  ServiceProgram Demo{"demo"};
  ServiceProgram North{"north"};
  std::unique_ptr<SimProcess> SimDemo, SimNorth;
};

TEST_P(ScaleOut, TwoControllersServeTheirOwnLoopsAndBothRestart) {
  ASSERT_TRUE(Demo.Launch());
  ASSERT_TRUE(North.Launch());
  for (auto* server : {&Demo, &North})
    ASSERT_TRUE(WaitUntil([&] { return server->LogCount("Started!") == 1; }, 30s)) << server->AllLog();
  EXPECT_EQ(Demo.LogCount("Loops FOUND for computer name \"demo\""), 1) << Demo.AllLog();
  EXPECT_EQ(North.LogCount("Loops FOUND for computer name \"north\""), 1) << North.AllLog();

  {
    SCOPED_TRACE("each card is decided by the controller of its own line");
    const std::size_t demoMark = SimDemo->Count(), northMark = SimNorth->Count();
    SimDemo->Send("card 1 1001");
    ASSERT_TRUE(SimDemo->WaitFrame(demoMark, 1, "G")) << SimDemo->All() << Demo.AllLog();
    EXPECT_EQ(WaitScalar("SELECT device_name FROM trans WHERE card_no = 1001", "Entry"), "Entry");
    SimNorth->Send("card 1 1002");
    ASSERT_TRUE(SimNorth->WaitFrame(northMark, 1, "B")) << SimNorth->All() << North.AllLog();
    EXPECT_EQ(WaitScalar("SELECT device_name || ' ' || error_code FROM trans WHERE card_no = 1002", "North Entry 3"),
              "North Entry 3");
    // Neither controller drives the other's line.
    for (const auto& l : SimNorth->Lines(northMark))
      EXPECT_FALSE(l.dir == "<-" && l.letter == "G") << l.raw;
    // Each keeps its own loop's heartbeat.
    EXPECT_TRUE(WaitUntil([&] { return Scalar("SELECT count(*) FROM loop WHERE lastupdate IS NOT NULL") == "2"; }, 75s))
        << Demo.AllLog() << North.AllLog();
  }

  {
    SCOPED_TRACE("one restart request restarts both");
    Db->Seed("UPDATE settings SET reset_halvexsql = 1");
    for (auto* server : {&Demo, &North}) {
      EXPECT_TRUE(WaitUntil([&] { return server->LogCount("Started!") == 2; }, 30s)) << server->AllLog();
      EXPECT_EQ(server->LogCount("ShutDown..."), 1) << server->AllLog();
    }
    EXPECT_EQ(WaitScalar("SELECT reset_halvexsql FROM settings", "0"), "0");
    // Both serve their readers again.
    const std::size_t demoMark = SimDemo->Count(), northMark = SimNorth->Count();
    SimDemo->Send("card 2 1001");
    SimNorth->Send("card 1 1001");
    EXPECT_TRUE(SimDemo->WaitFrame(demoMark, 2, "G")) << SimDemo->All() << Demo.AllLog();
    // Card 1001 is in the lot by now: a decision either way will do.
    EXPECT_TRUE(SimNorth->WaitFor(northMark, [](const SimLine& l) {
      return l.dir == "<-" && l.reader == 1 && (l.letter == "G" || l.letter == "B");
    })) << SimNorth->All() << North.AllLog();
  }

  for (auto* server : {&Demo, &North}) {
    ASSERT_TRUE(server->Signal(SIGTERM));
    const auto code = server->Exited(10s);
    ASSERT_TRUE(code.has_value()) << server->AllLog();
    EXPECT_EQ(*code, 0) << server->AllLog();
  }
}

INSTANTIATE_TEST_SUITE_P(Sites, ScaleOut, ::testing::Values(Backend::Postgres), E2eName);

}  // namespace
}  // namespace halvex::test::e2e
