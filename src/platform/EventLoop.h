#pragma once
// The main thread's event loop: a FIFO of tasks, timers and the hand-over
// requests of the loop threads.
//
// Serial rule: tasks, timer ticks and requests run only from the top level of
// Run()/RunPending(), one after another; never while another one is in
// progress, also not while it blocks (a database wait, a join of a loop's
// threads). A nested RunPending() is a no-op.
//
// The loop must outlive its timers and requesters.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "platform/Clock.h"

namespace halvex {

class EventLoop {
 public:
  explicit EventLoop(Clock& clock);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  Clock& GetClock();

  // Runs tasks, ticks and requests until Quit(). Call on the thread that owns
  // the loop (the first thread to call Run or RunPending becomes the owner).
  void Run();
  // Runs what is due now (tasks queued before the call, due timer ticks,
  // pending requests) without blocking; returns how many ran. For tests and
  // for shutdown drains.
  int RunPending();
  // Any thread: makes Run() return after the current task.
  void Quit();
  bool QuitRequested() const;
  // Tasks, calls and requests waiting in the queue (diagnostics and tests).
  std::size_t Queued() const;
  // True on the loop's own thread.
  bool InLoopThread() const;

  // Any thread: run `task` later on the loop thread, in FIFO order.
  void Post(std::function<void()> task);
  // Any thread: run `task` on the loop thread and wait for it. On the loop
  // thread itself it runs at once (the caller's own work). An exception in
  // the task is rethrown to the caller. Returns false (task not run) when
  // the loop has quit.
  bool Call(std::function<void()> task);

  // Exceptions escaping a task, tick or request are caught at the top and
  // passed here (default: ignored).
  void SetExceptionHandler(std::function<void(std::exception_ptr)> handler);

  struct Impl;
  Impl& GetImpl() { return *FImpl; }

 private:
  std::unique_ptr<Impl> FImpl;  // owned
};

// A hand-over channel of one worker thread to the loop: Request() queues a
// task and blocks until the loop thread has run it. Withdraw() (any thread)
// makes a pending task never run and the blocked Request() return false at
// once; later Requests return false until Reset().
class Requester {
 public:
  explicit Requester(EventLoop& loop);
  ~Requester();  // withdraws
  Requester(const Requester&) = delete;
  Requester& operator=(const Requester&) = delete;

  // Worker thread. True when the task ran (its exception, if any, went to the
  // loop's handler); false when withdrawn or the loop quit. On the loop thread
  // itself the task runs at once.
  bool Request(std::function<void()> task);
  // Any thread. When the task is running on the loop thread right now,
  // returns after it ends (unless called from inside that task).
  void Withdraw();
  void Reset();

  struct State;

 private:
  EventLoop& FLoop;                // not owned
  std::shared_ptr<State> FState;   // shared with the loop's queue
};

// A timer with the behaviour of the platform timer: created disabled;
// enabling a disabled timer arms it at now + interval, enabling an enabled
// one changes nothing; at most one tick is pending at a time and missed
// periods are not caught up. SetEnabled and SetInterval may be called from
// any thread; OnTimer runs on the loop thread.
class Timer {
 public:
  Timer(EventLoop& loop, std::int64_t intervalMs, std::function<void()> onTimer);
  // Disables; a pending tick is dropped. From another thread while the tick
  // runs, returns after it ends.
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void SetEnabled(bool enabled);
  bool Enabled() const;
  // Changing the interval of an enabled timer re-arms it at now + interval.
  // An interval of 0 or less never ticks.
  void SetInterval(std::int64_t ms);
  std::int64_t Interval() const;

  struct State;

 private:
  EventLoop& FLoop;               // not owned
  std::shared_ptr<State> FState;  // shared with the loop's timer list
};

}  // namespace halvex
