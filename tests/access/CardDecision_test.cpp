// The card decision on a real site database (SQLite and PostgreSQL): result
// codes, the statements sent and the rows left behind.
#include <gtest/gtest.h>

#include <clocale>

#include "access/CardDecision.h"
#include "access/ResultText.h"
#include "access/uCardCheck.h"
#include "common/Convert.h"
#include "AccessSite.h"

namespace halvex::test {
namespace {

constexpr double Card = 4711;
constexpr int Loop = 1;
// Reader addresses of the seeded devices.
constexpr int EntryAddr = 1;    // device 10, direction 1, debits
constexpr int ExitAddr = 2;     // device 11, direction 2, debits
constexpr int NeitherAddr = 3;  // device 12, direction 3
constexpr int PlainAddr = 4;    // device 13, no direction, special output

const TDateTime Day = EncodeDate(2026, 12, 17);  // a Thursday: day_5
TDateTime At(int h, int n, int s = 0, int ms = 0) { return Day + EncodeTime(h, n, s, ms); }

std::string Ts(TDateTime t) { return "'" + FormatDateTime("yyyy-mm-dd hh:nn:ss", t) + "'"; }

// A window of access level 1 at every seeded device. `days` holds "1" or
// "0" for day_1 .. day_9.
std::vector<std::string> Window(int id, const std::string& days, const char* start, const char* end) {
  std::string cols, vals;
  for (int i = 0; i < 9; ++i) {
    cols += ", day_" + std::to_string(i + 1);
    vals += std::string(", ") + days[static_cast<std::size_t>(i)];
  }
  return {"INSERT INTO a_l_range (id, access_level_id" + cols + ", start_time, end_time) VALUES (" +
              std::to_string(id) + ", 1" + vals + ", '" + start + "', '" + end + "')",
          "INSERT INTO a_l_range_device (a_l_range_id, device_id) VALUES (" + std::to_string(id) + ", 10), (" +
              std::to_string(id) + ", 11), (" + std::to_string(id) + ", 12), (" + std::to_string(id) + ", 13)"};
}

class CardDecisionTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string why;
    if (!Fresh(&why)) GTEST_SKIP() << why;
  }

  // A new site database with the base seed.
  bool Fresh(std::string* why) {
    FSite = std::make_unique<AccessSite>();
    if (!FSite->Open(GetParam(), why)) return false;
    FSite->Exec({
        "INSERT INTO settings (stup_pbrst, soft_pb, soft_group, soft_path) VALUES (30, 0, 0, 0)",
        "INSERT INTO device (id, loop_id, addr_ess, name, dir_ection, no_path, debit_flag, open_pulse, "
        "special_out) VALUES (10, 1, 1, 'Entry ''North''', 1, 0, 1, 7.9, 0), (11, 1, 2, 'Exit', 2, 0, 1, 5, 0), "
        "(12, 1, 3, 'Inner', 3, 0, 1, 5, 0), (13, 1, 4, 'Plain', 0, 0, 0, 3, 1)",
        "INSERT INTO card_type (id, access_level_id, no_expiry_flg) VALUES (1, 1, 1)",
        "INSERT INTO card (number, type_id, first_name, last_name, in_lot, in_gate, group_id, space_no, "
        "debit_left) VALUES (4711, 1, 'Ann', 'O''Neil\\x', 0, -1, 0, 7, 0)",
    });
    FSite->Exec(Window(1, "111111100", "00:00:00", "00:00:00"));
    return true;
  }

  // One live card (or memory record) at a reader of loop 1, now.
  TAccessResult Decide(double number = Card, int addr = EntryAddr, bool mem = false,
                       const std::string& record = "0000", bool debitExpiry = false) {
    FSite->ClearTrace();
    return ProcessCard(true, FSite->Log(), FSite->Odbc(), Loop, addr, number, FPulse, FSpecial, mem, record,
                       FDecisionTime, FFirstName, FDeviceName, debitExpiry, FSite->Clock());
  }
  TAccessResult DecideAt(TDateTime now, int addr = EntryAddr) {
    FSite->Clock().SetNow(now);
    return Decide(Card, addr);
  }
  int CardInt(const char* column) { return FSite->Int("SELECT * FROM card WHERE number = 4711", column); }
  TDateTime CardTime(const char* column) {
    return FSite->Time("SELECT * FROM card WHERE number = 4711", column);
  }
  int TransCount() { return FSite->Int("SELECT COUNT(*) AS n FROM trans", "n"); }

  std::unique_ptr<AccessSite> FSite;
  int FPulse = -99, FSpecial = -99;
  TDateTime FDecisionTime = 0;
  std::string FFirstName, FDeviceName;
};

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

  EXPECT_EQ(FPulse, 7);  // 7.9 truncated
  EXPECT_EQ(FSpecial, -1);
  EXPECT_EQ(FFirstName, "Ann");
  EXPECT_EQ(FDeviceName, "Entry 'North'");
  EXPECT_EQ(DateTimeToMs(FDecisionTime), DateTimeToMs(At(11, 0)));
  EXPECT_EQ(CardInt("in_lot"), 1);
  EXPECT_EQ(DateTimeToMs(CardTime("trans_dt")), DateTimeToMs(At(11, 0)));

  // The row as stored: backslash and quote kept once, on either back-end.
  const std::string row = "SELECT * FROM trans";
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
  EXPECT_EQ(FFirstName, "");
  EXPECT_NE(FSite->LogText().find("Card 815.5 not on file\r\n"), std::string::npos);
}

TEST_P(CardDecisionTest, MissingDeviceRowStillDecidesAndRecords) {
  ASSERT_EQ(Decide(Card, 9), arNoValidAccess);  // no window at device 0
  EXPECT_EQ(FPulse, 0);
  EXPECT_EQ(FSpecial, -1);
  EXPECT_EQ(FSite->Int("SELECT * FROM trans", "device_id"), 0);
  EXPECT_EQ(FSite->Text("SELECT * FROM trans", "device_name"), "");
}

TEST_P(CardDecisionTest, EveryResultCode) {
  const std::vector<std::string> passback = {
      "UPDATE card SET in_lot = 1, trans_dt = " + Ts(At(10, 50))};
  const std::vector<std::string> fullPool = {"INSERT INTO card_pool (id, max_inlot, cur_inlot) VALUES (1, 5, 5)",
                                             "UPDATE card SET group_id = 1"};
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
    FSite->Exec(c.seed);
    if (c.soft) FSite->Exec(std::string("UPDATE settings SET ") + c.soft + " = 1");
    EXPECT_EQ(Decide(c.number), c.code);
    EXPECT_EQ(TransCount(), 1);
    EXPECT_EQ(FSite->Int("SELECT * FROM trans", "error_code"), c.code);
    EXPECT_EQ(FSite->Text("SELECT * FROM trans", "error_desc"), AccessResultText(c.code));
    if (c.logLine) {
      EXPECT_NE(FSite->LogText().find(std::string(c.logLine) + "\r\n"), std::string::npos);
    }
    // A granted card is booked, a refused one is not.
    EXPECT_EQ(FSite->TraceHas("UPDATE card SET in_lot"), IsGranted(c.code));
    std::string why;
    ASSERT_TRUE(Fresh(&why)) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(Sites, CardDecisionTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace halvex::test
