/*
 * Runs the card-access system across two threads. The service thread sits in ServiceExecute and
 * takes control requests, while the main thread runs the timer handlers that start the system and
 * drive its ticks. A stop crosses over in two steps: the atomic FStopAsked is set at once, then
 * StopSystem goes through the event loop to the main thread. Neither stop flag is ever reset here,
 * so an object serves one run.
 */
#include "service/uHalvexService.h"

#include <cstdlib>
#include <stdexcept>

#include "common/DateTime.h"
#include "platform/ProgramPath.h"

namespace halvex {

namespace {

std::string ErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string FileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Switches a timer on again when its handler ends, also by an error,
// unless `when` says no.
class TReEnable {
 public:
  TReEnable(Timer& timer, std::function<bool()> when) : FTimer(timer), FWhen(std::move(when)) {}
  ~TReEnable() {
    if (FWhen()) FTimer.SetEnabled(true);
  }
  TReEnable(const TReEnable&) = delete;
  TReEnable& operator=(const TReEnable&) = delete;

 private:
  Timer& FTimer;                // not owned
  std::function<bool()> FWhen;
};

}  // namespace

TORLOCard::TORLOCard(EventLoop& events, Clock& clock, TServiceSeams seams)
    : timMain(events, MainInterval, [this]() { timMainTimer(); }),
      tmrRestart(events, RestartInterval, [this]() { tmrRestartTimer(); }),
      FEvents(events),
      FClock(clock),
      FSystemLog(seams.SystemLog ? *seams.SystemLog : SystemLog()),
      FProgramName(FileName(ProgramPath())),
      FSystem(seams.System ? std::move(seams.System)
                           : std::make_unique<TStartup>(events, clock, std::move(seams.Startup))) {
  FEvents.SetExceptionHandler([this](std::exception_ptr error) { HandleException(error); });
}

TORLOCard::~TORLOCard() {
  timMain.SetEnabled(false);
  tmrRestart.SetEnabled(false);
  // The handler captures this, and the event loop is not owned, so it may outlive the object.
  FEvents.SetExceptionHandler(nullptr);
}

void TORLOCard::HandleException(std::exception_ptr error) {
  FSystemLog.Error(FProgramName, ErrorText(error));
}

bool TORLOCard::ServiceExecute(const TRequestWait& wait) {
  bool ok = true;
  try {
    FSystem->ClearRunning();
    // 21 s back, so the 20 s wait in tmrRestartTimer is already over at the first tick.
    FLastStartTry = FClock.Now() - 21.0 / 86400.0;
    tmrRestart.SetEnabled(true);
    while (const std::optional<TControlRequest> request = wait()) {
      if (*request == TControlRequest::Stop) {
        bool stopped = false;
        ServiceStop(stopped);
        if (stopped) break;
      } else {
        // Any request after a pause resumes the thread; continue only that.
        FPaused = *request == TControlRequest::Pause;
      }
    }
  } catch (...) {
    FSystemLog.Error(ServiceName, "Service failed on execute: " + ErrorText(std::current_exception()));
    ok = false;
  }
  FPaused = false;
  AskStop();
  // After a normal stop this call finds FStopDone set and does nothing; it does the work when the
  // requests ran out or an error ended the loop.
  FEvents.Call([this]() { StopSystem(); });
  return ok;
}

void TORLOCard::AskStop() {
  FStopAsked = true;
  FSystem->AskStop();
}

void TORLOCard::ServiceStop(bool& stopped) {
  // Comes before the call, so that a periodic pass in progress ends early instead of delaying the
  // shut-down.
  AskStop();
  FEvents.Call([this]() { StopSystem(); });
  stopped = true;
}

void TORLOCard::StopSystem() {
  if (FStopDone) return;
  FStopDone = true;
  tmrRestart.SetEnabled(false);
  timMain.SetEnabled(false);
  FSystem->ShutDown(timMain);
}

std::int64_t TORLOCard::SecondsSinceLastTry() {
  // The absolute value keeps a clock set back from blocking attempts: an hour back gives about
  // 3600, not a negative number.
  return std::llabs(DateTimeToMs(FClock.Now()) - DateTimeToMs(FLastStartTry.load())) / 1000;
}

void TORLOCard::tmrRestartTimer() {
  tmrRestart.SetEnabled(false);
  TReEnable again(tmrRestart, [this]() { return !FStopDone && !FStopAsked; });
  // Whole seconds, cut off: 20.9 s counts as 20 and still waits, 21 s goes on. A successful start
  // leaves FLastStartTry alone, so a restart request brings no new 20 s wait.
  if (FStopAsked || FSystem->IsRunning() || SecondsSinceLastTry() <= 20) return;
  std::string computerName;  // the start-up keeps its own for the minute pass
  bool started = false;
  try {
    started = FSystem->StartUp(timMain, computerName);
  } catch (...) {
    // Else a start-up that throws would be tried again at every tick.
    FLastStartTry = FClock.Now();
    throw;
  }
  if (!started) FLastStartTry = FClock.Now();
}

void TORLOCard::timMainTimer() {
  timMain.SetEnabled(false);
  // After a shut-down inside the tick the timer stays off until the next
  // successful start-up switches it on.
  TReEnable again(timMain, [this]() { return !FStopDone && !FStopAsked && FSystem->IsRunning(); });
  if (FStopAsked) return;
  // A restart request shuts the system down in here; tmrRestart, still ticking, then starts it
  // again.
  FSystem->MainLoop(timMain, FLastMinute);
}

}  // namespace halvex
