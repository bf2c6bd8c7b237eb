#pragma once
// The one clock of the program: local date-time (day count with the time of
// day as a fraction, day 0 = 30 December 1899) and a 64-bit monotonic
// millisecond tick. Everything that reads "now" or measures a delay takes a
// Clock&, so tests can set and step time instead of sleeping.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Calendar.h"

namespace halvex {

class Clock {
 public:
  virtual ~Clock() = default;
  // Local date-time, millisecond resolution.
  virtual TDateTime Now() = 0;
  // Monotonic milliseconds; never wraps, never goes back.
  virtual std::int64_t TickMs() = 0;
  // Blocks the calling thread until TickMs() >= deadline or until woken by
  // `wake` (spurious returns allowed). The system clock sleeps in real
  // time; the manual clock returns when time is stepped past the deadline.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                         std::int64_t deadlineTick) = 0;
};

// The real clock (CLOCK_MONOTONIC and the local time zone).
Clock& SystemClock();

// A clock for tests that moves only when the test steps it: starts at the
// given date-time and tick; a thread in WaitUntil stays blocked until a step
// passes its deadline (the tests also have one that jumps when waited on).
// Thread-safe; stepping wakes every thread waiting in WaitUntil.
class ManualClock : public Clock {
 public:
  explicit ManualClock(TDateTime start = 46373.375 /* 17.12.2026 09:00 */, std::int64_t tick = 1'000'000);
  TDateTime Now() override;
  std::int64_t TickMs() override;
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 std::int64_t deadlineTick) override;

  // WaitUntil that also returns once `realCap` of real time has passed, for
  // a waiter that must notice what no step will tell it (its end).
  void WaitUntilFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                    std::int64_t deadlineTick, std::chrono::milliseconds realCap);
  // True while `thread` waits in WaitUntil for a deadline still ahead: a
  // step that does not reach it leaves that thread where it is.
  bool Blocked(std::thread::id thread);

  void SetNow(TDateTime now);          // date-time only
  void SetTick(std::int64_t tick);     // tick only
  void Advance(std::int64_t ms);       // steps both

 private:
  // A thread blocked in WaitUntil. `busy` counts steppers that are about to
  // notify it; the waiter leaves only when none is, so its mutex and
  // condition variable are never touched after it returned.
  struct Waiter {
    std::mutex* m;                 // not owned
    std::condition_variable* cv;   // not owned
    int busy;
    std::thread::id thread;
    std::int64_t deadline;
  };
  void NotifyWaiters();
  std::mutex FMutex;
  std::condition_variable FIdle;   // a waiter's busy count dropped to 0
  std::int64_t FNowMs;             // date-time in whole milliseconds since day 0
  std::int64_t FTick;
  std::vector<Waiter*> FWaiters;   // not owned (they live on the waiters' stacks)
};

}  // namespace halvex
