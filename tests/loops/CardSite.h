#pragma once
// The site the card-lane, ticket and handler tests share, on the loop
// fixture: loop 5 with a card reader at 4 (device 41, pulse 5, message 2,
// lot 1), a lift reader with a special output at 6 (device 46), a barcode
// exit at 7 (device 47, pulse 2.9) and a ticket spitter at 8 (device 48);
// messages 1 to 3; card type 1 with a whole-day window at every device and
// type 2 with none; card 4711 (Ann) and the lift cards 7000 + space; spots
// on floors 0 to 5. Every passage at 4, 6, 7 and 8 adds to lot 1.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "loops/uLoop.h"
#include "support/LoopSite.h"

namespace halvex::test {

class CardSite : public LoopSite {
 protected:
  static inline const TDateTime Day = EncodeDate(2026, 12, 17);  // a Thursday
  static TDateTime At(int h, int n, int s = 0) { return Day + EncodeTime(h, n, s, 0); }

  void SeedCards() {
    AddLoop(5);
    Db->Seed(
        "INSERT INTO settings (stup_pbrst, soft_pb, soft_group, soft_path) VALUES (30, 0, 0, 0);"
        "INSERT INTO messages (id, idle, gateup, accepted, not_on_file, access, inac_tive, passback, max_group, "
        "not_on_path) VALUES (1, 'Idle', 'Up', 'Row one %f', 'Row one %c', 'Row one no', 'x', 'x', 'x', 'x');"
        "INSERT INTO messages (id, idle, gateup, accepted, not_on_file, access, inac_tive, passback, max_group, "
        "not_on_path) VALUES (2, 'Idle', 'Up', 'Welcome %f', 'Unknown %c', 'No access %f', 'Expired', "
        "'Passback %f', 'Full', 'Wrong way');"
        "INSERT INTO messages (id, idle, gateup, accepted, not_on_file, access, inac_tive, passback, max_group, "
        "not_on_path) VALUES (3, 'Idle', 'Up', 'Hello %f', 'x', 'Type 3 says no', 'x', 'x', 'x', 'x');"
        "INSERT INTO lot (id, lot_count, max_capacity) VALUES (1, 10, 100);"
        "INSERT INTO counters (id, lot_id) VALUES (1, 1);"
        "INSERT INTO counter_item (device_id, input, cntr_id, chg_lot) VALUES (41, 7, 1, 1);"
        "INSERT INTO counter_item (device_id, input, cntr_id, chg_lot) VALUES (46, 7, 1, 1);"
        "INSERT INTO counter_item (device_id, input, cntr_id, chg_lot) VALUES (47, 7, 1, 1);"
        "INSERT INTO counter_item (device_id, input, cntr_id, chg_lot) VALUES (48, 7, 1, 1);"
        "INSERT INTO card_type (id, access_level_id, no_expiry_flg, msg_id) VALUES (1, 1, 1, 0);"
        "INSERT INTO card_type (id, access_level_id, no_expiry_flg, msg_id) VALUES (2, 2, 1, 3);"
        "INSERT INTO card_type (id, access_level_id, no_expiry_flg, msg_id) VALUES (3, 1, 1, 9);"
        "INSERT INTO a_l_range (id, access_level_id, day_1, day_2, day_3, day_4, day_5, day_6, day_7, day_8, "
        "day_9, start_time, end_time) VALUES (1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, '00:00:00', '00:00:00');"
        "INSERT INTO a_l_range_device (a_l_range_id, device_id) VALUES (1, 41);"
        "INSERT INTO a_l_range_device (a_l_range_id, device_id) VALUES (1, 46);"
        "INSERT INTO card (number, type_id, first_name, last_name, in_lot, in_gate, space_no) "
        "VALUES (4711, 1, 'Ann', 'Lee', 0, -1, 0);"
        "INSERT INTO card (number, type_id, first_name, in_lot, in_gate) VALUES (5000, 2, 'Bob', 0, -1);"
        "INSERT INTO card (number, type_id, first_name, in_lot, in_gate) VALUES (6000, 3, 'Cy', 0, -1);"
        "INSERT INTO spots (number, floor) VALUES (1, 1);"
        "INSERT INTO spots (number, floor) VALUES (2, 2);"
        "INSERT INTO spots (number, floor) VALUES (3, 3);"
        "INSERT INTO spots (number, floor) VALUES (4, 4);"
        "INSERT INTO spots (number, floor) VALUES (5, 5);"
        "INSERT INTO spots (number, floor) VALUES (7, 0)");
    for (int space : {0, 1, 2, 3, 4, 5, 7, 9})
      Db->Seed("INSERT INTO card (number, type_id, first_name, in_lot, in_gate, space_no) VALUES (" +
               std::to_string(7000 + space) + ", 1, 'Lift', 0, -1, " + std::to_string(space) + ")");
    AddDevice(41, 5, 4, {{"name", "'Lane 4'"}, {"msg_id", "2"}, {"open_pulse", "5"}, {"lot_id", "1"}});
    AddDevice(46, 5, 6,
              {{"name", "'Lift 6'"}, {"msg_id", "2"}, {"open_pulse", "3"}, {"lot_id", "1"}, {"special_out", "1"}});
    AddDevice(47, 5, 7, {{"name", "'Exit 7'"}, {"open_pulse", "2.9"}, {"lot_id", "1"}, {"device_type", "2"}});
    AddDevice(48, 5, 8, {{"name", "'Spitter 8'"}, {"open_pulse", "4"}, {"lot_id", "1"}, {"device_type", "1"}});
  }

  // The loop, up and polling, at 17 December 2026 11:00.
  void Start() {
    Clock.SetNow(At(11, 0));
    Loop = MakeLoop(5);
    ASSERT_EQ(Loop->State(), TLoopState::lsRunning);
    ASSERT_TRUE(Await([&] { return Frames(4, 'C') > 0 && Frames(8, 'C') > 0; }));
    Sim.ClearFrames();
    Sql.clear();
  }

  // Runs until pred() holds, the clock no faster than real time: a quicker
  // clock lets the poller's answer time-outs run out on a busy machine, and
  // the readers would be given up or sent a command again.
  bool Await(const std::function<bool()>& pred) { return RunUntil(pred, 1, 60'000); }

  // Index of the first frame to `reader` with `letter` and `text`; -1 when none.
  int FrameIndex(int reader, char letter, const std::string& text) {
    const std::vector<SimFrame> frames = Sim.Frames();
    for (std::size_t i = 0; i < frames.size(); ++i)
      if (frames[i].reader == reader && frames[i].Letter() == letter && frames[i].Text() == text)
        return static_cast<int>(i);
    return -1;
  }
  // A frame to `reader` that answers a card: an opening, a refusal text or
  // an output pulse (the acknowledgement "B" has no text).
  bool Answered(int reader) {
    for (const SimFrame& f : Sim.Frames())
      if (f.reader == reader && (f.Letter() == 'G' || f.Letter() == 'P' || (f.Letter() == 'B' && !f.Text().empty())))
        return true;
    return false;
  }
  // What the reader was sent besides acknowledgements and polls, in order.
  std::vector<std::string> Answers(int reader) {
    std::vector<std::string> out;
    for (const SimFrame& f : Sim.Frames()) {
      if (f.reader != reader) continue;
      const char l = f.Letter();
      if (l == 'C' || l == 'R' || l == 'I' || ((l == 'B' || l == 'A' || l == 'M') && f.Text().empty())) continue;
      out.push_back(f.data);
    }
    return out;
  }
  // Changes the card lane's settings of the running loop.
  void ChangeLane(const std::function<void(TCardLaneSettings&)>& change) {
    TCardLaneSettings settings = Loop->Cards().Settings();
    change(settings);
    Loop->Cards().SetSettings(std::move(settings));
  }
  void SetLowSecurity(bool on) {
    ChangeLane([on](TCardLaneSettings& s) { s.LowSecurity = on; });
  }
  int SoftCount(int deviceId) { return std::stoi(Db->Scalar("SELECT count_soft FROM device WHERE id = " +
                                                            std::to_string(deviceId))); }
  int LotCount() { return std::stoi(Db->Scalar("SELECT lot_count FROM lot WHERE id = 1")); }
  int TransCount() { return std::stoi(Db->Scalar("SELECT COUNT(*) FROM trans")); }
  bool LogContains(const std::string& part) {
    for (const std::string& l : LogLines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  int LogCount(const std::string& part) {
    int n = 0;
    for (const std::string& l : LogLines())
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }
};

// The card site, seeded and its loop started, for each test.
class StartedCardSite : public CardSite {
 protected:
  void SetUp() override {
    CardSite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SeedCards();
    Start();
  }
};

}  // namespace halvex::test
