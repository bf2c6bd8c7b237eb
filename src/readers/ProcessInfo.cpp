#include "readers/ProcessInfo.h"

#include <exception>

#include "common/MessLog.h"
#include "platform/ThreadName.h"

namespace halvex {
namespace {
// A flood of dropped events writes one line per this many milliseconds.
constexpr std::int64_t kDropLogIntervalMs = 10'000;
}  // namespace

TProcessInfo::TProcessInfo(TFireEvent fire, EventLoop& loop, Clock& clock, TMessLog* log)
    : FFire(std::move(fire)), FClock(clock), FLog(log), FRequester(loop) {
  FThread = std::thread([this] { Execute(); });
}

TProcessInfo::~TProcessInfo() { Stop(); }

void TProcessInfo::Stop() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
  }
  FWake.notify_all();
  FRequester.Withdraw();
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

bool TProcessInfo::Post(int kind, const TEventValues& values) {
  bool posted, wake;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    const int before = FRing.Count();
    if (values.arrived < 0) {
      // Stamped on arrival: how long it waited decides whether it is still served.
      TEventValues stamped = values;
      stamped.arrived = FClock.TickMs();
      posted = FRing.Post(kind, stamped);
    } else {
      posted = FRing.Post(kind, values);
    }
    // Only a hand-over idle for want of events needs waking; one that is
    // pausing looks at the ring when the pause ends.
    wake = posted && FIdle && FRing.Count() > before;
  }
  if (wake) FWake.notify_all();
  if (!posted) LogDrop(kind, values);
  return posted;
}

void TProcessInfo::LogDrop(int kind, const TEventValues& values) {
  std::int64_t dropped;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    ++FDropped;
    const std::int64_t now = FClock.TickMs();
    if (FDropLogged && now - FLastDropLogTick < kDropLogIntervalMs) return;
    FDropLogged = true;
    FLastDropLogTick = now;
    dropped = FDropped;
    FDropped = 0;
  }
  // The reader was acknowledged already: the event is lost for good.
  if (FLog)
    FLog->LogFmt("Reader event queue full - event %d of reader %d dropped (%d dropped)", kind,
                 static_cast<int>(values.reader), dropped);
}

bool TProcessInfo::IsPending(int kind) {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRing.IsPending(kind);
}

void TProcessInfo::DispatchOne() {
  std::optional<TPendingEvent> event;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    event = FRing.Front();
    FDispatchEndTick = FClock.TickMs();
  }
  if (!event) return;
  try {
    FFire(event->kind, event->values);
  } catch (const std::exception& e) {
    if (FLog)
      FLog->LogFmt("Reader event %d of reader %d failed: %s", event->kind,
                   static_cast<int>(event->values.reader), std::string(e.what()));
  } catch (...) {
    if (FLog)
      FLog->LogFmt("Reader event %d of reader %d failed: %s", event->kind,
                   static_cast<int>(event->values.reader), std::string("unknown error"));
  }
  const std::int64_t end = FClock.TickMs();
  std::lock_guard<std::mutex> lock(FMutex);
  FRing.PopFront();
  FDispatchEndTick = end;
}

int TProcessInfo::ServeWhile(const std::function<bool(int kind)>& wanted, const std::function<bool()>& more) {
  int served = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      bool any = false;
      TEventRing copy = FRing;
      while (auto e = copy.Front()) {
        if (wanted(e->kind)) {
          any = true;
          break;
        }
        copy.PopFront();
      }
      if (!any) return served;
    }
    if (!more()) return served;
    // The events ahead of it go first, as they came.
    DispatchOne();
    ++served;
  }
}

std::vector<TPendingEvent> TProcessInfo::Pending() {
  std::lock_guard<std::mutex> lock(FMutex);
  std::vector<TPendingEvent> out;
  TEventRing copy = FRing;
  while (auto e = copy.Front()) {
    out.push_back(*e);
    copy.PopFront();
  }
  return out;
}

int TProcessInfo::PendingCount() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRing.Count();
}

void TProcessInfo::Execute() {
  SetCurrentThreadName("halvex-handover");
  for (;;) {
    {
      // While nothing is pending the main thread is not asked at all, so an
      // isolated card goes over at once.
      std::unique_lock<std::mutex> lock(FMutex);
      FIdle = true;
      FWake.wait(lock, [this] { return FStop || !FRing.Empty(); });
      FIdle = false;
      if (FStop) return;
    }
    // False when withdrawn (closing) or the main loop has quit; the handler's
    // own failure was dealt with in DispatchOne.
    const bool ran = FRequester.Request([this] { DispatchOne(); });
    std::this_thread::yield();
    std::unique_lock<std::mutex> lock(FMutex);
    // The pause counts from the end of the dispatch on the main thread.
    const std::int64_t until = (ran ? FDispatchEndTick : FClock.TickMs()) + kPauseMs;
    while (!FStop && FClock.TickMs() < until) FClock.WaitUntil(lock, FWake, until);
    if (FStop) return;
  }
}

}  // namespace halvex
