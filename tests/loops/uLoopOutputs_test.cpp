// The loop's operations of the periodic work on a real site and a reader
// simulator: lot-full outputs and signs, held gates, manual opens and the
// clock sync.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/DateTime.h"
#include "loops/uLoop.h"
#include "readers/Card.h"
#include "support/LoopSite.h"

namespace halvex::test {
namespace {

std::string Sign(const std::string& digits) { return std::string("\x14" "1" "\x0D" "\x16") + digits + "\\1\\1"; }
std::string Mask(int bits) { return std::string(1, static_cast<char>((bits + 0x40) & 0xFF)); }

TEST(LotFullRules, OutputMaskOfEachOutputNumber) {
  const struct {
    int lfOutput;
    int mask;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {9, 128}, {17, 32768}, {18, 0}, {33, 0}, {34, 1}, {-15, 32768}};
  for (const auto& c : cases) EXPECT_EQ(LotFullOutputMask(c.lfOutput), c.mask) << "lf_output " << c.lfOutput;
}

TEST(LotFullRules, SignTextBytes) {
  EXPECT_EQ(LotFullSignText(20), std::string("\x14\x31\x0D\x16" "20\\1\\1"));
  EXPECT_EQ(LotFullSignText(0), Sign("0"));
  EXPECT_EQ(LotFullSignText(-5), Sign("0"));
  EXPECT_EQ(LotFullSignText(1200), Sign("1200"));
}

class LoopOutputs : public LoopSite {
 protected:
  // Polls of every address of the loop went on for a while after the call,
  // so that anything queued would have been sent.
  void LetTheLineRun(int first, int last, int polls = 3) {
    std::vector<int> base;
    for (int a = first; a <= last; ++a) base.push_back(Frames(a, 'C'));
    ASSERT_TRUE(RunUntil([&] {
      for (int a = first; a <= last; ++a)
        if (Frames(a, 'C') < base[static_cast<std::size_t>(a - first)] + polls) return false;
      return true;
    }));
  }
  std::string Letters(int reader, const std::string& of) {
    std::string out;
    for (const auto& f : Sim.Frames())
      if (f.reader == reader && of.find(f.Letter()) != std::string::npos) out += f.Letter();
    return out;
  }
};

TEST_P(LoopOutputs, OutputsAndSignsFromTheFlagsOfAnOpenAFullAndAMissingLot) {
  AddLoop(5);
  Db->Seed(
      "INSERT INTO lot (id, lot_count, max_capacity) VALUES (1, 180, 200);"
      "INSERT INTO lot (id, lot_count, max_capacity) VALUES (2, 205, 200);"
      "INSERT INTO lot (id, lot_count, max_capacity) VALUES (3, 200, 200)");
  AddDevice(11, 5, 1, {{"name", "'Open lot'"}, {"lot_id", "1"}, {"lf_enabled", "1"}, {"lf_sign", "1"}, {"lf_output", "9"}});
  AddDevice(12, 5, 2, {{"name", "'Full lot'"}, {"lot_id", "2"}, {"lf_enabled", "1"}, {"lf_sign", "1"}, {"lf_output", "2"}});
  AddDevice(13, 5, 3, {{"name", "'Exactly full'"}, {"lot_id", "3"}, {"lf_enabled", "1"}, {"lf_output", "1"}});
  AddDevice(14, 5, 4, {{"name", "'No lot'"}, {"lot_id", "99"}, {"lf_enabled", "1"}, {"lf_sign", "1"}, {"lf_output", "3"}});
  AddDevice(15, 5, 5, {{"name", "'Nothing asked'"}, {"lot_id", "1"}});
  Loop = MakeLoop(5);
  ASSERT_EQ(Loop->State(), TLoopState::lsRunning);
  ASSERT_TRUE(RunUntil([&] { return Frames(5, 'C') > 0; }));
  Sql.clear();

  Loop->Outputs().UpdateOutputs();
  const std::vector<std::string> tickSql = Sql;  // the handlers' own statements come later
  ASSERT_TRUE(RunUntil([&] { return Frames(1, 'L') + Frames(2, 'L') == 2 && Frames(3, 'W') == 1; }));
  LetTheLineRun(1, 5);

  EXPECT_EQ(FrameTexts(1, 'F'), std::vector<std::string>{Mask(128)});
  EXPECT_EQ(FrameTexts(1, 'L'), std::vector<std::string>{Sign("20")});
  EXPECT_EQ(Letters(1, "FWL"), "FL");  // the output first, then the sign
  EXPECT_EQ(FrameTexts(2, 'W'), std::vector<std::string>{Mask(1)});
  EXPECT_EQ(FrameTexts(2, 'L'), std::vector<std::string>{Sign("0")});
  EXPECT_EQ(FrameTexts(3, 'W'), std::vector<std::string>{Mask(0)});
  EXPECT_EQ(Letters(3, "FWL"), "W");
  EXPECT_EQ(Letters(4, "FWL"), "");
  EXPECT_EQ(Letters(5, "FWL"), "");

  EXPECT_EQ(tickSql, (std::vector<std::string>{
                     "SELECT * FROM device WHERE loop_id = 5 and (lf_sign_flag <> 0 or lf_output_flag <> 0)",
                     "SELECT * FROM lot WHERE id = 1",
                     "UPDATE device SET lf_output_flag = 0 WHERE id = 11",
                     "UPDATE device SET lf_sign_flag = 0 WHERE id = 11",
                     "SELECT * FROM lot WHERE id = 2",
                     "UPDATE device SET lf_output_flag = 0 WHERE id = 12",
                     "UPDATE device SET lf_sign_flag = 0 WHERE id = 12",
                     "SELECT * FROM lot WHERE id = 3",
                     "UPDATE device SET lf_output_flag = 0 WHERE id = 13",
                     "SELECT * FROM lot WHERE id = 99",
                     "UPDATE device SET lf_output_flag = 0, lf_sign_flag = 0 WHERE id = 14",
                 }));
  EXPECT_EQ(Db->Scalar("SELECT count(*) FROM device WHERE lf_output_flag <> 0 or lf_sign_flag <> 0"), "0");
  EXPECT_TRUE(LogHas("Lot full output is now  Off for Open lot"));
  EXPECT_TRUE(LogHas("Lot full sign is being updated to 20 for Open lot"));
  EXPECT_TRUE(LogHas("Lot full output is now  On for Full lot"));
  EXPECT_TRUE(LogHas("Lot full sign is being updated to 0 for Full lot"));
  EXPECT_TRUE(LogHas("Lot full output is now  On for Exactly full"));

  // Nothing is sent twice: the next tick finds no flag.
  Sql.clear();
  Loop->Outputs().UpdateOutputs();
  EXPECT_EQ(Sql, std::vector<std::string>{
                     "SELECT * FROM device WHERE loop_id = 5 and (lf_sign_flag <> 0 or lf_output_flag <> 0)"});
  LetTheLineRun(1, 5);
  for (int a = 1; a <= 5; ++a) EXPECT_EQ(Letters(a, "FWL").size(), a <= 2 ? 2u : (a == 3 ? 1u : 0u)) << a;
}

TEST_P(LoopOutputs, QuietWithoutDebugLogAndAFlagRaisedBetweenTicksIsServedAtTheNext) {
  DebugLog = false;
  AddLoop(5);
  Db->Seed("INSERT INTO lot (id, lot_count, max_capacity) VALUES (1, 10, 100)");
  AddDevice(11, 5, 1, {{"name", "'Entry'"}, {"lot_id", "1"}});
  Loop = MakeLoop(5);
  ASSERT_TRUE(RunUntil([&] { return Frames(1, 'C') > 0; }));
  Loop->Outputs().UpdateOutputs();
  Db->Seed("UPDATE lot SET lot_count = 42 WHERE id = 1; UPDATE device SET lf_sign_flag = 1 WHERE id = 11");
  Loop->Outputs().UpdateOutputs();
  ASSERT_TRUE(RunUntil([&] { return Frames(1, 'L') == 1; }));
  EXPECT_EQ(FrameTexts(1, 'L'), std::vector<std::string>{Sign("58")});
  EXPECT_TRUE(LogLike("Lot full").empty());
}

TEST_P(LoopOutputs, AnUnpolledPoePofLoopFollowsItsSoftCountsAndServesTheFlagsInTheSameTick) {
  AddLoop(8, "POE/POF", false);
  Db->Seed("INSERT INTO lot (id, lot_count, max_capacity) VALUES (1, 10, 100);"
           "INSERT INTO counters (id, lot_id) VALUES (1, 1);"
           "INSERT INTO counter_item (device_id, input, cntr_id, chg_lot) VALUES (81, 7, 1, 1)");
  AddDevice(81, 8, 2, {{"lot_id", "1"}, {"lf_sign", "1"}});
  Loop = MakeLoop(8);
  ASSERT_EQ(Loop->State(), TLoopState::lsSoftCounting);
  Loop->Outputs().UpdateOutputs();  // serves the set-up's flags
  Db->Seed("UPDATE device SET count_soft = 3 WHERE id = 81");
  Sql.clear();
  Loop->Outputs().UpdateOutputs();
  EXPECT_EQ(Db->Scalar("SELECT lot_count FROM lot WHERE id = 1"), "13");
  EXPECT_EQ(Db->Scalar("SELECT lf_sign_flag FROM device WHERE id = 81"), "0");
  const auto served = SqlLike("UPDATE device SET lf_sign_flag = 0");
  EXPECT_EQ(served, std::vector<std::string>{"UPDATE device SET lf_sign_flag = 0 WHERE id = 81"});
  EXPECT_EQ(Sim.FrameCount(), 0u);
}

TEST_P(LoopOutputs, EveryCommandOfOneTickIsSentOnce) {
  AddLoop(5);
  Db->Seed("INSERT INTO lot (id, lot_count, max_capacity) VALUES (1, 7, 100)");
  for (int a = 1; a <= 16; ++a)
    AddDevice(100 + a, 5, a, {{"lot_id", "1"}, {"lf_enabled", "1"}, {"lf_sign", "1"}, {"lf_output", "2"}});
  Loop = MakeLoop(5);
  ASSERT_TRUE(RunUntil([&] { return Frames(16, 'C') > 0; }));
  // Silent readers: the 32 commands of the tick wait in the queue together,
  // behind a poll that no reader answers while the clock stands. Queued
  // before that poll went out, a command would meet a silent reader and be
  // sent again.
  std::atomic<bool> held{false};
  Sim.SetListener([&](const SimFrame&, const SimAnswer& a) {
    if (a.source == SimAnswer::Source::None) held = true;
  });
  Sim.SetPresent(1, 16, false);
  ASSERT_TRUE(RunUntil([&] { return held.load(); }));
  Sim.SetListener({});
  ASSERT_TRUE(held);
  Loop->Outputs().UpdateOutputs();
  EXPECT_EQ(Db->Scalar("SELECT count(*) FROM device WHERE lf_output_flag <> 0 or lf_sign_flag <> 0"), "0");
  Sim.SetPresent(1, 16, true);
  Loop->Outputs().UpdateOutputs();
  ASSERT_TRUE(RunUntil([&] {
    for (int a = 1; a <= 16; ++a)
      if (Frames(a, 'L') == 0) return false;
    return true;
  }));
  LetTheLineRun(1, 16);
  for (int a = 1; a <= 16; ++a) {
    EXPECT_EQ(FrameTexts(a, 'F'), std::vector<std::string>{Mask(1)}) << a;
    EXPECT_EQ(FrameTexts(a, 'L'), std::vector<std::string>{Sign("93")}) << a;
    EXPECT_EQ(Letters(a, "FWL"), "FL") << a;
  }
  EXPECT_TRUE(LogLike("Reader command queue full").empty());
}

TEST_P(LoopOutputs, ForceGateSendsOnlyWhenTheCommandedStateDiffers) {
  SeedStandard();
  Loop = MakeLoop(5);
  ASSERT_TRUE(RunUntil([&] { return Frames(3, 'C') > 0; }));
  const struct {
    const char* name;
    int reader;
    bool open;
    bool sent;
  } steps[] = {
      {"open", 3, true, true},        {"open again", 3, true, false}, {"close", 3, false, true},
      {"close again", 3, false, false}, {"address 17", 17, true, false}, {"address -1", -1, true, false},
      {"address 99", 99, false, false},
  };
  for (const auto& s : steps) EXPECT_EQ(Loop->Outputs().ForceGate(s.reader, s.open), s.sent) << s.name;
  ASSERT_TRUE(RunUntil([&] { return Frames(3, 'X') == 1; }));
  EXPECT_EQ(Letters(3, "OXox"), "OX");
  EXPECT_EQ(FrameTexts(3, 'O'), std::vector<std::string>{"Go ahead"});
  EXPECT_EQ(LogLike("Loop id 5 address"),
            (std::vector<std::string>{"Loop id 5 address 3 forced open", "Loop id 5 address 3 forced closed"}));
}

TEST_P(LoopOutputs, ForceGateOnALoopWithoutAnOpenPortOpensEveryTimeAndSendsNothing) {
  AddLoop(5, "ctrl", false);
  AddDevice(31, 5, 3);
  Loop = MakeLoop(5);
  ASSERT_EQ(Loop->State(), TLoopState::lsDisabled);
  EXPECT_TRUE(Loop->Outputs().ForceGate(3, true));
  EXPECT_TRUE(Loop->Outputs().ForceGate(3, true));
  EXPECT_FALSE(Loop->Outputs().ForceGate(3, false));
  EXPECT_FALSE(Loop->Outputs().ForceGate(17, true));
  EXPECT_EQ(Sim.FrameCount(), 0u);
}

TEST_P(LoopOutputs, ManualOpenOpensTheGateAndBooksTheDeviceNameAsStored) {
  SeedStandard();
  Db->Seed("UPDATE device SET name = 'Gate \\ ''A''', remote_user = 'op\\er', remote_ip = '10.0.0.9' WHERE id = 31");
  Loop = MakeLoop(5);
  ASSERT_TRUE(RunUntil([&] { return Frames(3, 'C') > 0; }));
  Sql.clear();
  Clock.SetNow(EncodeDateTime(2026, 12, 17, 10, 15, 20, 400));
  Loop->Outputs().ManualOpen(3, 2);
  Loop->Outputs().ManualOpen(5, 7);  // an address without a device row
  ASSERT_TRUE(RunUntil([&] { return Frames(3, 'G') == 1 && Frames(5, 'G') == 1; }));
  EXPECT_EQ(FrameTexts(3, 'G'), std::vector<std::string>{"002Manual Open"});
  EXPECT_EQ(FrameTexts(5, 'G'), std::vector<std::string>{"007Manual Open"});
  EXPECT_EQ(LogLike("Manual open"),
            (std::vector<std::string>{"Manual open Loop Id 5 address 3", "Manual open Loop Id 5 address 5"}));
  EXPECT_EQ(SqlLike("INSERT"),
            (std::vector<std::string>{
                "INSERT INTO trans (dat_e, device_id, error_code, error_desc, cardno, device_name, first_name, "
                "last_name) Values ({ts '2026-12-17 10:15:20'}, 31, 999, 'Manual Open', 9999999, 'Gate \\ ''A''', "
                "'op\\er', 'IP:10.0.0.9')",
                "INSERT INTO trans (dat_e, device_id, error_code, error_desc, cardno, device_name, first_name, "
                "last_name) Values ({ts '2026-12-17 10:15:20'}, 0, 999, 'Manual Open', 9999999, '', '', 'IP:')"}));
  const auto rows = Db->Rows("SELECT * FROM trans ORDER BY device_id DESC");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("device_name"), "Gate \\ 'A'");
  EXPECT_EQ(rows[0].at("first_name"), "op\\er");
  EXPECT_EQ(rows[0].at("last_name"), "IP:10.0.0.9");
  EXPECT_EQ(rows[0].at("error_code"), "999");
  EXPECT_EQ(rows[0].at("error_desc"), "Manual Open");
  EXPECT_EQ(rows[0].at("card_no"), "");
  EXPECT_EQ(rows[0].at("mem_flag"), "");
  EXPECT_EQ(rows[1].at("device_id"), "0");
  EXPECT_EQ(rows[1].at("last_name"), "IP:");
}

TEST_P(LoopOutputs, ManualOpenOnALoopWithoutAPortIsStillBooked) {
  AddLoop(5, "ctrl", false);
  AddDevice(31, 5, 3, {{"name", "'Side gate'"}});
  Loop = MakeLoop(5);
  Loop->Outputs().ManualOpen(3, 4);
  EXPECT_TRUE(LogHas("Manual open Loop Id 5 address 3"));
  EXPECT_EQ(Db->Scalar("SELECT device_name FROM trans WHERE device_id = 31"), "Side gate");
  EXPECT_EQ(Sim.FrameCount(), 0u);
}

struct SyncCase {
  const char* name;
  bool syncExitReader;
  std::vector<int> served;
};

TEST_P(LoopOutputs, ClockSyncEveryConfiguredCallToSpittersAndExits) {
  const SyncCase cases[] = {
      {"spitters and exits", true, {1, 2}},
      {"spitters only", false, {1}},
  };
  for (const auto& c : cases) {
    Loop.reset();
    Sim.ClearFrames();
    Db->Seed("DELETE FROM device; DELETE FROM loop");
    AddLoop(5);
    AddDevice(21, 5, 1, {{"device_type", "1"}});
    AddDevice(22, 5, 2, {{"device_type", "2"}});
    AddDevice(23, 5, 3, {{"device_type", "0"}});
    AddDevice(24, 5, 4, {{"device_type", "258"}});  // neither ticket kind
    WriteIni(std::string("[Settings]\r\nSync Readers every XX minutes=3\r\nSync Exit Reader=") +
             (c.syncExitReader ? "1" : "0") + "\r\n");
    Loop = MakeLoop(5);
    ASSERT_EQ(Loop->Outputs().Settings().SyncEvery, 3) << c.name;
    ASSERT_TRUE(RunUntil([&] { return Frames(4, 'C') > 0; })) << c.name;

    const std::size_t logged = LogLike("Automated Sync").size();
    const std::size_t done = LogLike("  Done T/D Sync").size();
    Loop->Outputs().SyncTimeDate();
    Loop->Outputs().SyncTimeDate();
    EXPECT_EQ(Loop->Outputs().SyncCount(), 2) << c.name;
    const TDateTime at = Clock.Now();
    Loop->Outputs().SyncTimeDate();
    EXPECT_EQ(Loop->Outputs().SyncCount(), 0) << c.name;
    ASSERT_TRUE(RunUntil([&] { return Frames(c.served.back(), 'M') == 1; })) << c.name;
    LetTheLineRun(1, 4);
    for (int a = 1; a <= 4; ++a) {
      const bool served = std::find(c.served.begin(), c.served.end(), a) != c.served.end();
      EXPECT_EQ(FrameTexts(a, 'M'), served ? std::vector<std::string>{ClockText(at)} : std::vector<std::string>{})
          << c.name << " address " << a;
    }
    EXPECT_EQ(LogLike("Automated Sync").size(), logged + 1) << c.name;
    EXPECT_EQ(LogLike("  Done T/D Sync").size(), done + 1) << c.name;
  }
}

TEST_P(LoopOutputs, ClockSyncOfCardReadersOnlyCountsAndLogsNothing) {
  SeedStandard();
  WriteIni("[Settings]\r\nSync Readers every XX minutes=5\r\n");
  Loop = MakeLoop(5);
  ASSERT_TRUE(RunUntil([&] { return Frames(7, 'C') > 0; }));
  std::vector<int> counts;
  for (int i = 0; i < 10; ++i) {
    Loop->Outputs().SyncTimeDate();
    counts.push_back(Loop->Outputs().SyncCount());
  }
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 0, 1, 2, 3, 4, 0}));
  LetTheLineRun(3, 7);
  EXPECT_EQ(Frames(3, 'M') + Frames(7, 'M'), 0);
  EXPECT_TRUE(LogLike("Automated Sync").empty());
  EXPECT_TRUE(LogLike("  Done").empty());
}

TEST_P(LoopOutputs, ClockSyncNeverWhenTheIntervalIsZero) {
  SeedStandard();
  Loop = MakeLoop(5);
  ASSERT_EQ(Loop->Outputs().Settings().SyncEvery, 0);
  for (int i = 0; i < 3; ++i) Loop->Outputs().SyncTimeDate();
  EXPECT_EQ(Loop->Outputs().SyncCount(), 0);
}

INSTANTIATE_LOOP_SITE(LoopOutputs);

}  // namespace
}  // namespace halvex::test
