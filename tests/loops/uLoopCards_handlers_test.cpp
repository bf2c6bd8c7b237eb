// The card-data, memory and barcode handlers of a loop on a real site: the
// routing by device kind, reader memory records, and the low-security
// answers while the database cannot be reached (PostgreSQL behind a relay
// that the test cuts).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CardSite.h"
#include "db/ODBCStatement.h"
#include "support/CuttableRelay.h"

namespace halvex::test {
namespace {

class CardHandlers : public CardSite {
 protected:
  void SetUp() override {
    CardSite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SeedCards();
    // A stored kind other than 1 and 2 is a card reader.
    AddDevice(45, 5, 5, {{"name", "'Kind 3'"}, {"msg_id", "2"}, {"open_pulse", "1"}, {"device_type", "3"}});
    Db->Seed("INSERT INTO a_l_range_device (a_l_range_id, device_id) VALUES (1, 45)");
  }
  // Runs until the handler of the n-th event with this log head has run.
  bool Handled(const std::string& head, std::size_t n) {
    return Await([&] { return LogLike(head).size() >= n; });
  }
};

TEST_P(CardHandlers, CardDataGoesByTheDeviceKind) {
  Start();
  Sim.QueueReport(5, 'C', "4711");
  ASSERT_TRUE(Await([&] { return !Answers(5).empty(); }));
  EXPECT_EQ(Answers(5), std::vector<std::string>{"G001Welcome Ann"});
  EXPECT_EQ(Db->Scalar("SELECT device_id FROM trans"), "45");

  // At a barcode exit card data is a barcode, not a card.
  Sim.QueueReport(7, 'C', "4711");
  ASSERT_TRUE(Await([&] { return !Answers(7).empty(); }));
  EXPECT_EQ(Answers(7), std::vector<std::string>{"BRead ERROR;Please Re-try"});
  EXPECT_EQ(TransCount(), 1);
  EXPECT_TRUE(LogHas("Got CardData event!  - 7 - |4711|"));
}

TEST_P(CardHandlers, MemoryRecordIsDecidedFromItsOwnTimeWithOnlyTheAcknowledgement) {
  Start();
  Sim.QueueReport(4, 'M', "2612171055" "4711");
  ASSERT_TRUE(Handled("Got MemoryData event!  - 4 - |26121710554711|", 1));
  ASSERT_TRUE(Await([&] { return Frames(4, 'M') == 1; }));
  const SiteRow trans = Db->Row("SELECT * FROM trans");
  EXPECT_EQ(trans.at("error_code"), "0");
  EXPECT_EQ(trans.at("mem_flag"), "1");
  TODBCStatement read(Db->Connection());
  ASSERT_TRUE(read.ExecSQL("SELECT dat_e FROM trans"));
  EXPECT_EQ(DateTimeToMs(read.GetDateTime("dat_e")), DateTimeToMs(At(10, 55)));
  EXPECT_EQ(SoftCount(41), 1);
  EXPECT_TRUE(LogHas("Memory Card Success, Loop Id 5 address 4, Card 4711"));
  // Only the acknowledgement goes to the reader; the last pulse stays.
  EXPECT_TRUE(Answers(4).empty());
  EXPECT_EQ(Loop->LastPulse, 0);

  // A record whose date does not exist: the handler fails, nothing is written.
  Sql.clear();
  Sim.QueueReport(4, 'M', "2613401055" "4711");
  ASSERT_TRUE(Await([&] { return LogContains("of reader 4 failed: "); }));
  EXPECT_TRUE(Sql.empty());
  EXPECT_EQ(TransCount(), 1);
  EXPECT_EQ(SoftCount(41), 1);
  EXPECT_TRUE(Answers(4).empty());
}

// Without the registry's DebugLog the lanes write none of their detail lines.
TEST_P(CardHandlers, DetailLinesOnlyWithDebugLog) {
  DebugLog = false;
  Start();
  Sim.QueueReport(6, 'C', "7002");
  ASSERT_TRUE(Await([&] { return Answers(6).size() == 2 && SoftCount(46) == 1; }));
  Sim.QueueReport(4, 'M', "2612171055" "4711");
  ASSERT_TRUE(Await([&] { return SoftCount(41) == 1; }));
  EXPECT_TRUE(LogHas("Got CardData event!  - 6 - |7002|"));
  EXPECT_TRUE(LogHas("Got MemoryData event!  - 4 - |26121710554711|"));
  EXPECT_FALSE(LogContains("Card Allowed"));
  EXPECT_FALSE(LogContains("Memory Card Success"));
  EXPECT_FALSE(LogContains("'Special' output"));
}

// The database goes away after the set-up. With "Low Security on DB Error"
// card data and memory records open with "Thank you..." and the pulse of
// the last decision, a spitter is still acknowledged, a barcode gets no
// answer, nothing is booked; decisions resume once the database is back.
TEST_P(CardHandlers, DatabaseDownGivesTheLowSecurityAnswers) {
  if (GetParam() != Backend::Postgres) GTEST_SKIP() << "the relay stands in front of the PostgreSQL server";
  ASSERT_NO_FATAL_FAILURE(UseRelay());
  Start();
  Loop->LowSecurity = true;
  Sim.QueueReport(4, 'C', "4711");
  ASSERT_TRUE(Await([&] { return !Answers(4).empty(); }));
  ASSERT_EQ(Loop->LastPulse, 5);
  const std::string booked = Db->Scalar("SELECT COUNT(*) FROM trans");

  // The first card after the cut finds the link dead only when its
  // statements fail: the database never judged it, so no refusal is shown,
  // and without low security nothing at all.
  Relay->Cut();
  Sim.ClearFrames();
  Loop->LowSecurity = false;
  Sim.QueueReport(4, 'C', "4711");
  ASSERT_TRUE(Handled("Got CardData event!  - 4 - |4711|", 2));
  EXPECT_TRUE(LogContains("State:  08S01"));
  EXPECT_TRUE(Answers(4).empty());

  Loop->LowSecurity = true;
  Sim.QueueReport(4, 'C', "4711");
  ASSERT_TRUE(Await([&] { return !Answers(4).empty(); }));
  Sim.QueueReport(4, 'M', "2612171055" "4711");
  ASSERT_TRUE(Await([&] { return Answers(4).size() == 2; }));
  Sim.QueueReport(8, 'C', "0" + std::string("5027600003") + "000123");
  ASSERT_TRUE(Await([&] { return Answers(8).size() == 2; }));
  Sim.QueueReport(7, '#', "5027600001");
  ASSERT_TRUE(Handled("Got BarcodeEvent event!  - 7 - ", 1));
  Sim.QueueReport(7, 'C', "5027600001");
  ASSERT_TRUE(Await([&] { return !Answers(7).empty(); }));

  EXPECT_EQ(Answers(4), (std::vector<std::string>{"G005Thank you...", "G005Thank you..."}));
  // The spitter is acknowledged first, whatever follows.
  EXPECT_EQ(Answers(8), (std::vector<std::string>{"Y", "G005Thank you..."}));
  // Only the card data of the exit opened it; its barcode event got nothing.
  EXPECT_EQ(Answers(7), std::vector<std::string>{"G005Thank you..."});
  EXPECT_EQ(Frames(7, 'A'), 1);
  EXPECT_TRUE(LogHas("Cannot connect to DB!  Card Allowed, Loop Id 5 address 4, Card 4711"));
  EXPECT_TRUE(LogHas("Cannot connect to DB!  Card Allowed, Loop Id 5 address 4, Card 26121710554711"));
  // Nothing booked, nothing counted.
  EXPECT_EQ(Db->Scalar("SELECT COUNT(*) FROM trans"), booked);
  EXPECT_EQ(Db->Scalar("SELECT COUNT(*) FROM tickinv"), "0");
  EXPECT_EQ(SoftCount(41), 1);
  EXPECT_EQ(SoftCount(48), 0);

  // Back again: the next card is decided and booked.
  Relay->Restore();
  Sim.ClearFrames();
  Sim.QueueReport(4, 'C', "4711");
  ASSERT_TRUE(Await([&] { return !Answers(4).empty(); }));
  EXPECT_EQ(Answers(4), std::vector<std::string>{"G005Welcome Ann"});
  EXPECT_EQ(Db->Scalar("SELECT COUNT(*) FROM trans"), std::to_string(std::stoi(booked) + 1));
  EXPECT_EQ(SoftCount(41), 2);

  // Cut during a live link with low security on: the card whose decision
  // failed opens with the fall-back.
  Relay->Cut();
  Sim.ClearFrames();
  Sim.QueueReport(4, 'C', "4711");
  ASSERT_TRUE(Await([&] { return !Answers(4).empty(); }));
  EXPECT_EQ(Answers(4), std::vector<std::string>{"G005Thank you..."});
  EXPECT_EQ(Db->Scalar("SELECT COUNT(*) FROM trans"), std::to_string(std::stoi(booked) + 1));
  EXPECT_EQ(SoftCount(41), 2);
}

INSTANTIATE_LOOP_SITE(CardHandlers);

}  // namespace
}  // namespace halvex::test
