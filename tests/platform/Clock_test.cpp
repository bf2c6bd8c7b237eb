#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvex {
namespace {

constexpr double kMsPerDay = 86'400'000.0;

std::int64_t Ms(TDateTime t) { return std::llround(t * kMsPerDay); }

// Blocks like the loop and the poller do: loops over WaitUntil until due.
void SleepOn(Clock& clock, std::int64_t deadline) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  while (clock.TickMs() < deadline) clock.WaitUntil(lock, cv, deadline);
}

TEST(ManualClockTest, MovesOnlyWhenToldAndStepsInWholeMilliseconds) {
  ManualClock clock(46373.375, 5000);
  EXPECT_EQ(clock.Now(), 46373.375);
  EXPECT_EQ(clock.TickMs(), 5000);

  for (int i = 0; i < 1000; ++i) clock.Advance(1);
  EXPECT_EQ(Ms(clock.Now()), Ms(46373.375) + 1000);
  EXPECT_EQ(clock.TickMs(), 6000);

  clock.SetNow(36525.5);  // 31.12.1999 12:00; the tick stays
  EXPECT_EQ(clock.Now(), 36525.5);
  EXPECT_EQ(clock.TickMs(), 6000);
  clock.SetTick(10);  // and the other way round
  EXPECT_EQ(clock.Now(), 36525.5);
  EXPECT_EQ(clock.TickMs(), 10);
}

TEST(ManualClockTest, WaitUntilReturnsAtOnceWhenTheDeadlineHasPassed) {
  ManualClock clock(0, 100);
  SleepOn(clock, 100);
  SleepOn(clock, 50);
  EXPECT_EQ(clock.TickMs(), 100);
}

// Sleepers on their own threads; each notes the tick it woke for good at.
// The clock and the notes are shared, so that sleepers that never wake can
// be left behind and the test still reports instead of hanging.
struct Sleepers {
  struct State {
    ManualClock clock{0, 0};
    std::mutex m;
    std::vector<std::int64_t> wokeAt;  // -1 while asleep
    std::vector<int> rounds;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::vector<std::thread> threads;

  // `rounds` sleeps of `step` ms each, or one sleep to `deadline` for step 0.
  void Start(std::int64_t deadline, std::int64_t step = 0, int rounds = 1) {
    std::size_t i;
    {
      std::lock_guard<std::mutex> lock(state->m);
      i = state->wokeAt.size();
      state->wokeAt.push_back(-1);
      state->rounds.push_back(0);
    }
    threads.emplace_back([s = state, i, deadline, step, rounds] {
      for (int r = 0; r < rounds; ++r) {
        const std::int64_t due = step == 0 ? deadline : s->clock.TickMs() + step;
        SleepOn(s->clock, due);
        const std::int64_t woke = s->clock.TickMs();
        std::lock_guard<std::mutex> lock(s->m);
        if (woke < due) return;  // woke early: wokeAt stays -1
        ++s->rounds[i];
        if (r + 1 == rounds) s->wokeAt[i] = woke;
      }
    });
  }
  int Awake() {
    std::lock_guard<std::mutex> lock(state->m);
    int n = 0;
    for (auto t : state->wokeAt) n += t >= 0;
    return n;
  }
  // Waits (in real time, bounded) until every sleeper is awake.
  bool AllAwake() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Awake() < static_cast<int>(threads.size())) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  ~Sleepers() {
    const bool awake = Awake() == static_cast<int>(threads.size());
    for (auto& t : threads) awake ? t.join() : t.detach();
  }
};

TEST(ManualClockTest, SteppingPastTheDeadlineWakesEverySleeper) {
  Sleepers sleepers;
  for (std::int64_t deadline : {10, 20, 30}) sleepers.Start(deadline);
  ManualClock& clock = sleepers.state->clock;
  clock.Advance(5);  // wakes them early; they sleep on
  EXPECT_EQ(sleepers.Awake(), 0);
  clock.SetTick(30);  // all three are due
  ASSERT_TRUE(sleepers.AllAwake()) << sleepers.Awake() << " of 3 woke";
  for (auto t : sleepers.state->wokeAt) EXPECT_EQ(t, 30);
}

// Sleepers come and go (their mutex and condition variable die with them)
// while another thread steps the clock: no wake-up may touch a gone sleeper,
// and every sleep ends, none before its deadline.
TEST(ManualClockTest, SleepersMayLeaveWhileTheClockIsStepped) {
  Sleepers sleepers;
  ManualClock& clock = sleepers.state->clock;
  std::atomic<bool> stop{false};
  std::thread stepper([&] {
    while (!stop) clock.Advance(1);
  });
  for (int i = 0; i < 4; ++i) sleepers.Start(0, 3, 200);
  const bool awake = sleepers.AllAwake();
  stop = true;
  stepper.join();
  ASSERT_TRUE(awake) << sleepers.Awake() << " of 4 finished";
  for (int r : sleepers.state->rounds) EXPECT_EQ(r, 200);
}

// The local date-time of the system clock against the seconds count of the
// C library, in several time zones.
class SystemClockZone : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) FSaved = tz;
    setenv("TZ", GetParam(), 1);
    tzset();
  }
  void TearDown() override {
    if (FSaved)
      setenv("TZ", FSaved->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static double LocalDays(time_t t) {
    tm lt{};
    localtime_r(&t, &lt);
    return static_cast<double>(t + lt.tm_gmtoff) / 86400.0 + 25569.0;
  }

 private:
  std::optional<std::string> FSaved;
};

TEST_P(SystemClockZone, NowIsTheLocalDayCountWithMilliseconds) {
  // time() may lag the precise clock by a few milliseconds; read the same one.
  const auto seconds = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  const time_t before = seconds();
  const TDateTime now = SystemClock().Now();
  const time_t after = seconds();
  EXPECT_GE(Ms(now), Ms(LocalDays(before)));
  EXPECT_LT(Ms(now), Ms(LocalDays(after + 1)));
}

INSTANTIATE_TEST_SUITE_P(Zones, SystemClockZone,
                         ::testing::Values("UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                                           "NZST-12NZDT,M9.5.0,M4.1.0/3"));

TEST(SystemClockTest, TickNeverGoesBackAndWaitUntilKeepsTheDeadline) {
  Clock& clock = SystemClock();
  std::int64_t last = clock.TickMs();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t tick = clock.TickMs();
    EXPECT_GE(tick, last);
    last = tick;
  }
  const std::int64_t deadline = clock.TickMs() + 3;
  SleepOn(clock, deadline);
  EXPECT_GE(clock.TickMs(), deadline);
  SleepOn(clock, deadline - 1000);  // long past: at once
}

}  // namespace
}  // namespace halvex
