// The statement worker: jobs one after another, the bounded wait, and a
// stuck job that is given up and ends on its own.
#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace halvex {
namespace {

using std::chrono::steady_clock;
constexpr auto Generous = std::chrono::seconds(30);

// A gate that a job waits at until the test opens it.
struct Gate {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Open = false;
  bool Passed = false;

  void WaitOpen() {
    std::unique_lock<std::mutex> lock(Lock);
    Changed.wait(lock, [&] { return Open; });
    Passed = true;
    Changed.notify_all();
  }
  void OpenIt() {
    std::lock_guard<std::mutex> lock(Lock);
    Open = true;
    Changed.notify_all();
  }
  bool WaitPassed() {
    std::unique_lock<std::mutex> lock(Lock);
    return Changed.wait_for(lock, Generous, [&] { return Passed; });
  }
};

TEST(WorkerThread, RunsJobsOneAfterAnother) {
  WorkerThread worker;
  std::vector<int> seen;
  for (int i = 0; i < 200; ++i) {
    worker.Start([&seen, i] { seen.push_back(i); });
    ASSERT_TRUE(worker.WaitUntil(steady_clock::now() + Generous));
  }
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST(WorkerThread, WaitEndsAtTheDeadlineWhileTheJobRuns) {
  WorkerThread worker;
  Gate gate;
  worker.Start([&gate] { gate.WaitOpen(); });
  EXPECT_FALSE(worker.WaitUntil(steady_clock::now()));
  gate.OpenIt();
  EXPECT_TRUE(worker.WaitUntil(steady_clock::now() + Generous));
  // A throwing job does not end the worker.
  worker.Start([] { throw 1; });
  EXPECT_TRUE(worker.WaitUntil(steady_clock::now() + Generous));
  bool ran = false;
  worker.Start([&ran] { ran = true; });
  EXPECT_TRUE(worker.WaitUntil(steady_clock::now() + Generous));
  EXPECT_TRUE(ran);
}

TEST(WorkerThread, GivenUpJobEndsOnItsOwn) {
  auto gate = std::make_shared<Gate>();
  {
    auto worker = std::make_unique<WorkerThread>();
    worker->Start([gate] { gate->WaitOpen(); });
    EXPECT_FALSE(worker->WaitUntil(steady_clock::now()));
    worker->GiveUp();
    worker.reset();  // must not wait for the job
  }
  gate->OpenIt();
  EXPECT_TRUE(gate->WaitPassed());
}

}  // namespace
}  // namespace halvex
