#pragma once
// The site that the decision tests share: four devices of loop 1, one card
// type with a whole-day window on weekdays, card 4711, and the decision run
// with the site's clock and log.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AccessSite.h"
#include "access/CardDecision.h"
#include "access/uCardCheck.h"
#include "common/DateTime.h"

namespace halvex::test {

constexpr double Card = 4711;
constexpr int Loop = 1;
// Reader addresses of the seeded devices.
constexpr int EntryAddr = 1;    // device 10, direction 1, debits
constexpr int ExitAddr = 2;     // device 11, direction 2, debits
constexpr int NeitherAddr = 3;  // device 12, direction 3
constexpr int PlainAddr = 4;    // device 13, no direction, special output

inline const TDateTime Day = EncodeDate(2026, 12, 17);  // a Thursday: day_5
inline TDateTime At(int h, int n, int s = 0, int ms = 0) { return Day + EncodeTime(h, n, s, ms); }

inline std::string Ts(TDateTime t) { return "'" + FormatDateTime("yyyy-mm-dd hh:nn:ss", t) + "'"; }

// A window of access level 1 at every seeded device. `days` holds "1" or
// "0" for day_1 .. day_9.
inline std::vector<std::string> Window(int id, const std::string& days, const char* start, const char* end) {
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

class DecisionTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string why;
    if (!Fresh(&why)) HALVEX_NEED(why);
  }

  // A new site database with the base seed.
  bool Fresh(std::string* why) {
    FSite = std::make_unique<AccessSite>();
    if (!FSite->Open(GetParam(), why)) return false;
    FSite->Seed({
        "INSERT INTO settings (stup_pbrst, soft_pb, soft_group, soft_path) VALUES (30, 0, 0, 0)",
        "INSERT INTO device (id, loop_id, addr_ess, name, dir_ection, no_path, debit_flag, open_pulse, "
        "special_out) VALUES (10, 1, 1, 'Entry ''North''', 1, 0, 1, 7.9, 0), (11, 1, 2, 'Exit', 2, 0, 1, 5, 0), "
        "(12, 1, 3, 'Inner', 3, 0, 1, 5, 0), (13, 1, 4, 'Plain', 0, 0, 0, 3, 1)",
        "INSERT INTO card_type (id, access_level_id, no_expiry_flg) VALUES (1, 1, 1)",
        "INSERT INTO card (number, type_id, first_name, last_name, in_lot, in_gate, group_id, space_no, "
        "debit_left) VALUES (4711, 1, 'Ann', 'O''Neil\\x', 0, -1, 0, 7, 0)",
    });
    FSite->Seed(Window(1, "111111100", "00:00:00", "00:00:00"));
    return true;
  }

  // One live card (or memory record) at a reader of loop 1, now.
  TAccessResult Decide(double number = Card, int addr = EntryAddr, bool mem = false,
                       const std::string& record = "0000", bool debitExpiry = false) {
    FSite->ClearTrace();
    return ProcessCard({FSite->Log(), FSite->Odbc(), FSite->Clock(), true},
                       {Loop, addr, TCardNumber(number), mem, record, debitExpiry}, FOut);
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
  // Outputs a decision never gives, so that a test sees which ones it set.
  static TCardOutputs Unset() {
    TCardOutputs out;
    out.OpenPulse = -99;
    out.SpecialOutput = -99;
    return out;
  }
  TCardOutputs FOut = Unset();
};

inline std::string BackendTestName(const ::testing::TestParamInfo<Backend>& info) {
  return BackendName(info.param);
}

}  // namespace halvex::test
