/*
 * Runs posted tasks, blocking calls, hand-over requests and timer ticks one after another on a
 * single thread, the first to enter Run or RunPending. One mutex guards the queue, the timer list
 * and the shared states, and is released while a task runs, so that tasks may call back into the
 * loop. Each batch takes queued entries first, then due timers; Run then sleeps until work arrives
 * or a timer falls due. Waiting callers sleep on a second condition variable, signalled when their
 * entry ends or is dropped.
 */
#include "platform/EventLoop.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace halvex {

// Guarded by the loop's mutex.
struct Requester::State {
  enum class Phase { Idle, Queued, Running };
  Phase phase = Phase::Idle;
  // Stays set until Reset; while it is set, Request refuses new work.
  bool withdrawn = false;
  bool ran = false;  // outcome of the last request
  std::function<void()> task;
};

// Guarded by the loop's mutex, except onTimer: set once at creation and only
// read afterwards.
struct Timer::State {
  std::function<void()> onTimer;
  std::int64_t interval = 0;
  std::int64_t due = 0;
  bool enabled = false;
  bool destroyed = false;
  bool running = false;
};

namespace {

// Shared by the waiting caller and the queue entry. Finished without ran means that Quit dropped
// the call.
struct CallState {
  std::function<void()> task;
  bool finished = false;
  bool ran = false;
  std::exception_ptr error;
};

// One queue entry: a posted task, a Call or a hand-over request.
struct Item {
  std::function<void()> task;
  std::shared_ptr<CallState> call;
  std::shared_ptr<Requester::State> request;
};

// Stands both for "no timer due" and for a wait without a deadline.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// Now + interval without overflow, also on a clock that was run to its end.
// A timer without a positive interval never ticks.
std::int64_t DueAfter(std::int64_t now, std::int64_t interval) {
  if (interval <= 0) return kNever;
  return now > kNever - interval ? kNever : now + interval;
}

}  // namespace

struct EventLoop::Impl {
  explicit Impl(Clock& c) : clock(c) {}

  Clock& clock;  // not owned
  std::mutex m;
  std::condition_variable wake;  // the loop thread waits here for work
  std::condition_variable done;  // callers wait here for their task
  std::deque<Item> queue;
  std::vector<std::shared_ptr<Timer::State>> timers;
  std::function<void(std::exception_ptr)> onException;
  bool quit = false;
  // A default id means that no thread has run the loop yet. Once claimed, the owner is kept, even
  // after Run returns.
  std::atomic<std::thread::id> owner{};
  int depth = 0;  // owner thread only: >0 while a task, tick or request runs

  bool InLoopThread() const { return owner.load() == std::this_thread::get_id(); }

  bool ClaimOwner() {
    std::thread::id none;
    const std::thread::id self = std::this_thread::get_id();
    // A failed exchange writes the current owner into none, so the second test recognises a thread
    // that claimed the loop earlier.
    return owner.compare_exchange_strong(none, self) || none == self;
  }

  void Report(std::exception_ptr error) {
    std::function<void(std::exception_ptr)> handler;
    {
      std::lock_guard<std::mutex> g(m);
      // Copied so that the handler runs without the mutex and may itself post work or replace the
      // handler. With no handler set, the exception is dropped.
      handler = onException;
    }
    if (!handler) return;
    try {
      handler(error);
    } catch (...) {
      // A failing handler must not take the loop down.
    }
  }

  void RunGuarded(const std::function<void()>& task) {
    try {
      task();
    } catch (...) {
      Report(std::current_exception());
    }
  }

  // Earliest due tick of an enabled timer; under m.
  std::int64_t NextDue() const {
    std::int64_t next = kNever;
    for (const auto& t : timers)
      if (t->enabled && t->interval > 0) next = std::min(next, t->due);
    return next;
  }

  int RunQueued();
  int RunTimers();
  int RunBatch();
};

namespace {

// Marks the loop thread as busy, so that nested runs do nothing.
class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : FDepth(depth) { ++FDepth; }
  ~DepthGuard() { --FDepth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& FDepth;  // not owned
};

}  // namespace

int EventLoop::Impl::RunQueued() {
  std::size_t count;
  {
    std::lock_guard<std::mutex> g(m);
    // The count is fixed up front: tasks queued meanwhile wait for the next batch, so a task that
    // keeps posting itself cannot starve the timers.
    count = queue.size();
  }
  int ran = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Item item;
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> g(m);
      // Withdraw or Quit may have shortened the queue since it was counted.
      if (quit || queue.empty()) break;
      item = std::move(queue.front());
      queue.pop_front();
      if (item.request) {
        // Changed under the same lock as the removal, so Withdraw finds either an entry it can
        // erase or a run it must wait for.
        item.request->phase = Requester::State::Phase::Running;
        task = std::move(item.request->task);
      } else if (item.call) {
        task = std::move(item.call->task);
      } else {
        task = std::move(item.task);
      }
    }
    if (item.call) {
      std::exception_ptr error;
      try {
        task();
      } catch (...) {
        error = std::current_exception();
      }
      // Destroys the captures before the caller is released, since they may refer to objects on
      // the caller's stack.
      task = nullptr;
      std::lock_guard<std::mutex> g(m);
      item.call->error = error;
      item.call->ran = true;
      item.call->finished = true;
      done.notify_all();
    } else if (item.request) {
      // An exception goes to the loop's handler, not to the requester; the request still counts as
      // run.
      RunGuarded(task);
      task = nullptr;
      std::lock_guard<std::mutex> g(m);
      item.request->ran = true;
      item.request->phase = Requester::State::Phase::Idle;
      done.notify_all();
    } else {
      RunGuarded(task);
    }
    ++ran;
  }
  return ran;
}

// Collects the due timers, earliest first and equal ones in order of creation, then ticks each
// without the lock. With interval 100 and due 1000, a pass at tick 1350 ticks once and sets the
// next due time to 1450. The shared pointers keep a timer's state alive even if a tick destroys
// the timer.
int EventLoop::Impl::RunTimers() {
  const std::int64_t now = clock.TickMs();
  std::vector<std::shared_ptr<Timer::State>> due;
  {
    std::lock_guard<std::mutex> g(m);
    if (quit) return 0;
    for (const auto& t : timers)
      if (t->enabled && t->interval > 0 && t->due <= now) due.push_back(t);
    // Under the lock: other threads may re-arm these timers meanwhile.
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return a->due < b->due; });
  }
  int ran = 0;
  for (const auto& t : due) {
    {
      // An earlier tick may have stopped, re-armed or destroyed this timer.
      std::lock_guard<std::mutex> g(m);
      if (quit || t->destroyed || !t->enabled || t->interval <= 0 || t->due > now) continue;
      // One tick for however many periods passed; the next is one interval on.
      t->due = DueAfter(clock.TickMs(), t->interval);
      // Lets a destructor on another thread see the tick and wait for its end.
      t->running = true;
    }
    RunGuarded(t->onTimer);
    {
      std::lock_guard<std::mutex> g(m);
      t->running = false;
      done.notify_all();
    }
    ++ran;
  }
  return ran;
}

int EventLoop::Impl::RunBatch() {
  DepthGuard busy(depth);
  const int ran = RunQueued();
  return ran + RunTimers();
}

EventLoop::EventLoop(Clock& clock) : FImpl(std::make_unique<Impl>(clock)) {}

// Quit does not wait for Run to return, so the loop thread must have left Run before the loop
// object goes away.
EventLoop::~EventLoop() { Quit(); }

Clock& EventLoop::GetClock() { return FImpl->clock; }

void EventLoop::Run() {
  Impl& im = *FImpl;
  // Returns at once on a thread that is not the owner, and inside a running task or tick.
  if (!im.ClaimOwner() || im.depth > 0) return;
  for (;;) {
    im.RunBatch();
    std::unique_lock<std::mutex> lock(im.m);
    // The checks and the start of the wait share one lock, so a Post cannot slip in between
    // unnoticed. The clock may return early, hence the repeated checks.
    for (;;) {
      if (im.quit) return;
      if (!im.queue.empty()) break;
      const std::int64_t next = im.NextDue();
      if (next != kNever && next <= im.clock.TickMs()) break;
      im.clock.WaitUntil(lock, im.wake, next);
    }
  }
}

int EventLoop::RunPending() {
  Impl& im = *FImpl;
  if (!im.ClaimOwner() || im.depth > 0) return 0;
  return im.RunBatch();
}

// Stops the loop for good and drops what is still queued; a task already running finishes. Dropped
// calls and requests are marked as not run, so that their blocked callers wake up and return
// false.
void EventLoop::Quit() {
  Impl& im = *FImpl;
  std::deque<Item> dropped;
  // Captured objects may have destructors that call back into the loop, which would lock the mutex
  // a second time.
  std::vector<std::function<void()>> tasks;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> g(im.m);
    if (im.quit) return;
    im.quit = true;
    dropped.swap(im.queue);
    for (Item& item : dropped) {
      if (item.request) {
        tasks.push_back(std::move(item.request->task));
        item.request->ran = false;
        item.request->phase = Requester::State::Phase::Idle;
      } else if (item.call) {
        tasks.push_back(std::move(item.call->task));
        item.call->finished = true;
      }
    }
    im.wake.notify_all();
    im.done.notify_all();
  }
}

bool EventLoop::QuitRequested() const {
  std::lock_guard<std::mutex> g(FImpl->m);
  return FImpl->quit;
}

std::size_t EventLoop::Queued() const {
  std::lock_guard<std::mutex> g(FImpl->m);
  return FImpl->queue.size();
}

bool EventLoop::InLoopThread() const { return FImpl->InLoopThread(); }

void EventLoop::Post(std::function<void()> task) {
  Impl& im = *FImpl;
  {
    std::lock_guard<std::mutex> g(im.m);
    if (!im.quit) {
      im.queue.push_back(Item{std::move(task), nullptr, nullptr});
      im.wake.notify_all();
      return;
    }
  }
  // Dropped: `task` goes out of scope without the lock held.
}

// Blocks until the loop thread has run the task. On the loop thread it runs the task directly,
// since waiting for its own queue would never end. That thread is known only after its first Run
// or RunPending; before that, a Call waits for another thread to run the loop.
bool EventLoop::Call(std::function<void()> task) {
  Impl& im = *FImpl;
  if (im.InLoopThread()) {
    if (QuitRequested()) return false;
    task();
    return true;
  }
  auto state = std::make_shared<CallState>();
  std::unique_lock<std::mutex> lock(im.m);
  if (im.quit) {
    lock.unlock();
    return false;
  }
  state->task = std::move(task);
  im.queue.push_back(Item{nullptr, state, nullptr});
  im.wake.notify_all();
  im.done.wait(lock, [&] { return state->finished; });
  lock.unlock();
  // The task's exception surfaces in the caller, as it does for a direct run, and does not reach
  // the loop's handler.
  if (state->error) std::rethrow_exception(state->error);
  return state->ran;
}

void EventLoop::SetExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  // Declared before the guard, so the old handler is destroyed after the mutex is released.
  std::function<void(std::exception_ptr)> old;
  std::lock_guard<std::mutex> g(FImpl->m);
  old.swap(FImpl->onException);
  FImpl->onException = std::move(handler);
}

// ---------------------------------------------------------------------------

Requester::Requester(EventLoop& loop) : FLoop(loop), FState(std::make_shared<State>()) {}

Requester::~Requester() { Withdraw(); }

// Hands one task to the loop and blocks until it has run or was dropped. On the loop thread it
// runs at once and gives true even if the task throws, because RunGuarded catches the exception.
bool Requester::Request(std::function<void()> task) {
  EventLoop::Impl& im = FLoop.GetImpl();
  if (im.InLoopThread()) {
    // The loop thread asking itself: its own work, done at once.
    {
      std::lock_guard<std::mutex> g(im.m);
      if (im.quit || FState->withdrawn) return false;
    }
    im.RunGuarded(task);
    return true;
  }
  std::unique_lock<std::mutex> lock(im.m);
  // One request at a time: while an earlier one is queued or running, another thread's attempt is
  // refused, not lined up.
  if (im.quit || FState->withdrawn || FState->phase != State::Phase::Idle) {
    lock.unlock();
    return false;
  }
  FState->task = std::move(task);
  FState->ran = false;
  FState->phase = State::Phase::Queued;
  im.queue.push_back(Item{nullptr, nullptr, FState});
  im.wake.notify_all();
  im.done.wait(lock, [&] { return FState->phase == State::Phase::Idle; });
  return FState->ran;
}

// Takes back a queued request, whose caller then gets false, or waits for a running one to end.
// Called from another thread, it returns with the task no longer running.
void Requester::Withdraw() {
  EventLoop::Impl& im = FLoop.GetImpl();
  std::function<void()> dropped;  // destroyed after the lock is released
  std::unique_lock<std::mutex> lock(im.m);
  // Set before any waiting, because the wait releases the mutex and a new request could otherwise
  // get in.
  FState->withdrawn = true;
  switch (FState->phase) {
    case State::Phase::Queued: {
      auto it = std::find_if(im.queue.begin(), im.queue.end(),
                             [&](const Item& item) { return item.request == FState; });
      if (it != im.queue.end()) im.queue.erase(it);
      dropped = std::move(FState->task);
      FState->ran = false;
      FState->phase = State::Phase::Idle;
      im.done.notify_all();
      break;
    }
    case State::Phase::Running:
      // From inside the running task itself there is nothing to wait for.
      if (!im.InLoopThread())
        im.done.wait(lock, [&] { return FState->phase != State::Phase::Running; });
      break;
    case State::Phase::Idle:
      break;
  }
  lock.unlock();
}

void Requester::Reset() {
  std::lock_guard<std::mutex> g(FLoop.GetImpl().m);
  FState->withdrawn = false;
}

// ---------------------------------------------------------------------------

Timer::Timer(EventLoop& loop, std::int64_t intervalMs, std::function<void()> onTimer)
    : FLoop(loop), FState(std::make_shared<State>()) {
  FState->onTimer = std::move(onTimer);
  FState->interval = intervalMs;
  EventLoop::Impl& im = FLoop.GetImpl();
  std::lock_guard<std::mutex> g(im.m);
  // The timer is listed but still disabled; it ticks only after SetEnabled(true).
  im.timers.push_back(FState);
}

// Once off the list, the timer starts no further tick. Inside its own tick the destructor must not
// wait, as that would block the loop on itself; the state is then kept alive by the pass in
// RunTimers.
Timer::~Timer() {
  EventLoop::Impl& im = FLoop.GetImpl();
  std::unique_lock<std::mutex> lock(im.m);
  FState->destroyed = true;
  FState->enabled = false;
  im.timers.erase(std::remove(im.timers.begin(), im.timers.end(), FState), im.timers.end());
  // Another thread must not free what the running tick still uses.
  if (FState->running && !im.InLoopThread())
    im.done.wait(lock, [&] { return !FState->running; });
}

void Timer::SetEnabled(bool enabled) {
  EventLoop::Impl& im = FLoop.GetImpl();
  std::lock_guard<std::mutex> g(im.m);
  // Enabling a timer that is already on does not restart its interval; switching it off and on
  // does.
  if (FState->enabled == enabled) return;
  FState->enabled = enabled;
  if (enabled) {
    FState->due = DueAfter(im.clock.TickMs(), FState->interval);
    // The loop may be sleeping toward a later deadline and must work it out again. Switching off
    // needs no wake-up: the loop wakes at the old time, finds nothing due and sleeps on.
    im.wake.notify_all();
  }
}

bool Timer::Enabled() const {
  std::lock_guard<std::mutex> g(FLoop.GetImpl().m);
  return FState->enabled;
}

void Timer::SetInterval(std::int64_t ms) {
  EventLoop::Impl& im = FLoop.GetImpl();
  std::lock_guard<std::mutex> g(im.m);
  if (FState->interval == ms) return;
  FState->interval = ms;
  // The new interval counts from now, not from the last tick: changed from 1000 to 200 at tick
  // 5900, the timer is next due at 6100. A disabled timer gets its due time when it is enabled.
  if (FState->enabled) {
    FState->due = DueAfter(im.clock.TickMs(), ms);
    im.wake.notify_all();
  }
}

std::int64_t Timer::Interval() const {
  std::lock_guard<std::mutex> g(FLoop.GetImpl().m);
  return FState->interval;
}

}  // namespace halvex
