#pragma once
// The service object ORLOCard: its two timers drive the whole system on the
// main thread. tmrRestart starts the system, and starts it again after a
// failed attempt or a restart request; timMain runs the periodic work every
// 750 ms while the system is started. The execute handler runs on the
// service thread: it switches the restart timer on, then takes control
// requests until a stop, which ends in one shut-down on the main thread.
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/Signals.h"
#include "platform/SystemLog.h"
#include "service/uStartup.h"

namespace halvex {

// Empty or null: the real thing.
struct TServiceSeams {
  TStartupSeams Startup;                  // handed to the start-up object
  ISystemLog* SystemLog = nullptr;        // not owned
  std::unique_ptr<IRunningSystem> System;  // replaces the start-up object
};

// Blocks until the next control request; nullopt when the service thread
// is to end without one (the system goes down).
using TRequestWait = std::function<std::optional<TControlRequest>()>;

class TORLOCard {
 public:
  static constexpr const char* ServiceName = "ORLOCard";
  static constexpr const char* DisplayName = "ORLO Card Access Controller";
  static constexpr std::int64_t MainInterval = 750;
  static constexpr std::int64_t RestartInterval = 1000;

  // On the main thread, which runs `events`. Both timers are created off.
  // Errors that escape a handler of `events` go to the system log.
  TORLOCard(EventLoop& events, Clock& clock, TServiceSeams seams = {});
  ~TORLOCard();
  TORLOCard(const TORLOCard&) = delete;
  TORLOCard& operator=(const TORLOCard&) = delete;

  // Service thread: clears the running flag, arms the first start-up
  // attempt, takes control requests from `wait` until a stop or the end of
  // the requests, and has the system shut down. An error that escapes is
  // written to the system log as "Service failed on execute: ..." and the
  // system is shut down all the same; returns false then.
  bool ServiceExecute(const TRequestWait& wait);
  // Service thread, on a stop request: has the main thread run StopSystem
  // and waits for it.
  void ServiceStop(bool& stopped);

  // Main thread: the timers' handlers.
  void tmrRestartTimer();
  void timMainTimer();
  // Main thread, between handlers: both timers off, then the shut-down; at
  // most once.
  void StopSystem();

  // Service thread: a pause holds only it; everything else goes on.
  bool Paused() const { return FPaused; }
  bool StopDone() const { return FStopDone; }
  bool StopAsked() const { return FStopAsked; }
  TDateTime LastStartTry() const { return FLastStartTry; }
  int LastMinute() const { return FLastMinute; }

  Timer timMain;
  Timer tmrRestart;

 private:
  void HandleException(std::exception_ptr error);
  // Service thread: marks the stop before the main thread gets to it.
  void AskStop();
  // Whole seconds between the last failed start-up attempt and now.
  std::int64_t SecondsSinceLastTry();

  EventLoop& FEvents;  // not owned
  Clock& FClock;       // not owned
  ISystemLog& FSystemLog;  // not owned
  std::string FProgramName;  // identity of the system-log records
  // Declared after the timers: it is freed first and shuts down with them.
  std::unique_ptr<IRunningSystem> FSystem;  // owned
  // End of the last failed start-up attempt. Written once by the service
  // thread before the restart timer goes on, then by the main thread only.
  std::atomic<TDateTime> FLastStartTry{0};
  int FLastMinute = 0;  // main thread; outlives shut-downs
  bool FStopDone = false;  // main thread
  // Set by the service thread as soon as a stop comes: no tick or start-up
  // begins after it, ahead of the shut-down that waits its turn.
  std::atomic<bool> FStopAsked{false};
  std::atomic<bool> FPaused{false};
};

}  // namespace halvex
