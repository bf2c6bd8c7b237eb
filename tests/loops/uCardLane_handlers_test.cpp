// The card-data, memory and barcode handlers of a loop on a real site: the
// routing by device kind, reader memory records, and the low-security
// answers while the database cannot be reached (PostgreSQL behind a relay
// that the test cuts).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CardSite.h"
#include "db/ODBCStatement.h"
#include "support/CuttableRelay.h"
#include "support/RefusedWrite.h"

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
  EXPECT_EQ(Loop->Cards().LastPulse(), 0);

  // A record whose date does not exist: the handler fails, nothing is written.
  Sql.clear();
  Sim.QueueReport(4, 'M', "2613401055" "4711");
  ASSERT_TRUE(Await([&] { return LogContains("of reader 4 failed: "); }));
  EXPECT_TRUE(Sql.empty());
  EXPECT_EQ(TransCount(), 1);
  EXPECT_EQ(SoftCount(41), 1);
  EXPECT_TRUE(Answers(4).empty());
}

// The main thread is held up (a statement waiting on a lock) while a report
// waits in the ring: one that waited longer than 10 s since its answer came
// is not decided, however the database answers afterwards.
TEST_P(CardHandlers, ReportThatWaitedTooLongIsNotDecided) {
  struct Case {
    const char* name;
    int reader;
    char type, ack;
    std::string payload;
    std::int64_t heldMs;
    const char* event;  // the head of its line
  };
  const std::vector<Case> cases = {
      {"card after 9 s: decided", 4, 'C', 'B', "4711", 9'000, "CardData"},
      {"card after 10.5 s", 4, 'C', 'B', "4711", 10'500, "CardData"},
      {"memory record after 10.5 s", 4, 'M', 'M', "2612171055" "4711", 10'500, "MemoryData"},
      {"barcode after 10.5 s", 7, '#', 'A', "5027600001", 10'500, "Barcode"},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim.ClearFrames();
    const int booked = TransCount();
    const std::string got = std::string("Got ") + c.event;
    const int handled = LogCount(got);
    Sim.QueueReport(c.reader, c.type, c.payload);
    // Taken and acknowledged while the main thread does not run.
    for (const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         Frames(c.reader, c.ack) == 0 && std::chrono::steady_clock::now() < guard;) {
      Clock.Advance(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(Frames(c.reader, c.ack), 1);
    Clock.Advance(c.heldMs);
    const std::string stale = std::string("Stale ") + c.event + " event!  - " + std::to_string(c.reader) + " - |" +
                              c.payload + "| waited ";
    if (c.heldMs <= TLoop::kStaleEventMs) {
      ASSERT_TRUE(Await([&] { return Answered(c.reader); }));
      EXPECT_EQ(TransCount(), booked + 1);
      EXPECT_FALSE(LogContains(stale));
      continue;
    }
    ASSERT_TRUE(Await([&] { return LogContains(stale); }));
    EXPECT_TRUE(LogContains(" s - not decided")) << c.name;
    RunUntil([] { return false; }, 1, 300);  // room for an answer that must not come
    EXPECT_FALSE(Answered(c.reader));
    EXPECT_EQ(Frames(c.reader, c.ack), 1);
    EXPECT_EQ(TransCount(), booked);
    EXPECT_EQ(LogCount(got), handled);
  }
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

// The database refuses the booking on a live link: no gate, nothing counted,
// the card taken as met without the database; the same card is booked in
// full once the writes are taken again.
TEST_P(CardHandlers, RefusedBookingOpensNoGate) {
  Start();
  const int lot = LotCount();
  RefuseWrites(*Db, "INSERT", "trans");
  SetLowSecurity(false);
  Sim.QueueReport(4, 'C', "4711");
  ASSERT_TRUE(Handled("Got CardData event!  - 4 - |4711|", 1));
  EXPECT_TRUE(Answers(4).empty());
  EXPECT_EQ(Db->Scalar("SELECT in_lot FROM card WHERE number = 4711"), "0");
  SetLowSecurity(true);
  Sim.QueueReport(4, 'C', "4711");
  ASSERT_TRUE(Await([&] { return !Answers(4).empty(); }));
  // No decision gave a pulse yet.
  EXPECT_EQ(Answers(4), std::vector<std::string>{"G000Thank you..."});
  EXPECT_EQ(LotCount(), lot);
  EXPECT_EQ(Db->Scalar("SELECT COUNT(*) FROM trans"), "0");
  AllowWrites(*Db, "INSERT", "trans");
  Sim.ClearFrames();
  Sim.QueueReport(4, 'C', "4711");
  ASSERT_TRUE(Await([&] { return !Answers(4).empty(); }));
  EXPECT_EQ(Answers(4), std::vector<std::string>{"G005Welcome Ann"});
  EXPECT_EQ(Db->Scalar("SELECT COUNT(*) FROM trans"), "1");
  EXPECT_EQ(LotCount(), lot + 1);
}

// The database goes away after the set-up. With "Low Security on DB Error"
// card data and memory records open with "Thank you..." and the pulse of
// the last decision, a spitter is still acknowledged, a barcode gets no
// answer, nothing is booked; decisions resume once the database is back.
// Cases behind the cuttable relay, which stands in front of the PostgreSQL server.
class CardHandlersOnServer : public CardHandlers {};

TEST_P(CardHandlersOnServer, DatabaseDownGivesTheLowSecurityAnswers) {
  ASSERT_NO_FATAL_FAILURE(UseRelay());
  Start();
  SetLowSecurity(true);
  Sim.QueueReport(4, 'C', "4711");
  ASSERT_TRUE(Await([&] { return !Answers(4).empty(); }));
  ASSERT_EQ(Loop->Cards().LastPulse(), 5);
  const std::string booked = Db->Scalar("SELECT COUNT(*) FROM trans");

  // The first card after the cut finds the link dead only when its
  // statements fail: the database never judged it, so no refusal is shown,
  // and without low security nothing at all.
  Relay->Cut();
  Sim.ClearFrames();
  SetLowSecurity(false);
  Sim.QueueReport(4, 'C', "4711");
  ASSERT_TRUE(Handled("Got CardData event!  - 4 - |4711|", 2));
  EXPECT_TRUE(LogContains("State:  08S01"));
  EXPECT_TRUE(Answers(4).empty());

  SetLowSecurity(true);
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
INSTANTIATE_TEST_SUITE_P(Sites, CardHandlersOnServer, ::testing::Values(Backend::Postgres), LoopSiteName);

}  // namespace
}  // namespace halvex::test
