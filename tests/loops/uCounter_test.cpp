// Lot counters: counter records through the loop's counter handler, the
// counter rules with their exact statements, passages and POE/POF soft counts.
#include <gtest/gtest.h>

#include "db/ODBCStatement.h"
#include "loops/uCounter.h"
#include "db/ODBCConn.h"
#include "loops/uLoop.h"
#include "support/LoopSite.h"

namespace halvex::test {
namespace {

// Each test calls SeedStandard and MakeLoop itself, so it can add rows or switch DebugLog before
// the loop is built. The expected values below rest on the standard seed: lot 1 starts at 10, lot
// 2 at 3, and readers 3 and 7 belong to devices 31 and 37.
class LotCounters : public LoopSite {};

// The rules walk of device 31 (address 3) for one input.
std::string Rules(int device, int input) {
  // The input is the counter's number plus one: counter 1 looks up input 2, counter 5 input 6.
  // Passages and soft counts use input 7. The text is compared as a whole, so spacing and letter
  // case have to match what the loop sends.
  return "SELECT c.*,k.lot_id FROM counter_item c left join counters k on c.cntr_id=k.id WHERE device_id=" +
         std::to_string(device) + " and input=" + std::to_string(input);
}
// These two statements are expected as a pair, in this order, after a rule has changed lot 1.
// Rules that leave the lot alone send neither.
const std::string kFlagLot1[] = {"UPDATE device SET lf_output_flag = 1 WHERE lot_id = 1 and lf_enabled <> 0",
                                 "UPDATE device SET lf_sign_flag = 1 WHERE lot_id = 1 and lf_sign <> 0"};
const std::string kFlagLot2[] = {"UPDATE device SET lf_output_flag = 1 WHERE lot_id = 2 and lf_enabled <> 0",
                                 "UPDATE device SET lf_sign_flag = 1 WHERE lot_id = 2 and lf_sign <> 0"};

// Drives CounterEvent directly, without the reader line: one record sets the baseline, a second is
// compared with it, and the test checks the SQL sent, both lots and the five device totals.
TEST_P(LotCounters, CounterRecordsChangeDeviceTotalsAndLotsByTheRules) {
  struct Case {
    const char* name;
    const char* seed;  // besides the standard seed
    int reader;
    // An empty baseline means that no record is sent beforehand, so the record under test is
    // itself the first one the counter sees.
    const char* baseline;
    const char* record;
    std::vector<std::string> sql;  // after the baseline
    // The lot and device values are the final contents of the rows, not the changes, so they
    // include what the seed put there.
    const char* lot1;
    const char* lot2;
    const char* counts;  // count1..count5 of the device
  };
  // Each character carries a counter value from 0 to 15 in its low four bits, and differences are
  // taken modulo 16. From '>' (14) to '2' the counter moved 2 - 14 + 16 = 4, so lot 1 goes from 10
  // to 14. A chg_lot of 1 adds, 2 subtracts and 0 changes nothing. A subtraction reads the lot
  // first and writes 0 if the result would be negative: 10 - 12 gives 0, 10 - 5 gives 5. The flag
  // statements cover all lots changed so far in the record, which is why lot 1 is flagged twice
  // when two rules touch two lots.
  const Case cases[] = {
      {"counter 1 wraps from 14 to 2",
       "",
       3,
       ">0000",
       "20000",
       {"SELECT * FROM device WHERE id = 31", "SELECT * FROM lot WHERE id = 1",
        "UPDATE device SET count1 = 4 WHERE id = 31", Rules(31, 2), "UPDATE lot SET lot_count=lot_count+4 WHERE id=1",
        kFlagLot1[0], kFlagLot1[1]},
       "14",
       "3",
       "4,0,0,0,0"},
      {"a subtraction stops at 0",
       "",
       7,
       "00000",
       "<0000",
       {"SELECT * FROM device WHERE id = 37", "SELECT * FROM lot WHERE id = 1",
        "UPDATE device SET count1 = 12 WHERE id = 37", Rules(37, 2), "select lot_count from lot WHERE id=1",
        "UPDATE lot SET lot_count=0 WHERE id=1", kFlagLot1[0], kFlagLot1[1]},
       "0",
       "3",
       "12,0,0,0,0"},
      {"a subtraction that fits",
       "",
       7,
       "00000",
       "50000",
       {"SELECT * FROM device WHERE id = 37", "SELECT * FROM lot WHERE id = 1",
        "UPDATE device SET count1 = 5 WHERE id = 37", Rules(37, 2), "select lot_count from lot WHERE id=1",
        "UPDATE lot SET lot_count=lot_count-5 WHERE id=1", kFlagLot1[0], kFlagLot1[1]},
       "5",
       "3",
       "5,0,0,0,0"},
      {"two rules on two lots, each lot flagged",
       "INSERT INTO counter_item (device_id, input, cntr_id, chg_lot) VALUES (31, 3, 1, 1);"
       "INSERT INTO counter_item (device_id, input, cntr_id, chg_lot) VALUES (31, 3, 2, 2)",
       3,
       "00000",
       "05000",
       {"SELECT * FROM device WHERE id = 31", "SELECT * FROM lot WHERE id = 1",
        "UPDATE device SET count2 = 5 WHERE id = 31", Rules(31, 3), "UPDATE lot SET lot_count=lot_count+5 WHERE id=1",
        kFlagLot1[0], kFlagLot1[1], "select lot_count from lot WHERE id=2", "UPDATE lot SET lot_count=0 WHERE id=2",
        kFlagLot1[0], kFlagLot1[1], kFlagLot2[0], kFlagLot2[1]},
       "15",
       "0",
       "0,5,0,0,0"},
      {"the first record is only the baseline",
       "UPDATE device SET count1 = 7 WHERE id = 31",
       3,
       "",
       "12345",
       {"SELECT * FROM device WHERE id = 31"},
       "10",
       "3",
       "7,0,0,0,0"},
      {"a colon reads as 10, high bits ignored",
       "UPDATE device SET count1 = 2 WHERE id = 31",
       3,
       "00000",
       ":0000",
       {"SELECT * FROM device WHERE id = 31", "SELECT * FROM lot WHERE id = 1",
        "UPDATE device SET count1 = 12 WHERE id = 31", Rules(31, 2),
        "UPDATE lot SET lot_count=lot_count+10 WHERE id=1", kFlagLot1[0], kFlagLot1[1]},
       "20",
       "3",
       "12,0,0,0,0"},
      {"only counter 5 changes, no rule for it",
       "",
       3,
       "00000",
       "00003",
       {"SELECT * FROM device WHERE id = 31", "SELECT * FROM lot WHERE id = 1",
        "UPDATE device SET count5 = 3 WHERE id = 31", Rules(31, 6)},
       "10",
       "3",
       "0,0,0,0,3"},
      {"a rule that changes nothing is logged and flags nothing",
       "INSERT INTO counter_item (device_id, input, cntr_id, chg_lot) VALUES (31, 4, 1, 0)",
       3,
       "00000",
       "00100",
       {"SELECT * FROM device WHERE id = 31", "SELECT * FROM lot WHERE id = 1",
        "UPDATE device SET count3 = 1 WHERE id = 31", Rules(31, 4)},
       "10",
       "3",
       "0,0,1,0,0"},
      {"a device without a lot row changes only its totals",
       "UPDATE device SET lot_id = 9 WHERE id = 31",
       3,
       "00000",
       "10000",
       {"SELECT * FROM device WHERE id = 31", "SELECT * FROM lot WHERE id = 9",
        "UPDATE device SET count1 = 1 WHERE id = 31"},
       "10",
       "3",
       "1,0,0,0,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one database, so the rows of the previous case, including its extra rules,
    // are removed before the standard seed is inserted again.
    Db->Seed("DELETE FROM loop; DELETE FROM device; DELETE FROM lot; DELETE FROM counters; DELETE FROM counter_item;"
             "DELETE FROM messages; DELETE FROM card; DELETE FROM card_type");
    SeedStandard();
    // The case's own SQL has to follow the standard seed, because its updates need the seeded rows
    // to exist.
    if (*c.seed != '\0') Db->Seed(c.seed);
    Loop = MakeLoop(5);
    if (*c.baseline != '\0') Loop->CounterEvent(static_cast<std::int16_t>(c.reader), c.baseline);
    // Drops the statements of loop start and baseline, so the comparison covers the tested record
    // alone.
    Sql.clear();
    Loop->CounterEvent(static_cast<std::int16_t>(c.reader), c.record);
    // Comparing whole vectors checks number, order and text of the statements: the device total is
    // written before the rules are read, and the flags follow the lot update.
    EXPECT_EQ(Sql, c.sql);
    EXPECT_EQ(Db->Scalar("SELECT lot_count FROM lot WHERE id = 1"), c.lot1);
    EXPECT_EQ(Db->Scalar("SELECT lot_count FROM lot WHERE id = 2"), c.lot2);
    const auto row = Db->Row("SELECT * FROM device WHERE addr_ess = " + std::to_string(c.reader));
    EXPECT_EQ(row.at("count1") + "," + row.at("count2") + "," + row.at("count3") + "," + row.at("count4") + "," +
                  row.at("count5"),
              c.counts);
    // The loop ends before the next case deletes the rows it works on.
    Loop.reset();
  }
}

// The baseline record writes only the handler's line. In the second record counters 1 and 3 each
// rise by 1: the first rule logs its update, the rule with chg_lot 0 logs an empty statement, and
// the handler's line comes last.
TEST_P(LotCounters, RuleLinesAndTheHandlerLineAreLogged) {
  SeedStandard();
  Db->Seed("INSERT INTO counter_item (device_id, input, cntr_id, chg_lot) VALUES (31, 4, 1, 0)");
  Loop = MakeLoop(5);
  Loop->CounterEvent(3, "00000");
  Loop->CounterEvent(3, "10100");
  EXPECT_EQ(LogLike("Counter "),
            (std::vector<std::string>{"Counter event Entry 3 input value: 00000 = 0,0,0,0,0",
                                      "Counter sql: UPDATE lot SET lot_count=lot_count+1 WHERE id=1",
                                      "Counter sql: ", "Counter event Entry 3 input value: 10100 = 1,0,1,0,0"}));
}

// Four characters are too few for five counters, so the record is rejected before any SQL. First()
// staying true means that the next full record becomes the baseline instead of being counted
// against a partial one.
TEST_P(LotCounters, ShortRecordIsLoggedAndKeepsTheBaselineToCome) {
  SeedStandard();
  Loop = MakeLoop(5);
  Sql.clear();
  Loop->CounterEvent(3, "1234");
  EXPECT_TRUE(Sql.empty());
  EXPECT_TRUE(LogHas("TCounter.Process ERROR!  CounterData Length Invalid! - 1234"));
  EXPECT_TRUE(LogHas("Counter event Invalid input value: 1234 = 1,2,3,4"));
  EXPECT_TRUE(Loop->CounterAt(3)->First());
}

// While the database is down, the handler's line still shows the decoded values, with ':' as 10
// and '?' as 15, and names the error where the device name would stand.
TEST_P(LotCounters, DatabaseDownNamesTheErrorAndLeavesTheCounter) {
  SeedStandard();
  Loop = MakeLoop(5);
  Loop->CounterEvent(3, "00000");
  TakeDatabaseDown();
  Loop->CounterEvent(3, "12345");
  Loop->CounterEvent(3, "0:0?0");
  EXPECT_TRUE(LogHas("Counter event Database error input value: 12345 = 1,2,3,4,5"));
  EXPECT_TRUE(LogHas("Counter event Database error input value: 0:0?0 = 0,10,0,15,0"));
  // Back up, the next record is compared with the last one processed.
  BringDatabaseBack();
  Sql.clear();
  // Measured against 00000, counter 1 moved by 2: the device total goes from 0 to 2 and lot 1 from
  // 10 to 12.
  Loop->CounterEvent(3, "20000");
  EXPECT_EQ(Db->Scalar("SELECT count1 FROM device WHERE id = 31"), "2");
  EXPECT_EQ(Db->Scalar("SELECT lot_count FROM lot WHERE id = 1"), "12");
}

// Cases that need a server that ends the loop's session (PostgreSQL).
class LotCountersOnServer : public LotCounters {};

TEST_P(LotCountersOnServer, ALinkLostWhileARecordIsCountedKeepsItsPulsesForTheNextRecord) {
  SeedStandard();
  Loop = MakeLoop(5);
  Loop->CounterEvent(3, "00000");
  // The server ends the session: the loop learns it from this record's
  // first statement.
  ASSERT_TRUE(OdbcHarness::Instance().KillBackends(Db->Name()));
  // This record meets the ended session. Had it become the new baseline without being booked, the
  // next one would count only 5 - 3 = 2, leaving the lot at 12; the expected 15 and 5 show that
  // all five pulses arrive exactly once.
  Loop->CounterEvent(3, "30000");
  Loop->CounterEvent(3, "50000");
  EXPECT_EQ(FreshScalar("SELECT lot_count FROM lot WHERE id = 1"), "15");
  EXPECT_EQ(FreshScalar("SELECT count1 FROM device WHERE id = 31"), "5");
}

// The record itself is well formed, so only the reader address can be the reason that nothing
// happens. Addresses without a counter, including 0 and -1, have to be ignored without SQL or a
// log line.
TEST_P(LotCounters, EventsWithoutACounterDoNothing) {
  SeedStandard();
  Loop = MakeLoop(5);
  Sql.clear();
  const auto before = LogLines().size();
  for (int reader : {0, 1, 2, 8, 16, -1}) Loop->CounterEvent(static_cast<std::int16_t>(reader), "12345");
  EXPECT_TRUE(Sql.empty());
  EXPECT_EQ(LogLines().size(), before);
}

TEST_P(LotCounters, QuietWithoutDebugLog) {
  SeedStandard();
  // Set before the loop is built, so that its start already runs with the switch off. The state
  // line checked at the end shows that the log itself still works.
  DebugLog = false;
  Loop = MakeLoop(5);
  Loop->CounterEvent(3, "00000");
  EXPECT_TRUE(LogLike("Counter event").empty());
  // The loop's state is written whatever the switch says.
  EXPECT_TRUE(LogHas("Loop id 5 state: running"));
}

TEST_P(LotCounters, CounterRecordsFromTheReaderReachTheLot) {
  SeedStandard();
  Loop = MakeLoop(5);
  // The line's first record is only the poller's baseline, the first one
  // delivered only the counter's; the next differing one counts.
  Sim.QueueReport(3, 'R', "00000");
  Sim.QueueReport(3, 'R', "10000");
  // Waiting for this line makes sure that 10000 has been taken as the counter's baseline before
  // the next report is queued.
  ASSERT_TRUE(RunUntil([&] { return !LogLike("Counter event Entry 3 input value: 10000").empty(); }));
  Sim.QueueReport(3, 'R', "40000");
  // The handler logs after its rules have run, so the lot can be read once the line is there: 4 -
  // 1 = 3 raises it from 10 to 13.
  ASSERT_TRUE(RunUntil([&] { return !LogLike("Counter event Entry 3 input value: 40000").empty(); }));
  EXPECT_EQ(Db->Scalar("SELECT lot_count FROM lot WHERE id = 1"), "13");
}

// A passage changes the lot through the input 7 rules first and raises count_soft last. The
// counter's own SoftCount() has to rise along with the column.
TEST_P(LotCounters, PassagesRaiseTheSoftCount) {
  SeedStandard();
  Loop = MakeLoop(5);
  Sql.clear();
  Loop->CountPassage(3);
  EXPECT_EQ(Sql, (std::vector<std::string>{"SELECT * FROM device WHERE id = 31", "SELECT * FROM lot WHERE id = 1",
                                           Rules(31, 7), "UPDATE lot SET lot_count=lot_count+1 WHERE id=1",
                                           kFlagLot1[0], kFlagLot1[1],
                                           "UPDATE device SET count_soft = count_soft + 1 WHERE id = 31"}));
  EXPECT_EQ(Loop->CounterAt(3)->SoftCount(), 1);
  // Without a lot the soft count still rises.
  Db->Seed("UPDATE device SET lot_id = 0 WHERE id = 37");
  Loop->CountPassage(7);
  EXPECT_EQ(Db->Scalar("SELECT count_soft FROM device WHERE id = 37"), "1");
  EXPECT_EQ(Db->Scalar("SELECT lot_count FROM lot WHERE id = 1"), "11");
}

// Here the device row is the source: CheckSoftCount compares count_soft with the value the counter
// remembers and passes a rise on to the lot. It writes nothing back to count_soft.
TEST_P(LotCounters, SoftCountThatRisesIsAddedAndOneThatFallsIsFollowed) {
  SeedStandard();
  AddLoop(9, "POE/POF", false);
  AddDevice(92, 9, 2, {{"count_soft", "40"}, {"lot_id", "1"}});
  Db->Seed("INSERT INTO counter_item (device_id, input, cntr_id, chg_lot) VALUES (92, 7, 1, 1)");
  // The loop has to be built while the column still holds 40, as that becomes the remembered
  // value. The later 43 then gives a difference of 3 and takes the lot from 10 to 13.
  Loop = MakeLoop(9);
  TCounter* counter = Loop->CounterAt(2);
  ASSERT_NE(counter, nullptr);
  TODBCStatement tick(Loop->Db());
  Db->Seed("UPDATE device SET count_soft = 43 WHERE id = 92");
  Sql.clear();
  counter->CheckSoftCount(tick);
  EXPECT_EQ(Sql, (std::vector<std::string>{"select * from device WHERE id = 92", "SELECT * FROM lot WHERE id = 1",
                                           Rules(92, 7), "UPDATE lot SET lot_count=lot_count+3 WHERE id=1",
                                           kFlagLot1[0], kFlagLot1[1]}));
  EXPECT_TRUE(LogHas("Timer Lot Change Value: 3"));
  EXPECT_TRUE(LogHas("Soft Count Device Id: 92 was 40 is 43 diff 3"));
  EXPECT_EQ(Db->Scalar("SELECT lot_count FROM lot WHERE id = 1"), "13");
  // A reset soft count is followed without a lot change.
  Db->Seed("UPDATE device SET count_soft = 0 WHERE id = 92");
  Sql.clear();
  // A fall from 43 to 0 stops after the device read. The remembered value must still drop to 0, or
  // later rises would go uncounted until the column passed 43 again.
  counter->CheckSoftCount(tick);
  EXPECT_EQ(Sql, (std::vector<std::string>{"select * from device WHERE id = 92"}));
  EXPECT_EQ(counter->SoftCount(), 0);
  EXPECT_EQ(Db->Scalar("SELECT lot_count FROM lot WHERE id = 1"), "13");
}

// A failed read must not pass for a count of 0. If it did, the next good read of 40 would look
// like 40 new passages and take the lot from 10 to 50.
TEST_P(LotCounters, SoftCountKeepsItsLastCountWhenATickReadFails) {
  SeedStandard();
  AddLoop(9, "POE/POF", false);
  AddDevice(92, 9, 2, {{"count_soft", "40"}, {"lot_id", "1"}});
  Db->Seed("INSERT INTO counter_item (device_id, input, cntr_id, chg_lot) VALUES (92, 7, 1, 1)");
  Loop = MakeLoop(9);
  TCounter* counter = Loop->CounterAt(2);
  ASSERT_NE(counter, nullptr);
  const std::string lot = Db->Scalar("SELECT lot_count FROM lot WHERE id = 1");
  TODBCStatement tick(Loop->Db());
  // The read fails on a live link (the table is away for a moment).
  Db->Seed("ALTER TABLE device RENAME TO device_away");
  counter->CheckSoftCount(tick);
  Db->Seed("ALTER TABLE device_away RENAME TO device");
  EXPECT_EQ(counter->SoftCount(), 40);
  // The second check, with the table back, is the one that would show a wrong remembered value in
  // the lot.
  counter->CheckSoftCount(tick);
  EXPECT_EQ(Db->Scalar("SELECT lot_count FROM lot WHERE id = 1"), lot);
  if (GetParam() == Backend::Postgres) {
    // The session is ended under the tick.
    ASSERT_TRUE(OdbcHarness::Instance().KillBackends(Db->Name()));
    counter->CheckSoftCount(tick);
    EXPECT_EQ(counter->SoftCount(), 40);
    ASSERT_TRUE(Loop->Conn().ConnectToODBC());
    // The earlier statement was made on the session that has ended, so the check after the
    // reconnect uses a new one.
    TODBCStatement again(Loop->Db());
    counter->CheckSoftCount(again);
    EXPECT_EQ(FreshScalar("SELECT lot_count FROM lot WHERE id = 1"), lot);
  }
}

INSTANTIATE_LOOP_SITE(LotCounters);
// The derived suite runs only its own test and only on PostgreSQL; the tests of LotCounters are
// not inherited, so they do not run a second time here.
INSTANTIATE_TEST_SUITE_P(Sites, LotCountersOnServer, ::testing::Values(Backend::Postgres), LoopSiteName);

}  // namespace
}  // namespace halvex::test
