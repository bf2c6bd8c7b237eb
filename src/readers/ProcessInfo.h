#pragma once
// The hand-over of one loop's reader events from its polling thread to the
// main thread. The poller posts into the event ring; the hand-over thread
// waits for an event, has the main thread take and fire the oldest one
// through the event loop, and then pauses 30 ms, so a loop passes at most
// one event per 30 ms and bursts wait in the ring.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "readers/EventRing.h"
#include "readers/ReaderEvents.h"

namespace halvex {

class TMessLog;

class TProcessInfo {
 public:
  static constexpr std::int64_t kPauseMs = 30;

  // Starts the hand-over thread at once; `fire` runs each event on the
  // main thread.
  TProcessInfo(TFireEvent fire, EventLoop& loop, Clock& clock, TMessLog* log);
  ~TProcessInfo();  // Stop()
  TProcessInfo(const TProcessInfo&) = delete;
  TProcessInfo& operator=(const TProcessInfo&) = delete;

  // Polling thread. False when the event was dropped because 63 wait.
  bool Post(int kind, const TEventValues& values);
  bool IsPending(int kind);
  // Main thread: takes and fires the oldest event, if any. An exception of
  // the handler is logged and dropped; the event counts as taken.
  void DispatchOne();
  // Main thread: fires the pending events in order, on the spot, as long as
  // one of a kind that `wanted` names is among them and `more` says yes.
  // Returns how many were fired.
  int ServeWhile(const std::function<bool(int kind)>& wanted, const std::function<bool()>& more);
  // Stops the hand-over: a request the main thread has not begun is
  // withdrawn, events still pending are discarded. Any thread but the
  // hand-over's own; idempotent.
  void Stop();

  // For tests: the events waiting, oldest first.
  std::vector<TPendingEvent> Pending();
  int PendingCount();

 private:
  void Execute();
  void LogDrop(int kind, const TEventValues& values);  // FMutex not held

  TFireEvent FFire;
  Clock& FClock;       // not owned
  TMessLog* FLog;      // not owned; may be null
  Requester FRequester;
  std::mutex FMutex;   // guards the ring, FStop and the drop count
  std::condition_variable FWake;
  TEventRing FRing;
  bool FStop = false;
  bool FIdle = false;  // the hand-over waits for a first event
  std::int64_t FDropped = 0;         // since the last drop line
  std::int64_t FLastDropLogTick = 0;
  bool FDropLogged = false;
  std::int64_t FDispatchEndTick = 0;  // when the main thread last finished a dispatch
  std::thread FThread;  // owned; joined by Stop()
};

}  // namespace halvex
