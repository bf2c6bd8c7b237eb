#pragma once
// Control requests arrive as signals and are taken by one thread with
// sigwaitinfo: SIGTERM and SIGINT stop, SIGTSTP pauses, SIGCONT continues.
// For that, every signal must be blocked in every thread, so
// BlockAllSignals() runs first in main, before any thread starts (threads
// inherit the mask). No signal handler runs anywhere.
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace halvex {

enum class TControlRequest { Stop, Pause, Continue };

// Blocks every signal for the calling thread and the threads it starts;
// SIGPIPE is ignored (a write to a closed socket returns EPIPE instead).
void BlockAllSignals();

// A thread that runs `body`; the body takes control requests with
// WaitRequest(). The owner ends the wait with Interrupt().
class SignalThread {
 public:
  explicit SignalThread(std::function<void(SignalThread&)> body);
  // Interrupts and joins.
  ~SignalThread();
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;

  // On the thread only: the next control request; nullopt once Interrupt()
  // was called (at once when it was called before).
  std::optional<TControlRequest> WaitRequest();
  // Any thread.
  void Interrupt();
  // Waits until the body has returned (not from the thread itself).
  void Join();

 private:
  std::thread FThread;
  std::atomic<bool> FInterrupted{false};
};

}  // namespace halvex
