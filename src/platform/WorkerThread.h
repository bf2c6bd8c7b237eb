#pragma once
// A short-lived thread of raised priority that runs one job. The owner joins
// it (the destructor joins when the owner has not), or lets it go when the
// job cannot be waited for any longer; the job must then own all it uses.
#include <functional>
#include <thread>

namespace halvex {

class WorkerThread {
 public:
  explicit WorkerThread(std::function<void()> job);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void Join();
  void Detach();

 private:
  std::thread FThread;
};

}  // namespace halvex
