#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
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

TEST(ManualClockTest, SteppingPastTheDeadlineWakesEverySleeper) {
  ManualClock clock(0, 0);
  std::vector<std::thread> sleepers;
  for (std::int64_t deadline : {10, 20, 30}) sleepers.emplace_back([&, deadline] { SleepOn(clock, deadline); });
  clock.Advance(5);   // wakes them early; they sleep on
  clock.SetTick(30);  // all three are due
  for (auto& t : sleepers) t.join();
}

// Sleepers come and go (their mutex and condition variable die with them)
// while another thread steps the clock: no wake-up may touch a gone sleeper.
TEST(ManualClockTest, SleepersMayLeaveWhileTheClockIsStepped) {
  ManualClock clock(0, 0);
  std::atomic<bool> stop{false};
  std::thread stepper([&] {
    while (!stop) clock.Advance(1);
  });
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 4; ++i)
    sleepers.emplace_back([&] {
      for (int round = 0; round < 200; ++round) SleepOn(clock, clock.TickMs() + 3);
    });
  for (auto& t : sleepers) t.join();
  stop = true;
  stepper.join();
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
