// The hand-over of reader events to the main thread, on a manual clock: the
// test thread is the main thread and steps the 30 ms pause itself.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "LoopFixture.h"
#include "common/MessLog.h"
#include "readers/Framing.h"
#include "readers/Poll.h"
#include "readers/ProcessInfo.h"
#include "support/ScriptedPort.h"

namespace halvex::test {
namespace {

class HandOver : public ::testing::Test {
 protected:
  HandOver() {
    Dir = std::filesystem::path(::testing::TempDir()) /
          (std::string("handover-") + std::to_string(std::random_device{}()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Dir);
    Log = std::make_unique<TMessLog>((Dir / "loop.log").string(), "",
                                     TMessLogSwitches{.DeleteOld = true, .NoHeader = true}, Clock);
    Card = std::make_unique<TCard>(Loop, Clock, Log.get());
    Record(*Card, Events);
    Info = std::make_unique<TProcessInfo>([this](int kind, const TEventValues& v) { Card->Fire(kind, v); }, Loop,
                                          Clock, Log.get());
  }
  ~HandOver() override {
    Info.reset();
    std::filesystem::remove_all(Dir);
  }

  void Post(int kind, int reader, const std::string& value = "") {
    TEventValues v;
    v.reader = static_cast<std::int16_t>(reader);
    v.value = value;
    Info->Post(kind, v);
  }
  bool PumpUntil(const std::function<bool()>& pred) {
    // The limit is measured in real time, because the manual clock would never reach it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Loop.RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  std::string LogText() {
    Log->Log("");
    std::ifstream in(Dir / "loop.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Members are destroyed from the bottom up, so the order matters: Info goes before Card, and
  // Events outlives the card whose handlers write into it.
  std::filesystem::path Dir;
  ManualClock Clock;
  EventLoop Loop{Clock};
  std::unique_ptr<TMessLog> Log;
  std::vector<Fired> Events;
  std::unique_ptr<TCard> Card;
  std::unique_ptr<TProcessInfo> Info;
};

TEST_F(HandOver, IsolatedEventGoesOverAtOnce) {
  Clock.Advance(5000);  // a long quiet spell
  Post(ekData, 3, "123");
  ASSERT_TRUE(PumpUntil([&] { return Events.size() == 1; }));  // no clock step needed
  EXPECT_EQ(Events[0].kind, ekData);
  EXPECT_EQ(Events[0].reader, 3);
  EXPECT_EQ(Events[0].value, "123");
}

// The first event leaves at once and starts the pause of 30 ms. At 29 the second is still held,
// however often the loop runs, and one more millisecond releases it.
TEST_F(HandOver, OneEventPerPauseInTheOrderPosted) {
  Post(ekData, 1, "a");
  Post(ekBarCode, 2, "b");
  Post(ekPowerUp, 3);
  ASSERT_TRUE(PumpUntil([&] { return Events.size() == 1; }));
  Clock.Advance(29);
  for (int i = 0; i < 20; ++i) Loop.RunPending();
  EXPECT_EQ(Events.size(), 1u);  // the pause has not ended
  Clock.Advance(1);
  ASSERT_TRUE(PumpUntil([&] { return Events.size() == 2; }));
  Clock.Advance(30);
  ASSERT_TRUE(PumpUntil([&] { return Events.size() == 3; }));
  EXPECT_EQ(Events[0].value, "a");
  EXPECT_EQ(Events[1].kind, ekBarCode);
  EXPECT_EQ(Events[2].kind, ekPowerUp);
  EXPECT_EQ(Events[2].reader, 3);
}

TEST_F(HandOver, FailingHandlerIsLoggedAndTheNextEventStillComes) {
  Card->OnData = [](std::int16_t, const std::string&) { throw std::runtime_error("boom"); };
  Post(ekData, 2, "1");
  Post(ekPowerUp, 2);
  // The count falls from 2 to 1 although the handler threw, which shows that a failed event gives
  // up its slot too.
  ASSERT_TRUE(PumpUntil([&] { return Info->PendingCount() == 1; }));
  Clock.Advance(30);
  ASSERT_TRUE(PumpUntil([&] { return Events.size() == 1; }));
  EXPECT_EQ(Events[0].kind, ekPowerUp);
  EXPECT_NE(LogText().find("Reader event 6 of reader 2 failed: boom"), std::string::npos) << LogText();
}

// Neither event reaches a handler, yet both must leave the ring, or they would block the ones
// behind them. The clock step in between keeps the pause from holding back the second.
TEST_F(HandOver, UnassignedEventAndUnknownKindFreeTheirSlots) {
  Card->OnPrinter = nullptr;
  Post(ekPrinter, 1, "P1");
  ASSERT_TRUE(PumpUntil([&] { return Info->PendingCount() == 0; }));
  Clock.Advance(30);
  Post(42, 1);
  ASSERT_TRUE(PumpUntil([&] { return Info->PendingCount() == 0; }));
  EXPECT_TRUE(Events.empty());
}

// The loop is not run here, so no slot becomes free: of 70 events 63 stay and 7 are dropped. With
// the clock standing still, all the drops fall into one moment and share a single log line.
TEST_F(HandOver, FullRingDropsAndSaysSoOnce) {
  for (int i = 0; i < 70; ++i) Post(ekInputOff, 1, std::to_string(i));
  EXPECT_EQ(Info->PendingCount(), 63);
  const std::string text = LogText();
  const std::string line = "Reader event queue full - event 8 of reader 1 dropped";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);  // rate-limited
}

TEST_F(HandOver, StopWithdrawsTheRequestTheMainThreadHasNotBegun) {
  Post(ekData, 1, "never");
  // The hand-over waits for the main thread, which is busy elsewhere: its
  // request is queued and not begun.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits without running the loop, since running it would begin the request this test wants
  // withdrawn.
  while (Loop.Queued() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(Loop.Queued(), 1u);
  Info->Stop();
  // Zero means that Stop took the request out of the queue, so no event can arrive after it.
  EXPECT_EQ(Loop.RunPending(), 0);
  EXPECT_TRUE(Events.empty());
}

// A card that a busy line brings in while the hand-over pauses goes over in
// the very next cycle: the loop binds no write result and no first-answer
// status, so none of the frames written meanwhile left an event ahead of it.
// The test drives the poller's steps; the line's script keeps its own
// virtual time and every answer is there at once, so only the hand-over
// waits on the manual clock.
TEST(HandOverOnABusyLine, CardPostedDuringThePauseFiresInTheNextCycle) {
  ManualClock clock;
  EventLoop loop{clock};
  TCard card(loop, clock, nullptr);
  card.SetFirstReader(1);
  card.SetLastReader(1);
  std::vector<Fired> events;
  Record(card, events);
  card.OnCommStatus = nullptr;
  card.OnErrorEx = nullptr;
  const auto poller = card.MakePoller();
  TPoll& poll = *poller;
  VirtualClock lineTime;
  auto port = std::make_unique<ScriptedPort>(lineTime);
  ScriptedPort* line = port.get();
  poll.AttachPort(std::move(port));
  const auto step = [&](const std::string& answer) {
    line->Reply(answer, 1);
    poll.Step();
  };
  // One cycle: the hand-over's request, run by the main thread.
  const auto cycle = [&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (loop.Queued() == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return loop.RunPending();
  };

  step("\x06");  // the reader's first answer
  ASSERT_EQ(cycle(), 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, ekPowerUp);

  // The pause runs; the line stays busy and the card comes in.
  for (int i = 0; i < 5; ++i) step("\x06");
  step(BuildResponseFrame("1C123"));
  line->Reply("\x06", 1);  // to its acknowledgement "B"
  step("\x06");
  EXPECT_EQ(loop.Queued(), 0u);  // the pause holds

  clock.Advance(TProcessInfo::kPauseMs);
  ASSERT_EQ(cycle(), 1);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, ekData);
  EXPECT_EQ(events[1].value, "123");
  EXPECT_EQ(poll.ProcessInfo().PendingCount(), 0);
}

}  // namespace
}  // namespace halvex::test
