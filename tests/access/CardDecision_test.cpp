// The card decision on a real site database (SQLite and PostgreSQL): result
// codes, the statements sent and the rows left behind.
#include <gtest/gtest.h>

#include <clocale>
#include <limits>

#include "access/CardDecision.h"
#include "access/ResultText.h"
#include "access/uCardCheck.h"
#include "common/Convert.h"
#include "DecisionFixture.h"

namespace halvex::test {
namespace {

// The tests seed a site, let Decide run on the traced connection, and then check the returned
// code, the statements in FSite->Trace() and the rows left behind. Seeds and read-backs go through
// the site's other connection, so they never appear in the trace.
class CardDecisionTest : public DecisionTest {};

// The whole list is compared, so an extra, missing or moved statement fails the test. Everything
// needed for the decision is read first, then the card is updated, and the trans row comes last.
// The column day_5 follows from the date: 17 December 2026 is a Thursday, day index 5.
TEST_P(CardDecisionTest, GrantedCardSendsTheseStatementsInOrder) {
  ASSERT_EQ(Decide(), arAccepted);
  const std::vector<std::string> expected = {
      "SELECT * FROM device WHERE loop_id = 1 and addr_ess = 1",
      "SELECT * FROM settings",
      "SELECT * FROM card WHERE number = 4711.00",
      "SELECT * FROM card_type WHERE id = 1",
      "SELECT tab_num FROM holiday WHERE holi_day = '2026-12-17'",
      "SELECT id, day_5, start_time, end_time FROM a_l_range WHERE access_level_id = 1",
      "SELECT * FROM a_l_range_device WHERE a_l_range_id = 1 and device_id = 10",
      "UPDATE card SET in_lot = 1 WHERE number = 4711.00",
      "UPDATE card set debit_date={ts '2026-12-17 11:00:00'} WHERE number = 4711.00",
      "UPDATE card set trans_dt={ts '2026-12-17 11:00:00'} WHERE number = 4711.00",
      "INSERT INTO trans (card_no, dat_e, device_id, error_code, error_desc, cardno, device_name, first_name, "
      "last_name, mem_flag) Values (4711, {ts '2026-12-17 11:00:00'}, 10, 0, 'Accepted', 4711, "
      "'Entry ''North''', 'Ann', 'O''Neil\\x', 0)",
  };
  EXPECT_EQ(FSite->Trace(), expected);

  EXPECT_EQ(FOut.OpenPulse, 7);  // 7.9 truncated
  // The value -1 means that no special output is handed back; the device at PlainAddr in a later
  // test gives 7.
  EXPECT_EQ(FOut.SpecialOutput, -1);
  EXPECT_EQ(FOut.FirstName, "Ann");
  EXPECT_EQ(FOut.DeviceName, "Entry 'North'");
  // Times are compared in milliseconds, since a day count kept in a double need not come back from
  // text or a database column bit for bit.
  EXPECT_EQ(DateTimeToMs(FOut.DecisionTime), DateTimeToMs(At(11, 0)));
  EXPECT_EQ(CardInt("in_lot"), 1);
  EXPECT_EQ(DateTimeToMs(CardTime("trans_dt")), DateTimeToMs(At(11, 0)));

  // The row as stored: backslash and quote kept once, on either back-end.
  const std::string row = "SELECT * FROM trans";
  // Read over the site's own connection, not the one the decision used, so this also shows that
  // the row is visible to another session.
  EXPECT_EQ(FSite->Float(row, "card_no"), 4711);
  EXPECT_EQ(FSite->Float(row, "cardno"), 4711);
  EXPECT_EQ(DateTimeToMs(FSite->Time(row, "dat_e")), DateTimeToMs(At(11, 0)));
  EXPECT_EQ(FSite->Int(row, "device_id"), 10);
  EXPECT_EQ(FSite->Int(row, "error_code"), 0);
  EXPECT_EQ(FSite->Text(row, "error_desc"), "Accepted");
  EXPECT_EQ(FSite->Text(row, "device_name"), "Entry 'North'");
  EXPECT_EQ(FSite->Text(row, "first_name"), "Ann");
  EXPECT_EQ(FSite->Text(row, "last_name"), "O'Neil\\x");
  EXPECT_EQ(FSite->Int(row, "mem_flag"), 0);
}

// One card goes in and out again with debit, pool and pathway all switched on. Debit_left goes 3,
// 2, 1, in_lot goes 2, 1, 2, in_gate goes 11, 10, 11, and the pool count goes 2, 3, 2. Each
// passage costs one debit, the exit included.
TEST_P(CardDecisionTest, DebitPoolAndPathwayCardBookedInAndOut) {
  // The card starts as outside: in_lot 2, last seen at gate 11 at 10:50. The legs 11 to 10 and 10
  // to 11 both exist, so each passage finds its own row with a limit of 15 minutes.
  FSite->Seed({"UPDATE card_type SET debit_flg = 1, pathway_id = 1",
               "INSERT INTO card_pool (id, max_inlot, cur_inlot) VALUES (1, 5, 2)",
               "INSERT INTO pathway_ft (pathway_id, from_device, to_device, time_limit) VALUES (1, 11, 10, 15), "
               "(1, 10, 11, 15)",
               "UPDATE card SET debit_left = 3, start_dt = '2026-01-01 00:00:00', group_id = 1, in_lot = 2, "
               "in_gate = 11, trans_dt = " + Ts(At(10, 50))});
  const std::string trans =
      "INSERT INTO trans (card_no, dat_e, device_id, error_code, error_desc, cardno, device_name, first_name, "
      "last_name, mem_flag) Values (4711, ";
  // The steps share one site. The second starts from the rows the first one booked, so their order
  // matters and a failure in the entry can show up again in the exit.
  struct Step {
    TDateTime now;
    int addr;
    std::vector<std::string> sqls;
    int left, inLot, inGate, inside;
  } steps[] = {
      {At(11, 0), EntryAddr,
       {"SELECT * FROM device WHERE loop_id = 1 and addr_ess = 1", "SELECT * FROM settings",
        "SELECT * FROM card WHERE number = 4711.00", "SELECT * FROM card_type WHERE id = 1",
        "SELECT tab_num FROM holiday WHERE holi_day = '2026-12-17'",
        "SELECT id, day_5, start_time, end_time FROM a_l_range WHERE access_level_id = 1",
        "SELECT * FROM a_l_range_device WHERE a_l_range_id = 1 and device_id = 10",
        "SELECT * FROM card_pool WHERE id = 1",
        "SELECT * FROM pathway_ft WHERE pathway_id=1 and from_device=11 and to_device=10",
        "UPDATE card SET debit_left = 2 WHERE number = 4711.00",
        "UPDATE card SET in_lot = 1 WHERE number = 4711.00",
        "UPDATE card set debit_date={ts '2026-12-17 11:00:00'} WHERE number = 4711.00",
        "UPDATE card set trans_dt={ts '2026-12-17 11:00:00'} WHERE number = 4711.00",
        "SELECT * FROM pathway_ft WHERE pathway_id=1 and from_device=10",
        "UPDATE card SET in_gate=10 WHERE number=4711",
        "SELECT * FROM card_pool WHERE id = 1",
        "UPDATE card_pool SET cur_inlot = cur_inlot + 1 WHERE id = 1",
        trans + "{ts '2026-12-17 11:00:00'}, 10, 0, 'Accepted', 4711, 'Entry ''North''', 'Ann', 'O''Neil\\x', 0)"},
       2, 1, 10, 3},
      // On the way out the pool is not tested, only counted down.
      {At(11, 5), ExitAddr,
       {"SELECT * FROM device WHERE loop_id = 1 and addr_ess = 2", "SELECT * FROM settings",
        "SELECT * FROM card WHERE number = 4711.00", "SELECT * FROM card_type WHERE id = 1",
        "SELECT tab_num FROM holiday WHERE holi_day = '2026-12-17'",
        "SELECT id, day_5, start_time, end_time FROM a_l_range WHERE access_level_id = 1",
        "SELECT * FROM a_l_range_device WHERE a_l_range_id = 1 and device_id = 11",
        "SELECT * FROM pathway_ft WHERE pathway_id=1 and from_device=10 and to_device=11",
        "UPDATE card SET debit_left = 1 WHERE number = 4711.00",
        "UPDATE card SET in_lot = 2 WHERE number = 4711.00",
        "UPDATE card set debit_date={ts '2026-12-17 11:05:00'} WHERE number = 4711.00",
        "UPDATE card set trans_dt={ts '2026-12-17 11:05:00'} WHERE number = 4711.00",
        "SELECT * FROM pathway_ft WHERE pathway_id=1 and from_device=11",
        "UPDATE card SET in_gate=11 WHERE number=4711",
        "SELECT * FROM card_pool WHERE id = 1",
        "UPDATE card_pool SET cur_inlot = cur_inlot - 1 WHERE id = 1",
        trans + "{ts '2026-12-17 11:05:00'}, 11, 0, 'Accepted', 4711, 'Exit', 'Ann', 'O''Neil\\x', 0)"},
       1, 2, 11, 2},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(FormatDateTime("hh:nn", s.now));
    EXPECT_EQ(DecideAt(s.now, s.addr), arAccepted);
    // This equality needs a trace that starts empty for each decision; otherwise the exit's list
    // would begin with the entry's statements.
    EXPECT_EQ(FSite->Trace(), s.sqls);
    EXPECT_EQ(CardInt("debit_left"), s.left);
    EXPECT_EQ(CardInt("in_lot"), s.inLot);
    EXPECT_EQ(CardInt("in_gate"), s.inGate);
    EXPECT_EQ(FSite->Int("SELECT * FROM card_pool", "cur_inlot"), s.inside);
  }
  // The log grows over both steps, so one read at the end finds the lines of each.
  const std::string log = FSite->LogText();
  EXPECT_NE(log.find("Card#: 4711 - pathway_id ( > 0) 1  /  in_gate (<> -1) 11  /  no_path (<> 0) 0\r\n"),
            std::string::npos);
  // Minutes are counted from the card's previous trans_dt: 10:50 to 11:00 gives 10. The exit gives
  // 5, because the entry has just stored 11:00.
  EXPECT_NE(log.find("Pathway Time OK - Minutes: 10, Limit: 15\r\n"), std::string::npos);
  EXPECT_NE(log.find("Pathway Time OK - Minutes: 5, Limit: 15\r\n"), std::string::npos);
}

// An unknown number ends the reads at the card lookup: no type, holiday or window is asked for and
// no card row is updated, but the attempt still gets its trans row with empty names. The number is
// written in two forms, 815.50 in the lookup and 815.5 in the INSERT.
TEST_P(CardDecisionTest, CardNotOnFileIsLookedUpAndRecordedOnly) {
  ASSERT_EQ(Decide(815.5), arNotOnFile);
  const std::vector<std::string> expected = {
      "SELECT * FROM device WHERE loop_id = 1 and addr_ess = 1",
      "SELECT * FROM settings",
      "SELECT * FROM card WHERE number = 815.50",
      "INSERT INTO trans (card_no, dat_e, device_id, error_code, error_desc, cardno, device_name, first_name, "
      "last_name, mem_flag) Values (815.5, {ts '2026-12-17 11:00:00'}, 10, 1, 'Not On File', 815.5, "
      "'Entry ''North''', '', '', 0)",
  };
  EXPECT_EQ(FSite->Trace(), expected);
  EXPECT_EQ(FOut.FirstName, "");
  EXPECT_NE(FSite->LogText().find("Card 815.5 not on file\r\n"), std::string::npos);
}

// Address 9 has no device row, so the id reads as 0 and the name as empty. The check goes on with
// that id, finds no window for it and records the refusal under device 0.
TEST_P(CardDecisionTest, MissingDeviceRowStillDecidesAndRecords) {
  ASSERT_EQ(Decide(Card, 9), arNoValidAccess);  // no window at device 0
  EXPECT_EQ(FOut.OpenPulse, 0);
  EXPECT_EQ(FOut.SpecialOutput, -1);
  EXPECT_EQ(FSite->Int("SELECT * FROM trans", "device_id"), 0);
  EXPECT_EQ(FSite->Text("SELECT * FROM trans", "device_name"), "");
}

// The three soft cases reuse the seed of their hard partners and differ only in one settings
// column, so the change from 4, 5, 6 to 12, 13, 14 comes from that switch alone.
TEST_P(CardDecisionTest, EveryResultCode) {
  // The card is already in (in_lot 1) since 10:50 and asks to enter again at 11:00.
  const std::vector<std::string> passback = {
      "UPDATE card SET in_lot = 1, trans_dt = " + Ts(At(10, 50))};
  // Five of five places are taken, so one more entry would go over the maximum.
  const std::vector<std::string> fullPool = {"INSERT INTO card_pool (id, max_inlot, cur_inlot) VALUES (1, 5, 5)",
                                             "UPDATE card SET group_id = 1"};
  // The type asks for pathway 1 and the card stands at gate 11, but no leg from 11 to device 10 is
  // seeded.
  const std::vector<std::string> noPath = {"UPDATE card_type SET pathway_id = 1", "UPDATE card SET in_gate = 11"};
  struct Case {
    const char* name;
    std::vector<std::string> seed;
    const char* soft;  // settings column switched on, or null
    double number;
    TAccessResult code;
    const char* logLine;
  } cases[] = {
      {"accepted", {}, nullptr, Card, 0, nullptr},
      {"not on file", {}, nullptr, 99, 1, "Card 99 not on file"},
      {"type missing", {"UPDATE card SET type_id = 77"}, nullptr, Card, 2,
       "Type id 77 is not on file for card 4711"},
      {"no window", {"DELETE FROM a_l_range_device"}, nullptr, Card, 2,
       "Access level id 1 access failure for card 4711"},
      {"expired",
       {"UPDATE card_type SET no_expiry_flg = 0",
        "UPDATE card SET start_dt = '2026-01-01 00:00:00', exp_iry = '2026-12-01 00:00:00'"},
       nullptr, Card, 3, "Card 4711 is inactive"},
      {"passback", passback, nullptr, Card, 4, "Card 4711 passback error"},
      {"pool", fullPool, nullptr, Card, 5, "Card 4711 is over group maximum"},
      {"path", noPath, nullptr, Card, 6, "Card 4711 has a pathway error"},
      {"soft passback", passback, "soft_pb", Card, 12, "Card 4711 passback error"},
      {"soft pool", fullPool, "soft_group", Card, 13, "Card 4711 is over group maximum"},
      {"soft path", noPath, "soft_path", Card, 14, "Card 4711 has a pathway error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FSite->Seed(c.seed);
    if (c.soft) FSite->Exec(std::string("UPDATE settings SET ") + c.soft + " = 1");
    EXPECT_EQ(Decide(c.number), c.code);
    EXPECT_EQ(TransCount(), 1);
    // The stored row must agree with the returned code, in number and in text, for refusals as
    // well as grants.
    EXPECT_EQ(FSite->Int("SELECT * FROM trans", "error_code"), c.code);
    EXPECT_EQ(FSite->Text("SELECT * FROM trans", "error_desc"), AccessResultText(c.code));
    if (c.logLine) {
      EXPECT_NE(FSite->LogText().find(std::string(c.logLine) + "\r\n"), std::string::npos);
    }
    // A granted card is booked, a refused one is not.
    EXPECT_EQ(FSite->TraceHas("UPDATE card SET in_lot"), IsGranted(c.code));
    std::string why;
    // Each case changes settings or card rows, so the next one needs a new site; without it a soft
    // switch or a full pool would carry over. ASSERT stops the loop when none can be had.
    ASSERT_TRUE(Fresh(&why)) << why;
  }
}

// The pool test comes before pathway and passback, and a soft refusal there ends the check instead
// of letting it continue. Only soft_group is switched on, so a later test that did run would
// refuse with a hard 6 or 4 instead of the expected 13.
TEST_P(CardDecisionTest, SoftPoolRefusalEndsTheCheckBeforePathwayAndPassback) {
  FSite->Seed({"UPDATE settings SET soft_group = 1",
               "INSERT INTO card_pool (id, max_inlot, cur_inlot) VALUES (1, 5, 5)",
               // Passback would refuse (again an entry after 10 minutes), pathway too (no leg from 11).
               "UPDATE card SET group_id = 1, in_lot = 1, in_gate = 11, trans_dt = " + Ts(At(10, 50)),
               "UPDATE card_type SET pathway_id = 1"});
  EXPECT_EQ(Decide(), arGroupMax + arSoft);
  // The column to_device appears only in the query that tests a leg. Booking asks for from_device
  // alone, so a search for that name would prove nothing.
  EXPECT_FALSE(FSite->TraceHas("to_device"));  // the pathway test did not run
  const std::string log = FSite->LogText();
  EXPECT_NE(log.find("Card 4711 is over group maximum\r\n"), std::string::npos);
  EXPECT_EQ(log.find("passback error"), std::string::npos);
  // Let through and booked like a grant, but the pool is not counted.
  EXPECT_EQ(DateTimeToMs(CardTime("trans_dt")), DateTimeToMs(At(11, 0)));
  EXPECT_EQ(CardInt("in_gate"), -1);  // no leg of pathway 1 starts at device 10
  EXPECT_EQ(FSite->Int("SELECT * FROM card_pool", "cur_inlot"), 5);
  EXPECT_EQ(FSite->Text("SELECT * FROM trans", "error_desc"), "Group Max. Exceeded");
}

// A soft passback is counted in the pool, from 2 to 3, where a soft pool refusal leaves the count
// alone.
TEST_P(CardDecisionTest, SoftPassbackIsBookedLikeAGrant) {
  FSite->Seed({"UPDATE settings SET soft_pb = 1", "UPDATE card SET in_lot = 1, trans_dt = " + Ts(At(10, 50)),
               "INSERT INTO card_pool (id, max_inlot, cur_inlot) VALUES (1, 5, 2)", "UPDATE card SET group_id = 1"});
  EXPECT_EQ(Decide(), arPassback + arSoft);
  EXPECT_EQ(DateTimeToMs(CardTime("trans_dt")), DateTimeToMs(At(11, 0)));
  EXPECT_EQ(FSite->Int("SELECT * FROM card_pool", "cur_inlot"), 3);
  EXPECT_EQ(FSite->Text("SELECT * FROM trans", "error_desc"), "Passback Error");
}

// Only an entry is tested against the maximum and counted up. An exit counts down even when the
// pool is full, 5 to 4, but not below zero, and a device with neither direction does not touch the
// count, so a full pool does not stop it.
TEST_P(CardDecisionTest, PoolCountsOnEntryAndExit) {
  struct Case {
    const char* name;
    int addr, max, cur;
    TAccessResult code;
    int after;
  } cases[] = {
      {"entry", EntryAddr, 5, 2, arAccepted, 3},
      {"exit", ExitAddr, 5, 2, arAccepted, 1},
      {"exit at zero stays", ExitAddr, 5, 0, arAccepted, 0},
      {"entry into a full pool", EntryAddr, 5, 5, arGroupMax, 5},
      {"exit from a full pool", ExitAddr, 5, 5, arAccepted, 4},
      {"neither direction", NeitherAddr, 5, 5, arAccepted, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    // Every row starts from a new site, because the INSERT below uses pool id 1 each time and the
    // counts must not carry over.
    ASSERT_TRUE(Fresh(&why)) << why;
    FSite->Seed({"INSERT INTO card_pool (id, max_inlot, cur_inlot) VALUES (1, " + std::to_string(c.max) + ", " +
                     std::to_string(c.cur) + ")",
                 "UPDATE card SET group_id = 1"});
    EXPECT_EQ(Decide(Card, c.addr), c.code);
    EXPECT_EQ(FSite->Int("SELECT * FROM card_pool", "cur_inlot"), c.after);
  }
}

TEST_P(CardDecisionTest, DeviceWithoutDirectionOfTravel) {
  // Direction 3: nothing debited, in_lot stays, trans_dt written; debit_date
  // too, except for a plain debit type.
  FSite->Seed({"UPDATE card_type SET debit_flg = 1", "UPDATE card SET debit_left = 4, in_lot = 2"});
  EXPECT_EQ(Decide(Card, NeitherAddr), arAccepted);
  EXPECT_EQ(CardInt("debit_left"), 4);
  EXPECT_EQ(CardInt("in_lot"), 2);
  EXPECT_EQ(DateTimeToMs(CardTime("trans_dt")), DateTimeToMs(At(11, 0)));
  // The plain debit type leaves debit_date alone at this device; the reset type set up next does
  // write it.
  EXPECT_FALSE(FSite->TraceHas("debit_date"));

  FSite->Exec("UPDATE card_type SET debit_flg = 0, debit_reset_flag = 1");
  // The clock moves on so that a debit_date of 11:05 can only come from the second decision.
  FSite->Clock().SetNow(At(11, 5));
  EXPECT_EQ(Decide(Card, NeitherAddr), arAccepted);
  EXPECT_EQ(DateTimeToMs(CardTime("debit_date")), DateTimeToMs(At(11, 5)));
  EXPECT_EQ(CardInt("debit_left"), 4);

  // Direction 0 sets in_lot to 0 and hands back the special output.
  EXPECT_EQ(Decide(Card, PlainAddr), arAccepted);
  // The card still had in_lot 2 from the seed, so the 0 shows that direction 0 overwrites the
  // state, whereas direction 3 kept it.
  EXPECT_EQ(CardInt("in_lot"), 0);
  EXPECT_EQ(FOut.SpecialOutput, 7);
  EXPECT_EQ(FOut.OpenPulse, 3);
}

// The clock stands at 11:00 while the record says 10:30. The record's time is the one that reaches
// the result, the trans row and the card, and mem_flag 1 marks the row as coming from memory.
TEST_P(CardDecisionTest, MemoryRecordsCarryTheirOwnTime) {
  // The decision time comes from the record and is stored as such.
  EXPECT_EQ(Decide(Card, EntryAddr, true, "2612171030"), arAccepted);
  EXPECT_EQ(DateTimeToMs(FOut.DecisionTime), DateTimeToMs(At(10, 30)));
  EXPECT_EQ(DateTimeToMs(FSite->Time("SELECT * FROM trans", "dat_e")), DateTimeToMs(At(10, 30)));
  EXPECT_EQ(FSite->Int("SELECT * FROM trans", "mem_flag"), 1);
  EXPECT_EQ(DateTimeToMs(CardTime("trans_dt")), DateTimeToMs(At(10, 30)));

  // Handled just after midnight, a record of 12:30 "today" is yesterday's.
  FSite->Exec("DELETE FROM trans");
  FSite->Clock().SetNow(At(0, 2));
  // At 00:02 on the 17th a record of 12:30 on the 17th lies over twelve hours ahead, far past the
  // 5 minutes allowed, so it moves to the 16th. The earlier trans row was deleted first so that
  // the read-back finds this one.
  EXPECT_EQ(Decide(Card, ExitAddr, true, "2612171230"), arAccepted);
  EXPECT_EQ(DateTimeToMs(FSite->Time("SELECT * FROM trans", "dat_e")), DateTimeToMs(At(12, 30) - 1));
}

TEST_P(CardDecisionTest, MemoryRecordAtTheEndOfItsWindow) {
  // The seeded windows have to go first, or one of them could still admit the card at 17:03.
  FSite->Seed({"DELETE FROM a_l_range_device", "DELETE FROM a_l_range"});
  FSite->Seed(Window(2, "111111100", "08:00:00", "17:00:00"));
  FSite->Clock().SetNow(At(17, 3));
  // The window is tested against the record's 17:00, not the clock's 17:03, and its end is
  // inclusive.
  EXPECT_EQ(Decide(Card, EntryAddr, true, "2612171700"), arAccepted);
  EXPECT_EQ(Decide(Card, ExitAddr), arNoValidAccess);  // a live card at 17:03 is too late
}

// The record is parsed before the database is used, so a bad date leaves neither a statement nor a
// trans row. The three records have month 13, day 00 and 29 February in 2026, which is no leap
// year.
TEST_P(CardDecisionTest, InvalidMemoryDateRaisesBeforeAnyStatement) {
  for (const char* record : {"2613171230", "2612001230", "2602291230"}) {
    EXPECT_THROW(Decide(Card, EntryAddr, true, record), EConvertError) << record;
    EXPECT_TRUE(FSite->Trace().empty()) << record;
  }
  EXPECT_EQ(TransCount(), 0);
}

// NaN and infinity have no decimal text that could stand in a WHERE clause. They are looked up and
// recorded as 0, which is not on file here.
TEST_P(CardDecisionTest, NumberThatIsNoFiniteDecimalReadsAsZero) {
  for (double n : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(Decide(n), arNotOnFile);
    EXPECT_TRUE(FSite->TraceHas("SELECT * FROM card WHERE number = 0.00"));
  }
  EXPECT_EQ(FSite->Float("SELECT * FROM trans", "card_no"), 0);
}

TEST_P(CardDecisionTest, CommaDecimalLocaleStillSendsPoints) {
  // The name is copied into a string because a later setlocale call may overwrite the buffer it
  // points to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) HALVEX_NEED("locale de_DE.UTF-8 is not installed");
  const TAccessResult code = Decide();
  // The locale is global to the process, so it is put back before the checks and does not affect
  // them or later tests. Under the German locale, printf-style output would write 4711,00, and the
  // comma would break the SQL.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(code, arAccepted);
  EXPECT_TRUE(FSite->TraceHas("SELECT * FROM card WHERE number = 4711.00"));
  EXPECT_TRUE(FSite->TraceHas("UPDATE card SET in_lot = 1 WHERE number = 4711.00"));
  EXPECT_EQ(FOut.OpenPulse, 7);
  EXPECT_EQ(FSite->Float("SELECT * FROM trans", "card_no"), 4711);
}

// Cases only SQLite can give: a number column whose text has an exponent.
class CardDecisionOnSqliteTest : public CardDecisionTest {};

TEST_P(CardDecisionOnSqliteTest, CardRowTextThatIsNoPlainNumberIsNeverAppended) {
  // SQLite keeps a huge card number as a floating value whose text has an
  // exponent; such a text must not become part of a statement.
  FSite->Seed({"INSERT INTO card (number, type_id, in_gate) VALUES (100000000000000000000, 1, -1)",
               "UPDATE card_type SET no_expiry_flg = 0, first_use_flg = 1, days = 5, pathway_id = 1"});
  // The text is read back rather than written out here, because its exact form is SQLite's choice.
  // The limit 1e19 selects the huge card and leaves out 4711.
  const std::string text = FSite->Text("SELECT * FROM card WHERE number > 1e19", "number");
  // If SQLite gave plain digits, the test below would prove nothing, so this condition is checked
  // first.
  ASSERT_FALSE(IsPlainNumberText(text)) << text;
  // The card is still granted; only the two updates that would append the row's own number text
  // are left out, and each leaves a log line instead.
  EXPECT_EQ(Decide(1e20), arAccepted);
  for (const auto& sql : FSite->Trace()) EXPECT_EQ(sql.find(text), std::string::npos) << sql;
  EXPECT_FALSE(FSite->TraceHas("date_set"));
  EXPECT_FALSE(FSite->TraceHas("in_gate"));
  const std::string log = FSite->LogText();
  EXPECT_NE(log.find("Card number '" + text + "' is not a plain number, first use not stored\r\n"), std::string::npos);
  EXPECT_NE(log.find("Card number '" + text + "' is not a plain number, in_gate not stored\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sites, CardDecisionTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         BackendTestName);
// A TEST_P belongs to the suite it names, so only the exponent test runs here. Deriving from
// CardDecisionTest brings in its helpers, not its tests.
INSTANTIATE_TEST_SUITE_P(Sites, CardDecisionOnSqliteTest, ::testing::Values(Backend::Sqlite),
                         BackendTestName);

}  // namespace
}  // namespace halvex::test
