#include "platform/WorkerThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <utility>

namespace halvex {

namespace {

// Best effort: a service running as root gets the highest priority of the
// normal scheduler; without the right to raise it the thread runs as is.
void RaiseCurrentThreadPriority() {
  // Linux applies this to the single thread whose id is given, not to the whole process.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -20);
}

}  // namespace

WorkerThread::WorkerThread() : FShared(std::make_shared<Shared>()) {
  FThread = std::thread(&WorkerThread::Run, FShared);
}

WorkerThread::~WorkerThread() {
  // After GiveUp there is no thread left to stop or join.
  if (!FThread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    FShared->Stop = true;
  }
  FShared->JobReady.notify_one();
  FThread.join();
}

void WorkerThread::Run(std::shared_ptr<Shared> shared) {
  RaiseCurrentThreadPriority();
  std::unique_lock<std::mutex> lock(shared->Lock);
  for (;;) {
    shared->JobReady.wait(lock, [&] { return shared->HasJob || shared->Stop; });
    if (!shared->HasJob) return;
    std::function<void()> job = std::move(shared->Job);
    shared->HasJob = false;
    lock.unlock();
    try {
      job();
    } catch (...) {
      // The job reports its own failure; the worker goes on.
    }
    job = nullptr;
    lock.lock();
    shared->Done.store(true, std::memory_order_release);
    shared->JobDone.notify_one();
    if (shared->Stop) return;
  }
}

void WorkerThread::Start(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    FShared->Job = std::move(job);
    FShared->HasJob = true;
    FShared->Done.store(false, std::memory_order_relaxed);
  }
  FShared->JobReady.notify_one();
}

bool WorkerThread::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  const auto spinEnd = std::chrono::steady_clock::now() + SpinTime;
  while (!FShared->Done.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= spinEnd) {
      std::unique_lock<std::mutex> lock(FShared->Lock);
      // A deadline that has already passed does not block; the result is then the state of Done.
      return FShared->JobDone.wait_until(
          lock, deadline, [&] { return FShared->Done.load(std::memory_order_acquire); });
    }
  }
  return true;
}

void WorkerThread::GiveUp() {
  if (!FThread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    FShared->Stop = true;
  }
  FShared->JobReady.notify_one();  // an idle worker ends at once
  FThread.detach();
}

}  // namespace halvex
