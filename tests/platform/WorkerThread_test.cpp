// The statement worker: jobs one after another, the bounded wait, and a
// stuck job that is given up and ends on its own.
#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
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

// The threads of this process, by id.
std::set<std::string> Threads() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(entry.path().filename().string());
  return ids;
}

// The scheduler state letter of one thread ('S': asleep), '?' when gone.
char ThreadState(const std::string& id) {
  std::ifstream in("/proc/self/task/" + id + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

TEST(WorkerThread, IdleWorkerThatIsGivenUpEnds) {
  struct Case {
    const char* name;
    int jobsBefore;
  };
  // A sanitizer starts a helper thread of its own with the first thread a
  // program creates; let that happen before counting.
  std::thread([] {}).join();
  for (const Case c : {Case{"never used", 0}, Case{"after jobs", 3}}) {
    SCOPED_TRACE(c.name);
    const std::set<std::string> before = Threads();
    {
      WorkerThread worker;
      std::set<std::string> added;
      for (const auto& id : Threads())
        if (!before.count(id)) added.insert(id);
      ASSERT_EQ(added.size(), 1u);
      const std::string id = *added.begin();
      for (int i = 0; i < c.jobsBefore; ++i) {
        worker.Start([] {});
        ASSERT_TRUE(worker.WaitUntil(steady_clock::now() + Generous));
      }
      // Past its look-out for the next job, the worker sleeps until woken.
      const auto end = steady_clock::now() + Generous;
      while (ThreadState(id) != 'S' && steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(ThreadState(id), 'S');
      worker.GiveUp();
    }
    // Nothing else will ever wake it: it must end by itself.
    const auto end = steady_clock::now() + Generous;
    while (Threads().size() > before.size() && steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_LE(Threads().size(), before.size());
  }
}

}  // namespace
}  // namespace halvex
