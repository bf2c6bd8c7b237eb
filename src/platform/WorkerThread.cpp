#include "platform/WorkerThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <utility>

namespace halvex {

namespace {

// Best effort: a service running as root gets the highest priority of the
// normal scheduler; without the right to raise it the thread runs as is.
void RaiseCurrentThreadPriority() {
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -20);
}

}  // namespace

WorkerThread::WorkerThread(std::function<void()> job)
    : FThread([job = std::move(job)]() {
        RaiseCurrentThreadPriority();
        job();
      }) {}

WorkerThread::~WorkerThread() { Join(); }

void WorkerThread::Join() {
  if (FThread.joinable()) FThread.join();
}

void WorkerThread::Detach() {
  if (FThread.joinable()) FThread.detach();
}

}  // namespace halvex
