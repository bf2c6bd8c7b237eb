#include "platform/Signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "platform/ThreadName.h"

namespace halvex {

namespace {

// Sent to the thread itself to end its wait.
int WakeSignal() { return SIGRTMIN; }

sigset_t WaitedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGTSTP, SIGCONT}) sigaddset(&set, sig);
  sigaddset(&set, WakeSignal());
  return set;
}

}  // namespace

void BlockAllSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

SignalThread::SignalThread(std::function<void(SignalThread&)> body) {
  // The thread must be born with the signals it waits for blocked, whoever
  // starts it: it inherits the mask of this thread.
  const sigset_t set = WaitedSignals();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  try {
    FThread = std::thread([this, body = std::move(body)]() {
      SetCurrentThreadName("service");
      body(*this);
    });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

SignalThread::~SignalThread() {
  Interrupt();
  Join();
}

std::optional<TControlRequest> SignalThread::WaitRequest() {
  const sigset_t set = WaitedSignals();
  for (;;) {
    if (FInterrupted.load()) return std::nullopt;
    siginfo_t info{};
    const int sig = sigwaitinfo(&set, &info);
    if (sig < 0) continue;  // EINTR
    if (sig == SIGTERM || sig == SIGINT) return TControlRequest::Stop;
    if (sig == SIGTSTP) return TControlRequest::Pause;
    if (sig == SIGCONT) return TControlRequest::Continue;
    // The wake signal: look at the flag again.
  }
}

void SignalThread::Interrupt() {
  if (FInterrupted.exchange(true)) return;
  if (FThread.joinable()) pthread_kill(FThread.native_handle(), WakeSignal());
}

void SignalThread::Join() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

}  // namespace halvex
