/*
 * Checks how posted tasks, blocking calls, withdrawable requests and timers take turns on one
 * event loop. One fixture steps the loop from the test thread with RunPending, so rounds can be
 * counted; the other leaves Run on a thread of its own, for blocking and waking. Timers follow a
 * manual clock that moves only when test code moves it, while waits between threads are bounded in
 * real time. Where a worker's request must be queued first, a test watches the queue length before
 * it goes on, and it joins the worker before reading its result.
 */
#include "platform/EventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvex {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;  // generous: only a broken loop waits this long

// A one-shot flag that threads can wait for.
class Signal {
 public:
  void Set() {
    std::lock_guard<std::mutex> g(FMutex);
    FSet = true;
    // Notified under the lock, so a waiter cannot return, and its test cannot destroy the
    // condition variable, before notify_all is done.
    FCv.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(FMutex);
    // The predicate covers a Set that came before the Wait as well as spurious wake-ups; false
    // means that the patience ran out.
    return FCv.wait_for(lock, kPatience, [&] { return FSet; });
  }
  bool IsSet() {
    std::lock_guard<std::mutex> g(FMutex);
    return FSet;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FCv;
  bool FSet = false;
};

// Waits for a state that another thread brings about.
template <class Pred>
bool Eventually(Pred pred) {
  // Measured on the steady clock, because the manual clock of the tests stands still while they
  // wait here.
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// What ran, in order, from whichever thread.
class Journal {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> g(FMutex);
    FEntries.push_back(what);
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> g(FMutex);
    return FEntries;
  }

 private:
  std::mutex FMutex;
  std::vector<std::string> FEntries;
};

// The test thread owns the loop and drives it with RunPending.
class EventLoopTest : public ::testing::Test {
 protected:
  // Declared before the loop, which refers to it, so that it is also destroyed after the loop.
  ManualClock clock;
  EventLoop loop{clock};
  Journal journal;

  std::function<void()> Note(const std::string& what) {
    return [this, what] { journal.Add(what); };
  }
  // Runs a round on the still empty queue before any worker starts, so the test thread is the
  // first to drive the loop.
  void ClaimLoop() { EXPECT_EQ(loop.RunPending(), 0); }
};

// The loop runs Run() on a thread of its own, as the program's main thread does.
class RunningLoopTest : public EventLoopTest {
 protected:
  void SetUp() override {
    FThread = std::thread([this] {
      // Written before Run starts, and the Call in SetUp returns only after the loop has served
      // it, so tests can read loopThread without a lock.
      loopThread = std::this_thread::get_id();
      loop.Run();
    });
    // Returns once Run() serves the queue.
    ASSERT_TRUE(loop.Call([] {}));
  }
  void TearDown() override {
    // Quit must come before the join, as Run does not return without it. Both happen here, while
    // the loop, clock and journal of the base fixture still exist.
    loop.Quit();
    if (FThread.joinable()) FThread.join();
  }

  std::thread::id loopThread;

 private:
  std::thread FThread;
};

// A round serves what was queued when it began. Task b posts d during the first round, which
// therefore returns 3, and d alone makes up the second.
TEST_F(EventLoopTest, TasksRunInPostingOrderAndLaterPostsWaitForTheNextRound) {
  loop.Post(Note("a"));
  loop.Post([this] {
    journal.Add("b");
    loop.Post(Note("d"));
  });
  loop.Post(Note("c"));

  EXPECT_EQ(loop.RunPending(), 3);
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(loop.RunPending(), 1);
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(loop.RunPending(), 0);
}

TEST_F(EventLoopTest, RequestPostedWhileAHandlerBlocksRunsOnlyAfterIt) {
  Requester requester(loop);
  std::thread worker;
  int nested = -1;
  loop.Post([&] {
    journal.Add("handler begins");
    worker = std::thread([&] { requester.Request(Note("request")); });
    // The handler's own blocking wait, with the request queued meanwhile.
    EXPECT_TRUE(Eventually([&] { return loop.Queued() == 1; }));
    // Inside a task RunPending returns 0 and leaves the request in the queue, so a handler that
    // blocks is not re-entered by other work.
    nested = loop.RunPending();
    loop.Run();  // nested: returns at once
    journal.Add("handler ends");
  });

  // The first round counts the handler alone, the second the request. Only then can the worker be
  // joined, because Request blocks until its task is served.
  EXPECT_EQ(loop.RunPending(), 1);
  EXPECT_EQ(loop.RunPending(), 1);
  worker.join();
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(journal.Entries(),
            (std::vector<std::string>{"handler begins", "handler ends", "request"}));
}

TEST_F(RunningLoopTest, RequestArrivingDuringABlockingHandlerWaitsForIt) {
  Signal handlerStarted, releaseHandler;
  loop.Post([&] {
    journal.Add("handler begins");
    handlerStarted.Set();
    releaseHandler.Wait();
    journal.Add("handler ends");
  });
  ASSERT_TRUE(handlerStarted.Wait());

  Requester requester(loop);
  bool ran = false;
  std::thread worker([&] { ran = requester.Request(Note("request")); });
  // A task leaves the queue before it runs, so the blocked handler is not counted and 1 means that
  // the request has arrived.
  ASSERT_TRUE(Eventually([&] { return loop.Queued() == 1; }));
  releaseHandler.Set();
  // The request runs behind the handler, so this join also shows that the handler is done with the
  // signals it refers to.
  worker.join();

  EXPECT_TRUE(ran);
  EXPECT_EQ(journal.Entries(),
            (std::vector<std::string>{"handler begins", "handler ends", "request"}));
}

TEST_F(RunningLoopTest, CallRunsOnTheLoopThreadAndPassesItsErrorBack) {
  std::thread::id ranOn;
  EXPECT_TRUE(loop.Call([&] { ranOn = std::this_thread::get_id(); }));
  EXPECT_EQ(ranOn, loopThread);
  EXPECT_NE(ranOn, std::this_thread::get_id());

  // Call rethrows in its caller what the function threw on the loop thread.
  EXPECT_THROW(loop.Call([] { throw std::runtime_error("refused"); }), std::runtime_error);
  // The loop goes on after the failed call.
  EXPECT_TRUE(loop.Call(Note("after")));
  EXPECT_EQ(journal.Entries(), std::vector<std::string>{"after"});
}

// A Call from the loop's own thread cannot wait for the queue, since that thread would be waiting
// for itself. It runs its function at once, even ahead of a task posted earlier.
TEST_F(EventLoopTest, CallOnTheLoopThreadRunsInline) {
  loop.Post([&] {
    loop.Post(Note("queued"));
    EXPECT_TRUE(loop.Call(Note("inline")));
    journal.Add("caller goes on");
  });
  loop.RunPending();
  loop.RunPending();
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"inline", "caller goes on", "queued"}));
}

TEST_F(EventLoopTest, WithdrawnRequestNeverRunsAndItsWaiterReturnsAtOnce) {
  ClaimLoop();
  Requester requester(loop);
  std::atomic<int> result{-1};
  // Request blocks until it is served or withdrawn, so it needs its own thread; -1 would mean that
  // it has not returned.
  std::thread worker([&] { result = requester.Request(Note("withdrawn")) ? 1 : 0; });
  ASSERT_TRUE(Eventually([&] { return loop.Queued() == 1; }));

  // The loop does not serve requests now, yet the waiter is released.
  requester.Withdraw();
  worker.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(loop.Queued(), 0u);
  EXPECT_EQ(loop.RunPending(), 0);

  // Withdrawn stays withdrawn until Reset.
  EXPECT_FALSE(requester.Request(Note("too late")));
  requester.Reset();
  std::thread again([&] { result = requester.Request(Note("after reset")) ? 1 : 0; });
  ASSERT_TRUE(Eventually([&] { return loop.Queued() == 1; }));
  EXPECT_EQ(loop.RunPending(), 1);
  again.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(journal.Entries(), std::vector<std::string>{"after reset"});
}

TEST_F(RunningLoopTest, WithdrawWhileTheRequestRunsWaitsForItsEnd) {
  Requester requester(loop);
  Signal started, release;
  std::atomic<bool> finished{false};
  std::atomic<bool> seenFinished{false};
  bool ran = false;
  std::thread worker([&] {
    ran = requester.Request([&] {
      started.Set();
      release.Wait();
      finished = true;
    });
  });
  ASSERT_TRUE(started.Wait());

  Signal withdrawing;
  std::thread closer([&] {
    withdrawing.Set();
    requester.Withdraw();
    // Read straight after Withdraw returns, so it would be false if Withdraw had not waited for
    // the running request.
    seenFinished = finished.load();
  });
  ASSERT_TRUE(withdrawing.Wait());
  // The signal comes just before Withdraw, so the yields give the closer time to get inside it
  // while the request is still held. A closer that gets there late finds the request running or
  // over, and the expectations hold either way.
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
  release.Set();
  closer.join();
  worker.join();

  EXPECT_TRUE(seenFinished);
  // A request that had already begun counts as run, although it was withdrawn meanwhile.
  EXPECT_TRUE(ran);
}

// Withdraw normally waits for a running request, which from inside that request would never end.
// Here it returns at once, the request still counts as run, and later ones are refused.
TEST_F(EventLoopTest, WithdrawFromInsideTheRunningRequestDoesNotWait) {
  ClaimLoop();
  Requester requester(loop);
  bool ran = false;
  std::thread worker([&] { ran = requester.Request([&] { requester.Withdraw(); }); });
  ASSERT_TRUE(Eventually([&] { return loop.Queued() == 1; }));
  EXPECT_EQ(loop.RunPending(), 1);
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(requester.Request(Note("withdrawn")));
}

TEST_F(EventLoopTest, QuitReleasesEveryWaiterAndDropsLaterWork) {
  ClaimLoop();
  Requester requester(loop);
  std::atomic<int> requested{-1}, called{-1};
  std::thread worker([&] { requested = requester.Request(Note("request")) ? 1 : 0; });
  std::thread caller([&] { called = loop.Call(Note("call")) ? 1 : 0; });
  ASSERT_TRUE(Eventually([&] { return loop.Queued() == 2; }));

  // Neither waiter is ever served: Quit itself must release both, and false tells them that their
  // work did not run.
  loop.Quit();
  worker.join();
  caller.join();
  EXPECT_EQ(requested, 0);
  EXPECT_EQ(called, 0);

  loop.Post(Note("after quit"));
  EXPECT_EQ(loop.RunPending(), 0);
  loop.Run();  // returns at once
  EXPECT_FALSE(requester.Request(Note("request after quit")));
  EXPECT_TRUE(loop.QuitRequested());
  EXPECT_TRUE(journal.Entries().empty());
}

// Both tasks are queued before Run starts, so Quit has to take effect between two tasks of the
// same round, not just at its end.
TEST_F(EventLoopTest, QuitInsideATaskEndsRunAfterThatTask) {
  loop.Post([&] {
    journal.Add("quits");
    loop.Quit();
  });
  loop.Post(Note("never"));
  loop.Run();
  EXPECT_EQ(journal.Entries(), std::vector<std::string>{"quits"});
}

TEST_F(EventLoopTest, ErrorsOfTasksTicksAndRequestsGoToTheHandlerAndTheLoopGoesOn) {
  std::vector<std::string> errors;
  loop.SetExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      errors.push_back(ex.what());
    }
  });
  Timer timer(loop, 100, [] { throw std::runtime_error("tick"); });
  Requester requester(loop);
  bool requestResult = false;

  loop.Post([] { throw std::runtime_error("task"); });
  loop.Post(Note("next task"));
  std::thread worker(
      [&] { requestResult = requester.Request([] { throw std::runtime_error("request"); }); });
  // Waiting for three entries fixes the order: the request stands behind both posted tasks before
  // the round starts.
  ASSERT_TRUE(Eventually([&] { return loop.Queued() == 3; }));
  timer.SetEnabled(true);
  clock.Advance(100);

  // Three queued entries and one tick make 4, and the errors show that the queue is served before
  // due timers. Unlike Call, a Request whose function throws returns true, because it ran; the
  // error goes to the handler instead of the waiter.
  EXPECT_EQ(loop.RunPending(), 4);
  worker.join();
  EXPECT_TRUE(requestResult);
  EXPECT_EQ(errors, (std::vector<std::string>{"task", "request", "tick"}));
  EXPECT_EQ(journal.Entries(), std::vector<std::string>{"next task"});
  EXPECT_TRUE(timer.Enabled());
}

// ---------------------------------------------------------------------------
// Timers, stepped on the manual clock.

struct TimerStep {
  // Advance moves the clock by `value` ms and Interval sets `value` as the new interval; Enable
  // and Disable do not read it.
  enum Op { Advance, Enable, Disable, Interval } op;
  std::int64_t value;
  int ticksAfter;  // ticks that RunPending finds after this step; -1: not run
};

struct TimerCase {
  const char* name;
  std::int64_t interval;
  std::vector<TimerStep> steps;
};

class TimerScript : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimerScript, TicksAsThePlatformTimer) {
  ManualClock clock;
  EventLoop loop(clock);
  int ticks = 0;
  Timer timer(loop, GetParam().interval, [&] { ++ticks; });
  int step = 0;
  for (const TimerStep& s : GetParam().steps) {
    switch (s.op) {
      case TimerStep::Advance: clock.Advance(s.value); break;
      case TimerStep::Enable: timer.SetEnabled(true); break;
      case TimerStep::Disable: timer.SetEnabled(false); break;
      case TimerStep::Interval: timer.SetInterval(s.value); break;
    }
    // Without a round a due tick stays pending, which lets the following step act on it before it
    // is served.
    if (s.ticksAfter < 0) continue;
    ticks = 0;
    loop.RunPending();
    EXPECT_EQ(ticks, s.ticksAfter) << "after step " << step;
    ++step;
  }
}

using S = TimerStep;
// Advances add up within a case. In the second, a timer enabled at 0 is served late at 350: the
// missed 100, 200 and 300 give one tick, and the next comes at 450, not 400. In
// DisableDropsADueTick, the tick due at 100 is dropped at 150 and enabling there makes 250 the
// next. In NewIntervalRearmsAnEnabledTimer, the change to 200 at time 60 moves the tick from 100
// to 260.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimerScript,
    ::testing::Values(
        TimerCase{"CreatedDisabled", 100, {{S::Advance, 1000, 0}}},
        TimerCase{"OneTickForMissedPeriodsThenOneIntervalOn",
                  100,
                  {{S::Enable, 0, 0}, {S::Advance, 350, 1}, {S::Advance, 0, 0}, {S::Advance, 99, 0},
                   {S::Advance, 1, 1}, {S::Advance, 100, 1}}},
        TimerCase{"EnablingAnEnabledTimerDoesNotRearm",
                  100,
                  {{S::Enable, 0, 0}, {S::Advance, 60, 0}, {S::Enable, 0, 0}, {S::Advance, 40, 1}}},
        TimerCase{"DisableDropsADueTick",
                  100,
                  {{S::Enable, 0, 0}, {S::Advance, 150, -1}, {S::Disable, 0, 0}, {S::Enable, 0, 0},
                   {S::Advance, 99, 0}, {S::Advance, 1, 1}}},
        TimerCase{"KeepsItsPeriodWhileServedInTimeAndEnableArmsAfresh",
                  100,
                  {{S::Enable, 0, 0}, {S::Advance, 150, 1}, {S::Advance, 100, 1}, {S::Advance, 100, 1},
                   {S::Disable, 0, 0}, {S::Advance, 500, 0}, {S::Enable, 0, 0}, {S::Advance, 99, 0},
                   {S::Advance, 1, 1}}},
        TimerCase{"DisabledBeforeItsTickIsDue",
                  100,
                  {{S::Enable, 0, 0}, {S::Advance, 100, 1}, {S::Advance, 90, 0}, {S::Disable, 0, 0},
                   {S::Advance, 10, 0}}},
        TimerCase{"NewIntervalRearmsAnEnabledTimer",
                  100,
                  {{S::Enable, 0, 0}, {S::Advance, 60, 0}, {S::Interval, 200, 0}, {S::Advance, 140, 0},
                   {S::Advance, 60, 1}}},
        TimerCase{"SameIntervalChangesNothing",
                  100,
                  {{S::Enable, 0, 0}, {S::Advance, 60, 0}, {S::Interval, 100, 0}, {S::Advance, 40, 1}}},
        TimerCase{"NewIntervalOfADisabledTimerIsUsedOnEnable",
                  100,
                  {{S::Interval, 30, 0}, {S::Enable, 0, 0}, {S::Advance, 30, 1}}},
        TimerCase{"ZeroIntervalNeverTicksUntilGivenOne",
                  0,
                  {{S::Enable, 0, 0}, {S::Advance, 1000, 0}, {S::Interval, 100, 0}, {S::Advance, 100, 1}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(EventLoopTest, TickHandlerMayRestartItselfAndDestroyAnotherTimer) {
  std::unique_ptr<Timer> victim;
  int victimTicks = 0;
  std::unique_ptr<Timer> own;
  // The handler captures `own` by reference, so the pointer is declared first and filled here,
  // before any tick can use it.
  own = std::make_unique<Timer>(loop, 100, [&] {
    journal.Add("own");
    own->SetEnabled(false);
    clock.Advance(30);  // the handler's own work takes a while
    own->SetEnabled(true);
    victim.reset();
  });
  victim = std::make_unique<Timer>(loop, 100, [&] { ++victimTicks; });
  own->SetEnabled(true);
  clock.Advance(1);
  victim->SetEnabled(true);  // due 1 ms after `own`, both due below
  // The clock is now at 201, with `own` due since 100 and `victim` since 101. `own` is served
  // first, moves the clock to 231, re-arms for 331 and destroys `victim`, whose overdue tick must
  // vanish with it. The round therefore counts 1.
  clock.Advance(200);

  EXPECT_EQ(loop.RunPending(), 1);
  EXPECT_EQ(victimTicks, 0);
  EXPECT_FALSE(victim);
  // Re-enabled at the end of its work: the next tick is one interval after that.
  clock.Advance(99);
  EXPECT_EQ(loop.RunPending(), 0);
  clock.Advance(1);
  EXPECT_EQ(loop.RunPending(), 1);
}

// Posted tasks come before due timers in a round, so the timer is gone by the time its tick would
// be served, and only the task is counted.
TEST_F(EventLoopTest, TimerDestroyedByAnEarlierTaskNeverTicks) {
  int ticks = 0;
  auto timer = std::make_unique<Timer>(loop, 50, [&] { ++ticks; });
  timer->SetEnabled(true);
  clock.Advance(50);
  loop.Post([&] { timer.reset(); });
  EXPECT_EQ(loop.RunPending(), 1);
  EXPECT_EQ(ticks, 0);
}

TEST_F(RunningLoopTest, TimerEnabledFromAnotherThreadTicksWhenTheClockGetsThere) {
  Signal ticked;
  std::atomic<int> ticks{0};
  std::thread::id tickThread;
  Timer timer(loop, 750, [&] {
    tickThread = std::this_thread::get_id();
    ++ticks;
    ticked.Set();
  });
  // The loop sleeps with no timer armed; another thread switches it on.
  std::thread other([&] { timer.SetEnabled(true); });
  // Joined before the clock moves, so that the timer is armed at 0 and due at 750. Armed after the
  // advances, it would never tick, as nothing moves the clock further.
  other.join();
  EXPECT_TRUE(timer.Enabled());

  clock.Advance(749);
  clock.Advance(1);
  ASSERT_TRUE(ticked.Wait());
  EXPECT_TRUE(loop.Call([] {}));  // the tick's round is over
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(tickThread, loopThread);
}

TEST_F(RunningLoopTest, PostFromAnotherThreadWakesTheSleepingLoop) {
  Signal ran;
  std::thread other([&] { loop.Post([&] { ran.Set(); }); });
  other.join();
  // No timer is armed and the clock stands still, so the Post itself has to wake the loop;
  // otherwise this wait runs out and returns false.
  EXPECT_TRUE(ran.Wait());
}

}  // namespace
}  // namespace halvex
