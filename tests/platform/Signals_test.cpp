#include "platform/Signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace halvex {
namespace {

// The signals are sent to the whole process, as systemd and the shell send
// them; a death test runs it in a child process of its own.
class ControlSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<TControlRequest> seen;
  void Add(TControlRequest r) {
    std::lock_guard<std::mutex> g(m);
    seen.push_back(r);
    cv.notify_all();
  }
  void WaitCount(std::size_t n) {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return seen.size() >= n; });
  }
};

// Each signal is sent only after the one before was taken: pending signals
// are delivered by number, not by the order they were sent.
void SendAndCount(Recorder& rec, int sig, std::size_t count) {
  kill(getpid(), sig);
  rec.WaitCount(count);
}

void SignalsInOrder() {
  BlockAllSignals();
  Recorder rec;
  {
    SignalThread thread([&](SignalThread& self) {
      while (auto r = self.WaitRequest()) rec.Add(*r);
    });
    SendAndCount(rec, SIGTSTP, 1);
    SendAndCount(rec, SIGCONT, 2);
    SendAndCount(rec, SIGTERM, 3);
    SendAndCount(rec, SIGINT, 4);
  }
  const std::vector<TControlRequest> want{TControlRequest::Pause, TControlRequest::Continue,
                                          TControlRequest::Stop, TControlRequest::Stop};
  std::fprintf(stderr, rec.seen == want ? "requests as sent\n" : "wrong requests\n");
  std::exit(rec.seen == want ? 0 : 1);
}

TEST_F(ControlSignalsTest, ProcessSignalsBecomeRequestsOnTheSignalThread) {
  EXPECT_EXIT(SignalsInOrder(), ::testing::ExitedWithCode(0), "requests as sent");
}

TEST_F(ControlSignalsTest, BrokenPipeIsAnErrorNotTheEnd) {
  EXPECT_EXIT(
      {
        BlockAllSignals();
        int fds[2];
        if (pipe(fds) != 0) std::exit(2);
        close(fds[0]);
        const ssize_t n = write(fds[1], "x", 1);
        std::fprintf(stderr, "write gave %d\n", static_cast<int>(n));
        std::exit(n < 0 && errno == EPIPE ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "write gave -1");
}

TEST_F(ControlSignalsTest, InterruptEndsTheWaitWithoutASignal) {
  bool ended = false;
  {
    SignalThread thread([&](SignalThread& self) {
      ended = !self.WaitRequest().has_value();
    });
    thread.Interrupt();
    thread.Join();
  }
  EXPECT_TRUE(ended);

  // Interrupted before the body even waits: the wait returns at once.
  int waits = 0;
  SignalThread early([&](SignalThread& self) {
    while (self.WaitRequest()) ++waits;
  });
  early.Interrupt();
  early.Join();
  EXPECT_EQ(waits, 0);
}

}  // namespace
}  // namespace halvex
