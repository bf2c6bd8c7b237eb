#include "platform/Clock.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace halvex {

namespace {

class RealClock final : public Clock {
 public:
  RealClock() { tzset(); }

  TDateTime Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::int64_t ms = 0;
    if (!LocalMsOfUnix(ts.tv_sec, ts.tv_nsec / 1'000'000, ms)) return 0;
    return MsToDateTime(ms);
  }

  std::int64_t TickMs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
  }

  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 std::int64_t deadlineTick) override {
    if (deadlineTick == std::numeric_limits<std::int64_t>::max()) {
      wake.wait(lock);
      return;
    }
    const std::int64_t left = deadlineTick - TickMs();
    if (left <= 0) return;
    // Long waits are cut into pieces; the caller loops anyway.
    constexpr std::int64_t kMaxPiece = 3'600'000;
    wake.wait_for(lock, std::chrono::milliseconds(std::min(left, kMaxPiece)));
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

// Kept in whole milliseconds, so that many small steps add up exactly.
ManualClock::ManualClock(TDateTime start, std::int64_t tick) : FNowMs(DateTimeToMs(start)), FTick(tick) {}

TDateTime ManualClock::Now() {
  std::lock_guard<std::mutex> g(FMutex);
  return MsToDateTime(FNowMs);
}

std::int64_t ManualClock::TickMs() {
  std::lock_guard<std::mutex> g(FMutex);
  return FTick;
}

void ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                            std::int64_t deadlineTick) {
  WaitUntilFor(lock, wake, deadlineTick, std::chrono::milliseconds::max());
}

void ManualClock::WaitUntilFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                               std::int64_t deadlineTick, std::chrono::milliseconds realCap) {
  Waiter self{lock.mutex(), &wake, 0, std::this_thread::get_id(), deadlineTick};
  {
    // Registered under the caller's lock: a step after this point must take
    // that lock to notify, so its wake-up cannot slip in before the wait.
    std::lock_guard<std::mutex> g(FMutex);
    if (FTick >= deadlineTick) return;
    FWaiters.push_back(&self);
  }
  if (realCap == std::chrono::milliseconds::max()) {
    wake.wait(lock);
  } else {
    wake.wait_for(lock, realCap);
  }
  // Leave without the caller's lock: a stepper may need it to finish notifying us.
  lock.unlock();
  {
    std::unique_lock<std::mutex> g(FMutex);
    FIdle.wait(g, [&] { return self.busy == 0; });
    FWaiters.erase(std::find(FWaiters.begin(), FWaiters.end(), &self));
  }
  lock.lock();
}

bool ManualClock::Blocked(std::thread::id thread) {
  std::lock_guard<std::mutex> g(FMutex);
  for (const Waiter* w : FWaiters)
    if (w->thread == thread && w->deadline > FTick) return true;
  return false;
}

void ManualClock::SetNow(TDateTime now) {
  {
    std::lock_guard<std::mutex> g(FMutex);
    FNowMs = DateTimeToMs(now);
  }
  NotifyWaiters();
}

void ManualClock::SetTick(std::int64_t tick) {
  {
    std::lock_guard<std::mutex> g(FMutex);
    FTick = tick;
  }
  NotifyWaiters();
}

void ManualClock::Advance(std::int64_t ms) {
  {
    std::lock_guard<std::mutex> g(FMutex);
    FTick += ms;
    FNowMs += ms;
  }
  NotifyWaiters();
}

void ManualClock::NotifyWaiters() {
  std::vector<Waiter*> waiters;
  {
    std::lock_guard<std::mutex> g(FMutex);
    waiters = FWaiters;
    for (Waiter* w : waiters) ++w->busy;
  }
  // Never holds FMutex while taking a waiter's mutex (waiters take them the
  // other way round).
  for (Waiter* w : waiters) {
    std::lock_guard<std::mutex> g(*w->m);
    w->cv->notify_all();
  }
  {
    std::lock_guard<std::mutex> g(FMutex);
    for (Waiter* w : waiters) --w->busy;
  }
  FIdle.notify_all();
}

}  // namespace halvex
