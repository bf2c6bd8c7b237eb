// The access rules through the whole decision on a real site database:
// windows and holidays, passback, pathways, validity periods and debits.
#include <gtest/gtest.h>

#include "DecisionFixture.h"
#include "access/uCardCheck.h"

namespace halvex::test {
namespace {

class AccessRulesTest : public DecisionTest {};

// Each mask character stands for one day index, 1 to 9 from the left: "000010000" is index 5,
// Thursday, the weekday of 2026-12-17, and the last two places are the holiday indexes 8 and 9. A
// holiday replaces the weekday's index, so type 2 with only the Thursday place set is refused with
// 2.
TEST_P(AccessRulesTest, WindowBoundariesAndHolidays) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> windows;
    int holiday;  // tab_num of a holiday on the day, -1 none
    TDateTime now;
    TAccessResult code;
  } cases[] = {
      {"day window at its start", {Window(2, "000010000", "08:00:00", "17:00:00")}, -1, At(8, 0), 0},
      {"day window at its end", {Window(2, "000010000", "08:00:00", "17:00:00")}, -1, At(17, 0), 0},
      {"day window just before", {Window(2, "000010000", "08:00:00", "17:00:00")}, -1, At(7, 59, 59, 999), 2},
      {"day window just after", {Window(2, "000010000", "08:00:00", "17:00:00")}, -1, At(17, 0, 0, 1), 2},
      {"other weekday only", {Window(2, "000100000", "00:00:00", "00:00:00")}, -1, At(12, 0), 2},
      {"night window late", {Window(2, "000010000", "22:00:00", "06:00:00")}, -1, At(23, 30), 0},
      {"night window early", {Window(2, "000010000", "22:00:00", "06:00:00")}, -1, At(5, 59), 0},
      {"night window at its end", {Window(2, "000010000", "22:00:00", "06:00:00")}, -1, At(6, 0), 0},
      {"night window at noon", {Window(2, "000010000", "22:00:00", "06:00:00")}, -1, At(12, 0), 2},
      {"equal times: whole day", {Window(2, "000010000", "10:00:00", "10:00:00")}, -1, At(3, 0), 0},
      {"second window hits",
       {Window(2, "000010000", "08:00:00", "09:00:00"), Window(3, "000010000", "10:00:00", "12:00:00")},
       -1, At(11, 0), 0},
      {"holiday 2 ignores the weekday", {Window(2, "000010000", "00:00:00", "00:00:00")}, 2, At(12, 0), 2},
      {"holiday 2 takes day_9", {Window(2, "000000001", "00:00:00", "00:00:00")}, 2, At(12, 0), 0},
      {"holiday 2 not day_8", {Window(2, "000000010", "00:00:00", "00:00:00")}, 2, At(12, 0), 2},
      {"holiday 1 takes day_8", {Window(2, "000000010", "00:00:00", "00:00:00")}, 1, At(12, 0), 0},
      {"holiday 5 takes day_8", {Window(2, "000000010", "00:00:00", "00:00:00")}, 5, At(12, 0), 0},
      {"holiday 1 not day_9", {Window(2, "000000001", "00:00:00", "00:00:00")}, 1, At(12, 0), 2},
      {"holiday 0 is no holiday", {Window(2, "000010000", "00:00:00", "00:00:00")}, 0, At(12, 0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    ASSERT_TRUE(Fresh(&why)) << why;
    // The ranges of the prepared site are removed first, since one of them could grant access in a
    // case that expects a refusal.
    FSite->Seed({"DELETE FROM a_l_range_device", "DELETE FROM a_l_range"});
    for (const auto& w : c.windows) FSite->Seed(w);
    // -1 writes no row, while 0 writes a holiday row with tab_num 0, which must still leave the
    // weekday in force.
    if (c.holiday >= 0)
      FSite->Exec("INSERT INTO holiday (holi_day, tab_num) VALUES ('2026-12-17', " + std::to_string(c.holiday) +
                  ")");
    EXPECT_EQ(DecideAt(c.now), c.code);
  }
}

TEST_P(AccessRulesTest, WindowAppliesOnlyAtItsDevices) {
  // The link row is what makes the range count at a device: without the one for device 11, the
  // exit, the card is refused there although its window is unchanged.
  FSite->Exec("DELETE FROM a_l_range_device WHERE device_id = 11");
  EXPECT_EQ(Decide(Card, EntryAddr), arAccepted);
  EXPECT_EQ(Decide(Card, ExitAddr), arNoValidAccess);
}

// in_lot holds the direction of the card's last use, 1 for entry and 2 for exit, and trans_dt is
// 11:00 in each case. Repeating a direction is refused with 4 until stup_pbrst minutes have
// passed: with 30, 11:29:59.999 is too early and 11:30 is let through. With 0, time does not lift
// the refusal, as the case at 23:00 shows.
TEST_P(AccessRulesTest, PassbackMinuteBoundary) {
  struct Case {
    const char* name;
    int inLot;
    int reset;
    TDateTime now;
    int addr;
    bool ignore;
    TAccessResult code;
  } cases[] = {
      {"reset reached", 1, 30, At(11, 30), EntryAddr, false, 0},
      {"one ms short", 1, 30, At(11, 29, 59, 999), EntryAddr, false, 4},
      {"ten minutes", 1, 30, At(11, 10), EntryAddr, false, 4},
      {"no reset: refused however late", 1, 0, At(23, 0), EntryAddr, false, 4},
      {"other direction", 2, 30, At(11, 1), EntryAddr, false, 0},
      {"exit again", 2, 30, At(11, 1), ExitAddr, false, 4},
      {"device of neither direction", 3, 0, At(11, 1), NeitherAddr, false, 0},
      {"device without direction", 0, 0, At(11, 1), PlainAddr, false, 0},
      {"type ignores passback", 1, 0, At(11, 1), EntryAddr, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    ASSERT_TRUE(Fresh(&why)) << why;
    FSite->Seed({"UPDATE settings SET stup_pbrst = " + std::to_string(c.reset),
                 "UPDATE card SET in_lot = " + std::to_string(c.inLot) + ", trans_dt = " + Ts(At(11, 0)),
                 std::string("UPDATE card_type SET ignore_passback = ") + (c.ignore ? "1" : "0")});
    EXPECT_EQ(DecideAt(c.now, c.addr), c.code);
  }
}

// in_gate is the device where the leg under way began, or -1 for none. At the exit a row from
// in_gate to 11 must exist and its limit must hold: 15 minutes after 11:00 pass, 16 do not. A hard
// refusal, 6, leaves in_gate as it was; a soft one, 14, moves it on like a grant. no_path skips
// the check but not the move.
TEST_P(AccessRulesTest, PathwayLegsAndTimeLimits) {
  // Pathway 1: from the entry (10) to the exit (11) within 15 minutes, and
  // from the exit back to the entry.
  struct Case {
    const char* name;
    int inGate;
    int noPath;
    bool softPath;
    TDateTime now;
    TAccessResult code;
    int inGateAfter;
  } cases[] = {
      {"within the limit", 10, 0, false, At(11, 15), 0, 11},
      {"past the limit", 10, 0, false, At(11, 16), 6, 10},
      {"no leg from that device", 12, 0, false, At(11, 5), 6, 12},
      {"no leg, soft", 12, 0, true, At(11, 5), 14, 11},
      {"no leg under way", -1, 0, false, At(11, 5), 0, 11},
      {"device outside pathways", 12, 1, false, At(11, 5), 0, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    ASSERT_TRUE(Fresh(&why)) << why;
    // The second row, from 11 back to 10, makes the exit the start of a new leg, which is why
    // in_gate is 11 after a grant.
    FSite->Seed({"UPDATE card_type SET pathway_id = 1",
                 "INSERT INTO pathway_ft (pathway_id, from_device, to_device, time_limit) VALUES (1, 10, 11, 15), "
                 "(1, 11, 10, 0)",
                 "UPDATE card SET in_gate = " + std::to_string(c.inGate) + ", trans_dt = " + Ts(At(11, 0)),
                 "UPDATE device SET no_path = " + std::to_string(c.noPath) + " WHERE id = 11",
                 std::string("UPDATE settings SET soft_path = ") + (c.softPath ? "1" : "0")});
    EXPECT_EQ(DecideAt(c.now, ExitAddr), c.code);
    EXPECT_EQ(CardInt("in_gate"), c.inGateAfter);
  }
  // A grant where no leg starts clears the leg.
  FSite->Exec("UPDATE card SET in_gate = -1");
  // This goes on with the database of the last case: pathway_id is still 1, but no_path = 1 was
  // set for device 11 alone, so the log line shows 0 for this device.
  EXPECT_EQ(Decide(Card, NeitherAddr), arAccepted);
  EXPECT_EQ(CardInt("in_gate"), -1);
  const std::string log = FSite->LogText();
  EXPECT_NE(log.find("Card#: 4711 - pathway_id ( > 0) 1  /  in_gate (<> -1) -1  /  no_path (<> 0) 0\r\n"),
            std::string::npos);
}

TEST_P(AccessRulesTest, PathwayLogLines) {
  FSite->Seed({"UPDATE card_type SET pathway_id = 1",
               "INSERT INTO pathway_ft (pathway_id, from_device, to_device, time_limit) VALUES (1, 10, 11, 15)",
               "UPDATE card SET in_gate = 10, trans_dt = " + Ts(At(10, 40))});
  EXPECT_EQ(DecideAt(At(11, 0), ExitAddr), arNotInPath);
  // Device 12 has no row leading to 11, so this refusal logs the missing pair; the one before
  // logged 20 minutes, 10:40 to 11:00, against the limit of 15.
  FSite->Exec("UPDATE card SET in_gate = 12");
  EXPECT_EQ(Decide(Card, ExitAddr), arNotInPath);
  const std::string log = FSite->LogText();
  EXPECT_NE(log.find("Pathway Time OUT - Minutes: 20, Limit: 15\r\n"), std::string::npos);
  EXPECT_NE(log.find("Pathway 1 does NOT have path for 12 to 11!\r\n"), std::string::npos);
}

// The decision falls at 11:00 on 2026-12-17, so the first case shows that the end moment itself
// still counts. When the card's own period has not begun, the previous one is tried, so a card
// renewed early keeps working. With global_expiry and date_set on the type, its dates rule: the
// last card is inside its own period and still gets 3.
TEST_P(AccessRulesTest, ValidityPeriods) {
  const std::string type = "UPDATE card_type SET no_expiry_flg = 0";
  struct Case {
    const char* name;
    std::vector<std::string> seed;
    TAccessResult code;
  } cases[] = {
      {"within the period",
       {type, "UPDATE card SET start_dt = '2026-12-01 00:00:00', exp_iry = '2026-12-17 11:00:00'"}, 0},
      {"before the period, no previous one",
       {type, "UPDATE card SET start_dt = '2026-12-18 00:00:00', exp_iry = '2027-12-18 00:00:00'"}, 3},
      {"within the previous period",
       {type, "UPDATE card SET start_dt = '2026-12-18 00:00:00', exp_iry = '2027-12-18 00:00:00', "
              "prev_strt = '2025-12-01 00:00:00', prev_exp = '2026-12-31 00:00:00'"},
       0},
      {"between the periods",
       {type, "UPDATE card SET start_dt = '2026-12-18 00:00:00', exp_iry = '2027-12-18 00:00:00', "
              "prev_strt = '2025-12-01 00:00:00', prev_exp = '2026-12-10 00:00:00'"},
       3},
      {"type-wide period",
       {type, "UPDATE card_type SET global_expiry = 1, date_set = 1, start_dt = '2026-12-01 00:00:00', "
              "exp_iry = '2026-12-31 00:00:00'"},
       0},
      {"type-wide period over",
       {type, "UPDATE card_type SET global_expiry = 1, date_set = 1, start_dt = '2026-11-01 00:00:00', "
              "exp_iry = '2026-11-30 00:00:00'",
        "UPDATE card SET start_dt = '2026-12-01 00:00:00', exp_iry = '2026-12-31 00:00:00'"},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    ASSERT_TRUE(Fresh(&why)) << why;
    FSite->Seed(c.seed);
    EXPECT_EQ(Decide(), c.code);
  }
}

// With first_use_flg on and no period stored yet, the first grant stores one that runs for the
// type's days from the moment of use: 11:00 on 17 December plus 30 days is 11:00 on 16 January.
TEST_P(AccessRulesTest, FirstUseStartsThePeriodOnTheCard) {
  FSite->Exec("UPDATE card_type SET no_expiry_flg = 0, first_use_flg = 1, days = 30");
  EXPECT_EQ(Decide(), arAccepted);
  EXPECT_TRUE(FSite->TraceHas("UPDATE card set date_set=1, start_dt={ts '2026-12-17 11:00:00'}, "
                              "exp_iry={ts '2027-01-16 11:00:00'} WHERE number = 4711"));
  EXPECT_EQ(CardInt("date_set"), 1);
  EXPECT_EQ(DateTimeToMs(CardTime("start_dt")), DateTimeToMs(At(11, 0)));
  EXPECT_EQ(DateTimeToMs(CardTime("exp_iry")), DateTimeToMs(At(11, 0) + 30));
  // Later uses read the stored period.
  FSite->Clock().SetNow(At(11, 0) + 31);
  // At 31 days the card is one day past the stored end; had this use started a new period, it
  // would not be refused as expired.
  EXPECT_EQ(Decide(Card, ExitAddr), arExpired);
  EXPECT_FALSE(FSite->TraceHas("date_set"));
}

// With global_expiry the period is stored on the type, so the first card used starts it for the
// other cards of that type too; the card's own date_set stays 0.
TEST_P(AccessRulesTest, FirstUseWithGlobalExpiryStartsThePeriodOnTheType) {
  FSite->Exec("UPDATE card_type SET no_expiry_flg = 0, first_use_flg = 1, days = 10, global_expiry = 1");
  EXPECT_EQ(Decide(), arAccepted);
  EXPECT_TRUE(FSite->TraceHas("UPDATE card_type set date_set=1, start_dt={ts '2026-12-17 11:00:00'}, "
                              "exp_iry={ts '2026-12-27 11:00:00'} WHERE id = 1"));
  EXPECT_EQ(FSite->Int("SELECT * FROM card_type", "date_set"), 1);
  EXPECT_EQ(DateTimeToMs(FSite->Time("SELECT * FROM card_type", "exp_iry")), DateTimeToMs(At(11, 0) + 10));
  EXPECT_EQ(CardInt("date_set"), 0);
}

// The new start is stored although the card is refused, so at 11:01 the same card is past it. The
// refused try costs no use: debit_left goes from 5 to 4 only with the second one. The reset date
// still lies ahead, so the count is not refilled to 10.
TEST_P(AccessRulesTest, FirstUseOfAMonthlyDebitTypeIsRefusedOnce) {
  FSite->Seed({"UPDATE card_type SET no_expiry_flg = 0, first_use_flg = 1, days = 30, debit_reset_flag = 1, "
               "uses = 10",
               "UPDATE card SET debit_left = 5, debit_reset_date = '2026-12-31 23:59:59'"});
  EXPECT_EQ(Decide(), arExpired);  // the decision time is not after the new start
  EXPECT_EQ(CardInt("date_set"), 1);
  FSite->Clock().SetNow(At(11, 1));
  EXPECT_EQ(Decide(Card, ExitAddr), arAccepted);
  EXPECT_EQ(CardInt("debit_left"), 4);
}

// One use buys ten minutes counted from debit_date, the tenth included; a free re-use changes
// neither count nor date. The steps build on each other, so their order matters: 11:25 passes with
// 0 left because the use at 11:20 opened a window, and by 11:40 that window is over.
TEST_P(AccessRulesTest, DebitWithAFreeReuseWindow) {
  // Passback is ignored because the steps repeat the same device, which would otherwise be refused
  // for that reason.
  FSite->Seed({"UPDATE card_type SET debit_flg = 1, debit_time_limit_flg = 1, debit_time_limit = 10, "
               "ignore_passback = 1",
               "UPDATE card SET debit_left = 2, start_dt = '2026-01-01 00:00:00'"});
  struct Step {
    TDateTime now;
    TAccessResult code;
    int left;
    TDateTime debitDate;
  } steps[] = {
      {At(11, 0), 0, 1, At(11, 0)},   // a use consumed; the window starts
      {At(11, 5), 0, 1, At(11, 0)},   // free re-use, the window does not move
      {At(11, 10), 0, 1, At(11, 0)},  // still inside at its last minute
      {At(11, 20), 0, 0, At(11, 20)}, // the last use
      {At(11, 25), 0, 0, At(11, 20)}, // no uses left but inside the window
      {At(11, 40), 3, 0, At(11, 20)}, // nothing left
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(FormatDateTime("hh:nn", s.now));
    EXPECT_EQ(DecideAt(s.now), s.code);
    EXPECT_EQ(CardInt("debit_left"), s.left);
    EXPECT_EQ(DateTimeToMs(CardTime("debit_date")), DateTimeToMs(s.debitDate));
  }
}

// With the switch on, a start_dt already passed refuses the card, while a future or missing one
// lets it through and takes a use. With it off the test is reversed: start_dt must have passed, or
// failing that prev_strt, and in the latter case the count stays at 3.
TEST_P(AccessRulesTest, DebitExpirySwitch) {
  struct Case {
    const char* name;
    const char* start;
    const char* prevStart;
    bool debitExpiry;
    TAccessResult code;
    int leftAfter;
  } cases[] = {
      {"switch on, before start", "'2027-01-01 00:00:00'", "NULL", true, 0, 2},
      {"switch on, after start", "'2026-01-01 00:00:00'", "NULL", true, 3, 3},
      {"switch on, no start", "NULL", "NULL", true, 0, 2},
      {"switch off, after start", "'2026-01-01 00:00:00'", "NULL", false, 0, 2},
      {"switch off, before start and previous start", "'2027-01-01 00:00:00'", "'2026-12-18 00:00:00'", false, 3,
       3},
      // Let through on the previous period's start, but not debited.
      {"switch off, after previous start", "'2027-01-01 00:00:00'", "'2026-01-01 00:00:00'", false, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    ASSERT_TRUE(Fresh(&why)) << why;
    FSite->Seed({"UPDATE card_type SET debit_flg = 1", std::string("UPDATE card SET debit_left = 3, start_dt = ") +
                                                           c.start + ", prev_strt = " + c.prevStart});
    EXPECT_EQ(Decide(Card, EntryAddr, false, "0000", c.debitExpiry), c.code);
    EXPECT_EQ(CardInt("debit_left"), c.leftAfter);
  }
}

// The stored reset date, 31 January, has passed by 10 February, so the count is refilled to 20
// before this use takes one: 19 remain, though the card had 0. The new reset date is the last
// second of February, on the 29th in 2024. The use on 11 February falls before it and counts on to
// 18.
TEST_P(AccessRulesTest, MonthlyRefillAtTheEndOfFebruaryInALeapYear) {
  FSite->Seed({"UPDATE card_type SET debit_reset_flag = 1, uses = 20",
               "UPDATE card SET debit_left = 0, start_dt = '2024-01-01 00:00:00', "
               "debit_reset_date = '2024-01-31 23:59:59'"});
  EXPECT_EQ(DecideAt(EncodeDate(2024, 2, 10) + EncodeTime(9, 30, 0, 0)), arAccepted);
  EXPECT_TRUE(FSite->TraceHas(
      "UPDATE card SET debit_left = 19, debit_reset_date = {ts '2024-02-29 23:59:59'} WHERE number = 4711.00"));
  EXPECT_EQ(CardInt("debit_left"), 19);
  EXPECT_EQ(DateTimeToMs(CardTime("debit_reset_date")),
            DateTimeToMs(EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 59, 0)));
  // Refilled: the next use counts down.
  EXPECT_EQ(DecideAt(EncodeDate(2024, 2, 11) + EncodeTime(9, 30, 0, 0), ExitAddr), arAccepted);
  EXPECT_EQ(CardInt("debit_left"), 18);
}

// Each test above runs once per database listed; without this the TEST_P bodies would get no
// parameter and none would run.
INSTANTIATE_TEST_SUITE_P(Sites, AccessRulesTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         BackendTestName);

}  // namespace
}  // namespace halvex::test
