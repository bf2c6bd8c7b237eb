// Door-ajar and fire inputs through the loop's input handler, on the
// virtual clock, with the pulses seen by the reader simulator.
#include <gtest/gtest.h>

#include "common/DateTime.h"
#include "loops/uInput.h"
#include "loops/uLoop.h"
#include "support/LoopSite.h"
#include "support/RefusedWrite.h"

namespace halvex::test {
namespace {

const std::string kDoorOpen(1, '\x04');  // input 3
const std::string kAllClear(1, '\0');
const std::string kFire(1, '\x01');      // input 1

class DoorFireInputs : public LoopSite {
 protected:
  void SetUp() override {
    LoopSite::SetUp();
    if (IsSkipped()) return;
    SeedStandard();
  }
  // Waits until the pulses sent to reader 3 are `n` and a few polls more
  // have gone by, so that a pulse too many would have been seen.
  int PulsesSettled(int n) {
    RunUntil([&] { return Frames(3, 'P') >= n; });
    const int polls = Frames(3, 'C') + Frames(3, 'R') + Frames(3, 'I');
    RunUntil([&] { return Frames(3, 'C') + Frames(3, 'R') + Frames(3, 'I') >= polls + 4; });
    return Frames(3, 'P');
  }
  void Input(std::int16_t reader, const std::string& record) {
    Loop->InputEvent(reader, record);
  }
};

TEST_P(DoorFireInputs, AjarDoorPulsesAfterItsTimeUntilAcknowledged) {
  Db->Seed("UPDATE device SET door_input = 3, ajar_timer = 30, ajar_output = 2 WHERE id = 31");
  Loop = MakeLoop(5);
  // Every reader has come on line (and written its flag) before the door.
  ASSERT_TRUE(RunUntil([&] { return LogLike("PowerUp Event, Device: ").size() >= 5; }));
  Sql.clear();
  Input(3, kDoorOpen);          // timing starts
  Clock.SetNow(Clock.Now() + 1);  // the wall clock jumps a day: no alarm from that
  Input(3, kDoorOpen);
  Clock.Advance(25'000);
  Input(3, kDoorOpen);          // 25 s: not yet
  EXPECT_TRUE(Sql.empty());
  EXPECT_EQ(PulsesSettled(0), 0);

  Clock.Advance(6'000);
  Input(3, kDoorOpen);          // 31 s: the alarm
  EXPECT_EQ(Sql, (std::vector<std::string>{"UPDATE device SET door_ajar = 1 WHERE id = 31",
                                           "SELECT alarm_ack FROM device WHERE id = 31"}));
  EXPECT_EQ(Db->Scalar("SELECT door_ajar FROM device WHERE id = 31"), "1");
  EXPECT_EQ(PulsesSettled(1), 1);
  EXPECT_EQ(FrameTexts(3, 'P').front(), "A5");  // output 2 for 5

  Sql.clear();
  Clock.Advance(2'000);
  Input(3, kDoorOpen);          // still open, not acknowledged: again
  EXPECT_EQ(Sql, (std::vector<std::string>{"SELECT alarm_ack FROM device WHERE id = 31"}));
  EXPECT_EQ(PulsesSettled(2), 2);

  Db->Seed("UPDATE device SET alarm_ack = 1 WHERE id = 31");
  Sql.clear();
  Input(3, kDoorOpen);          // acknowledged: no pulse, ack cleared
  EXPECT_EQ(Sql, (std::vector<std::string>{"SELECT alarm_ack FROM device WHERE id = 31",
                                           "UPDATE device SET alarm_ack = 0 WHERE id = 31"}));
  Sql.clear();
  Input(3, kDoorOpen);          // later polls ask nothing
  EXPECT_TRUE(Sql.empty());
  EXPECT_EQ(PulsesSettled(2), 2);
  EXPECT_EQ(Db->Scalar("SELECT alarm_ack FROM device WHERE id = 31"), "0");

  Input(3, kAllClear);          // the door closes
  EXPECT_EQ(Sql, (std::vector<std::string>{"UPDATE device SET door_ajar = 0 WHERE id = 31"}));
  EXPECT_EQ(Db->Scalar("SELECT door_ajar FROM device WHERE id = 31"), "0");
  EXPECT_FALSE(Loop->InputAt(3)->Timing());

  // A new opening needs a new time and a new acknowledgement.
  Input(3, kDoorOpen);
  Clock.Advance(30'000);
  Input(3, kDoorOpen);
  EXPECT_EQ(PulsesSettled(3), 3);
}

TEST_P(DoorFireInputs, DoorSupervisionEdges) {
  struct Case {
    const char* name;
    const char* columns;
    std::string record;
    bool alarm;
  };
  const Case cases[] = {
      {"ajar time 0 raises at once", "door_input = 3, ajar_timer = 0, ajar_output = 2", kDoorOpen, true},
      {"0x03 is closed", "door_input = 3, ajar_timer = 0, ajar_output = 2", std::string(1, '\x03'), false},
      {"0x08 is closed", "door_input = 3, ajar_timer = 0, ajar_output = 2", std::string(1, '\x08'), false},
      {"no output, no supervision", "door_input = 3, ajar_timer = 0, ajar_output = 0", kDoorOpen, false},
      {"input 9 is never set", "door_input = 9, ajar_timer = 0, ajar_output = 2", std::string(1, '\xFF'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db->Seed(std::string("UPDATE device SET door_ajar = 0, ") + c.columns + " WHERE id = 31");
    Loop = MakeLoop(5);
    Input(3, c.record);
    EXPECT_EQ(Db->Scalar("SELECT door_ajar FROM device WHERE id = 31"), c.alarm ? "1" : "0");
    EXPECT_EQ(Loop->InputAt(3)->AjarAlarm(), c.alarm);
    Loop.reset();
  }
}

TEST_P(DoorFireInputs, InputRecordFromTheReaderPulsesTheAlarm) {
  // "4" holds input 3 among others.
  Db->Seed("UPDATE device SET door_input = 3, ajar_timer = 0, ajar_output = 2 WHERE id = 31");
  Loop = MakeLoop(5);
  Sim.QueueReport(3, 'I', "4");
  ASSERT_TRUE(RunUntil([&] { return Frames(3, 'P') > 0; }));
  EXPECT_EQ(Db->Scalar("SELECT door_ajar FROM device WHERE id = 31"), "1");
}

TEST_P(DoorFireInputs, TwoFireInputsHoldTheGatesUntilBothClear) {
  Db->Seed("UPDATE device SET fire_input = 1, fire_flag = 1 WHERE id IN (31, 37)");
  AddDevice(98, 6, 1, {{"fire_flag", "0"}});
  AddDevice(99, 6, 2, {{"fire_flag", "1"}});  // another loop's gate
  Loop = MakeLoop(5);
  std::vector<std::string> reported;
  Loop->OnFireChange = [&](std::int16_t r, bool on) { reported.push_back(std::to_string(r) + (on ? " on" : " off")); };
  const std::string on = "UPDATE device SET perm_open = 1, remote_user = 'FIRE INPUT!', remote_ip = 'ON' WHERE fire_flag = 1";
  const std::string off = "UPDATE device SET perm_open = 0, remote_user = 'FIRE INPUT!', remote_ip = 'OFF' WHERE fire_flag = 1";
  Sql.clear();
  Input(3, kFire);
  Input(3, kFire);  // stays on: written once
  EXPECT_EQ(Sql, (std::vector<std::string>{on}));
  EXPECT_TRUE(Loop->TakeFireChange());
  EXPECT_FALSE(Loop->TakeFireChange());
  EXPECT_EQ(Db->Scalar("SELECT perm_open FROM device WHERE id = 99"), "1");
  EXPECT_EQ(Db->Scalar("SELECT remote_ip FROM device WHERE id = 99"), "ON");
  EXPECT_EQ(Db->Scalar("SELECT perm_open FROM device WHERE id = 98"), "0");

  Input(7, kFire);
  Sql.clear();
  Input(3, kAllClear);  // one clears, the other holds the gates
  EXPECT_TRUE(Sql.empty());
  EXPECT_EQ(Db->Scalar("SELECT perm_open FROM device WHERE id = 99"), "1");
  EXPECT_FALSE(Loop->InputAt(3)->FireOn());
  EXPECT_EQ(Fire.Count(), 1U);

  Input(7, kAllClear);
  EXPECT_EQ(Sql, (std::vector<std::string>{off}));
  EXPECT_EQ(Db->Scalar("SELECT perm_open FROM device WHERE id = 99"), "0");
  EXPECT_EQ(Db->Scalar("SELECT remote_ip FROM device WHERE id = 31"), "OFF");
  EXPECT_TRUE(Fire.Empty());
  EXPECT_EQ(reported, (std::vector<std::string>{"3 on", "7 on", "7 off"}));
}

TEST_P(DoorFireInputs, FireInputsOfTwoLoopsShareTheProcessSet) {
  Db->Seed("UPDATE device SET fire_input = 1, fire_flag = 1 WHERE id = 31");
  AddLoop(6, "ctrl", true, 0);
  AddDevice(61, 6, 1, {{"fire_input", "2"}, {"fire_flag", "1"}});
  Loop = MakeLoop(5);
  auto other = MakeLoop(6);
  Input(3, kFire);
  other->InputEvent(1, std::string(1, '\x02'));
  Input(3, kAllClear);
  EXPECT_EQ(Db->Scalar("SELECT perm_open FROM device WHERE id = 31"), "1");
  // A loop that goes lets go of its inputs.
  other.reset();
  Input(3, kFire);
  Input(3, kAllClear);
  EXPECT_EQ(Db->Scalar("SELECT perm_open FROM device WHERE id = 31"), "0");
}

// Cases that need a server back-end whose session can be ended (PostgreSQL).
class DoorFireInputsOnServer : public DoorFireInputs {};

TEST_P(DoorFireInputsOnServer, FailedFireUpdateIsWrittenAtTheNextPoll) {
  Db->Seed("UPDATE device SET fire_input = 1, fire_flag = 1 WHERE id = 31");
  Loop = MakeLoop(5);
  ASSERT_TRUE(OdbcHarness::Instance().KillBackends(Db->Name()));
  Input(3, kFire);
  EXPECT_FALSE(Loop->InputAt(3)->FireOn());
  EXPECT_FALSE(Loop->TakeFireChange());
  EXPECT_EQ(FreshScalar("SELECT perm_open FROM device WHERE id = 31"), "0");
  Input(3, kFire);  // the keeper reconnects, the update is tried again
  EXPECT_TRUE(Loop->InputAt(3)->FireOn());
  EXPECT_TRUE(Loop->TakeFireChange());
  EXPECT_EQ(FreshScalar("SELECT perm_open FROM device WHERE id = 31"), "1");
}

TEST_P(DoorFireInputs, FailedAjarUpdateIsWrittenAtTheNextPoll) {
  Db->Seed("UPDATE device SET door_input = 3, ajar_timer = 30, ajar_output = 2 WHERE id = 31");
  Loop = MakeLoop(5);
  ASSERT_TRUE(RunUntil([&] { return LogLike("PowerUp Event, Device: ").size() >= 5; }));
  Input(3, kDoorOpen);
  Clock.Advance(31'000);
  RefuseWrites(*Db, "UPDATE", "device");
  Input(3, kDoorOpen);  // the alarm's update is refused
  EXPECT_FALSE(Loop->InputAt(3)->AjarAlarm());
  AllowWrites(*Db, "UPDATE", "device");
  Input(3, kDoorOpen);  // and written at the next poll
  EXPECT_TRUE(Loop->InputAt(3)->AjarAlarm());
  EXPECT_EQ(Db->Scalar("SELECT door_ajar FROM device WHERE id = 31"), "1");
}

TEST_P(DoorFireInputs, EventsTheHandlerDrops) {
  Db->Seed("UPDATE device SET fire_input = 1, fire_flag = 1, door_input = 3, ajar_output = 2 WHERE id = 31");
  Loop = MakeLoop(5);
  Sql.clear();
  for (int reader : {0, 1, 8, -1}) Input(static_cast<std::int16_t>(reader), kFire);
  TakeDatabaseDown();
  Input(3, kFire);
  BringDatabaseBack();
  EXPECT_TRUE(Sql.empty());
  EXPECT_FALSE(Loop->InputAt(3)->FireOn());
  // Only the keeper's own lines were written.
  for (const auto& line : LogLines()) EXPECT_EQ(line.find("InputEvent"), std::string::npos) << line;
  // A record without data is the event's error.
  Input(3, "");
  EXPECT_TRUE(LogHas("InputEvent Exception, reader: 3 !"));
}

INSTANTIATE_LOOP_SITE(DoorFireInputs);
INSTANTIATE_TEST_SUITE_P(Sites, DoorFireInputsOnServer, ::testing::Values(Backend::Postgres), LoopSiteName);

}  // namespace
}  // namespace halvex::test
