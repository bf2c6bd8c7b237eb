#pragma once
// One long-lived thread of raised priority that runs one job at a time for
// its owner, who starts a job and then waits for its end. The wait spins for
// a few microseconds first (most statements end within that time), then
// blocks on a condition variable until the job ends or the deadline passes.
// A job that does not end can be given up: the thread is let go and ends on
// its own after the job; the job must own (share) everything it uses.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace halvex {

class WorkerThread {
 public:
  WorkerThread();
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Runs `job` on the worker. The previous job must have ended.
  void Start(std::function<void()> job);
  // True once the job started last has ended; false at the deadline.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  // Lets the thread go with its unfinished job; the object is spent.
  void GiveUp();

  // How long WaitUntil spins before it blocks. The idle worker sleeps at
  // once: at its raised priority a spin there would hold off the caller
  // whenever both share a core, one forced switch per statement.
  static constexpr std::chrono::microseconds SpinTime{60};

 private:
  struct Shared {
    std::mutex Lock;
    std::condition_variable JobReady;
    std::condition_variable JobDone;
    std::function<void()> Job;
    bool HasJob = false;
    bool Stop = false;
    std::atomic<bool> Done{true};
  };
  static void Run(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> FShared;  // shared with the thread
  std::thread FThread;
};

}  // namespace halvex
