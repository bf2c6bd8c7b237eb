// The service object on the virtual clock: when start-up attempts come, what
// a restart request and a stop do, and where errors of its handlers go. The
// running system is scripted, so that a start-up can fail, throw or take
// time, and a tick can ask for a restart or throw.
#include "service/uHalvexService.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/DateTime.h"

namespace halvex {
namespace {

struct Record {
  std::string identity, text;
  bool operator==(const Record&) const = default;
};

class RecordingSystemLog : public ISystemLog {
 public:
  void Error(const std::string& identity, const std::string& text) override {
    std::lock_guard<std::mutex> g(FMutex);
    FRecords.push_back({identity, text});
  }
  std::vector<Record> Records() {
    std::lock_guard<std::mutex> g(FMutex);
    return FRecords;
  }

 private:
  std::mutex FMutex;
  std::vector<Record> FRecords;
};

enum class Outcome { Starts, Fails, Throws };

// A running system whose start-ups and ticks do what the test says.
class ScriptedSystem : public IRunningSystem {
 public:
  explicit ScriptedSystem(ManualClock& clock) : FClock(clock) {}
  void ClearRunning() override { FRunning = false; }
  bool IsRunning() const override { return FRunning; }
  bool StartUp(Timer& timMain, std::string& computerName) override {
    StartTicks.push_back(FClock.TickMs());
    FClock.Advance(StartUpMs);  // the attempt takes its time
    computerName = "ctrl-01";
    const Outcome outcome = Outcomes.empty() ? Outcome::Starts : Outcomes.front();
    if (!Outcomes.empty()) Outcomes.pop_front();
    if (outcome == Outcome::Throws) throw std::runtime_error("start-up broke");
    FRunning = outcome == Outcome::Starts;
    timMain.SetEnabled(FRunning);
    EndTicks.push_back(FClock.TickMs());
    return FRunning;
  }
  void ShutDown(Timer& timMain) override {
    ++ShutDowns;
    timMain.SetEnabled(false);
    FRunning = false;
  }
  void MainLoop(Timer& timMain, int& lastMinute) override {
    TickTicks.push_back(FClock.TickMs());
    ++lastMinute;
    if (RestartAtTick == TickTicks.size()) ShutDown(timMain);
    if (ThrowAtTick == TickTicks.size()) throw std::runtime_error("tick broke");
  }

  std::deque<Outcome> Outcomes;  // then: starts
  std::int64_t StartUpMs = 0;
  std::size_t RestartAtTick = 0;  // 1-based; 0 never
  std::size_t ThrowAtTick = 0;
  std::vector<std::int64_t> StartTicks, EndTicks, TickTicks;
  int ShutDowns = 0;

 private:
  ManualClock& FClock;
  std::atomic<bool> FRunning{false};
};

// Control requests for the service thread, as the signal thread gives them.
class RequestQueue {
 public:
  std::optional<TControlRequest> Wait() {
    std::unique_lock<std::mutex> l(FMutex);
    ++FWaits;
    FChanged.notify_all();
    FChanged.wait(l, [&] { return !FQueue.empty() || FEnd; });
    if (FQueue.empty()) return std::nullopt;
    const TControlRequest r = FQueue.front();
    FQueue.pop_front();
    if (r == TControlRequest::Pause && FThrowOnPause) throw std::runtime_error("no pause today");
    return r;
  }
  void Send(TControlRequest r) {
    std::lock_guard<std::mutex> g(FMutex);
    FQueue.push_back(r);
    FChanged.notify_all();
  }
  void End() {
    std::lock_guard<std::mutex> g(FMutex);
    FEnd = true;
    FChanged.notify_all();
  }
  // Until the service thread has waited `n` times in all.
  void AwaitWaits(int n) {
    std::unique_lock<std::mutex> l(FMutex);
    FChanged.wait(l, [&] { return FWaits >= n; });
  }
  void ThrowOnPause() { FThrowOnPause = true; }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<TControlRequest> FQueue;
  bool FEnd = false;
  bool FThrowOnPause = false;
  int FWaits = 0;
};

class ServiceObjectTest : public ::testing::Test {
 protected:
  ServiceObjectTest() {
    auto system = std::make_unique<ScriptedSystem>(Clock);
    System = system.get();
    TServiceSeams seams;
    seams.SystemLog = &SysLog;
    seams.System = std::move(system);
    Service = std::make_unique<TORLOCard>(Events, Clock, std::move(seams));
  }
  ~ServiceObjectTest() override {
    if (Thread.joinable()) {
      Requests.End();
      RunUntilServiceEnds();
    }
  }

  // The service thread starts; returns once it waits for requests.
  void StartService() {
    Events.RunPending();  // the test thread owns the loop
    Thread = std::thread([this]() {
      Executed = Service->ServiceExecute([this]() { return Requests.Wait(); });
      Ended = true;
    });
    Requests.AwaitWaits(1);
    Start = Clock.TickMs();
  }
  // The service thread hands its stop to the main thread and waits for it.
  void RunUntilServiceEnds() {
    while (!Ended) {
      Events.RunPending();
      std::this_thread::yield();
    }
    Thread.join();
  }
  // Steps the clock in small steps, running what falls due.
  void Step(std::int64_t ms, std::int64_t by = 50) {
    for (std::int64_t done = 0; done < ms; done += by) {
      Clock.Advance(std::min(by, ms - done));
      Events.RunPending();
    }
  }
  std::int64_t Since(std::int64_t tick) const { return tick - Start; }

  ManualClock Clock;
  EventLoop Events{Clock};
  RecordingSystemLog SysLog;
  ScriptedSystem* System = nullptr;  // owned by the service object
  std::unique_ptr<TORLOCard> Service;
  RequestQueue Requests;
  std::thread Thread;
  std::atomic<bool> Ended{false};
  bool Executed = false;
  std::int64_t Start = 0;
};

TEST_F(ServiceObjectTest, CreatedWithBothTimersOff) {
  EXPECT_FALSE(Service->timMain.Enabled());
  EXPECT_FALSE(Service->tmrRestart.Enabled());
  EXPECT_EQ(Service->timMain.Interval(), 750);
  EXPECT_EQ(Service->tmrRestart.Interval(), 1000);
  Step(60'000);
  EXPECT_TRUE(System->StartTicks.empty());
}

TEST_F(ServiceObjectTest, FirstAttemptAtTheFirstRestartTick) {
  StartService();
  EXPECT_TRUE(Service->tmrRestart.Enabled());
  EXPECT_FALSE(Service->timMain.Enabled());
  Step(999, 1);
  EXPECT_TRUE(System->StartTicks.empty());
  Step(1);
  ASSERT_EQ(System->StartTicks.size(), 1u);
  EXPECT_EQ(Since(System->StartTicks[0]), 1000);
  // Started: the work timer runs, the restart ticks do nothing.
  EXPECT_TRUE(Service->timMain.Enabled());
  Step(30'000);
  EXPECT_EQ(System->StartTicks.size(), 1u);
  EXPECT_GE(System->TickTicks.size(), 39u);
  EXPECT_EQ(Since(System->TickTicks[0]), 1750);
}

struct RetryCase {
  const char* name;
  Outcome outcome;
  std::int64_t startUpMs;
  std::int64_t stepMs;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class FailedStartUpTest : public ServiceObjectTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(FailedStartUpTest, RetriedTwentyOneToTwentyTwoSecondsAfterEachFailure) {
  const RetryCase& c = GetParam();
  System->Outcomes.assign(6, c.outcome);
  System->StartUpMs = c.startUpMs;
  StartService();
  Step(150'000, c.stepMs);
  ASSERT_EQ(System->StartTicks.size(), 7u);  // six failures, then it starts
  // The end of an attempt: where the next one is measured from.
  for (std::size_t i = 1; i < System->StartTicks.size(); ++i) {
    const std::int64_t end = System->StartTicks[i - 1] + c.startUpMs;
    const std::int64_t gap = System->StartTicks[i] - end;
    EXPECT_GE(gap, 21'000) << "attempt " << i;
    EXPECT_LT(gap, 22'000) << "attempt " << i;
  }
  EXPECT_TRUE(System->IsRunning());
  EXPECT_TRUE(Service->tmrRestart.Enabled());
  // A start-up that throws leaves one system-log record each time.
  const std::size_t records = c.outcome == Outcome::Throws ? 6 : 0;
  ASSERT_EQ(SysLog.Records().size(), records);
  if (records > 0) {
    EXPECT_EQ(SysLog.Records()[0], (Record{"service_tests", "start-up broke"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FailedStartUpTest,
    ::testing::Values(RetryCase{"Fails", Outcome::Fails, 0, 50}, RetryCase{"FailsSlowly", Outcome::Fails, 730, 50},
                      RetryCase{"FailsOddSteps", Outcome::Fails, 310, 170},
                      RetryCase{"Throws", Outcome::Throws, 0, 50},
                      RetryCase{"ThrowsSlowly", Outcome::Throws, 730, 50}),
    [](const ::testing::TestParamInfo<RetryCase>& row) { return std::string(row.param.name); });

TEST_F(ServiceObjectTest, RestartRequestShutsDownInOneTickAndStartsAtTheNextRestartTick) {
  System->RestartAtTick = 3;
  StartService();
  Step(1000 + 3 * 750, 10);
  ASSERT_EQ(System->TickTicks.size(), 3u);
  const std::int64_t restartTick = System->TickTicks[2];
  EXPECT_EQ(System->ShutDowns, 1);
  // The tick that shut down leaves the work timer off.
  EXPECT_FALSE(Service->timMain.Enabled());
  Step(1000, 10);
  ASSERT_EQ(System->StartTicks.size(), 2u);
  EXPECT_GT(System->StartTicks[1], restartTick);
  EXPECT_LE(System->StartTicks[1] - restartTick, 1000);
  EXPECT_TRUE(Service->timMain.Enabled());
  // The minute count belongs to the service object: it outlives the restart.
  Step(750, 10);
  EXPECT_EQ(Service->LastMinute(), 4);
}

TEST_F(ServiceObjectTest, ErrorOfATickGoesToTheSystemLogAndTheNextTickRuns) {
  System->ThrowAtTick = 2;
  StartService();
  Step(1000 + 2 * 750);
  ASSERT_EQ(System->TickTicks.size(), 2u);
  EXPECT_EQ(SysLog.Records(), (std::vector<Record>{{"service_tests", "tick broke"}}));
  EXPECT_TRUE(Service->timMain.Enabled());
  Step(750);
  ASSERT_EQ(System->TickTicks.size(), 3u);
  EXPECT_EQ(System->TickTicks[2] - System->TickTicks[1], 750);
  EXPECT_EQ(SysLog.Records().size(), 1u);
}

TEST_F(ServiceObjectTest, StopShutsDownOnceAndNothingFollows) {
  StartService();
  Step(2000);
  ASSERT_TRUE(System->IsRunning());
  Requests.Send(TControlRequest::Stop);
  RunUntilServiceEnds();
  EXPECT_TRUE(Executed);
  EXPECT_TRUE(Service->StopDone());
  EXPECT_EQ(System->ShutDowns, 1);
  EXPECT_FALSE(Service->timMain.Enabled());
  EXPECT_FALSE(Service->tmrRestart.Enabled());
  const std::size_t ticks = System->TickTicks.size();
  Step(60'000);
  EXPECT_EQ(System->TickTicks.size(), ticks);
  EXPECT_EQ(System->StartTicks.size(), 1u);
  // A stop shut-down called again does nothing.
  Service->StopSystem();
  EXPECT_EQ(System->ShutDowns, 1);
}

TEST_F(ServiceObjectTest, StopBeforeAnyStartUpAndEndWithoutARequest) {
  // A stop before the first attempt: the shut-down finds nothing, no
  // attempt follows.
  StartService();
  Requests.Send(TControlRequest::Stop);
  RunUntilServiceEnds();
  Step(30'000);
  EXPECT_TRUE(System->StartTicks.empty());
  EXPECT_EQ(System->ShutDowns, 1);
}

TEST_F(ServiceObjectTest, SystemShutdownEndsTheThreadAndShutsDownOnce) {
  StartService();
  Step(2000);
  Requests.End();  // the thread is told to end without a stop
  RunUntilServiceEnds();
  EXPECT_TRUE(Executed);
  EXPECT_EQ(System->ShutDowns, 1);
  EXPECT_FALSE(Service->tmrRestart.Enabled());
}

TEST_F(ServiceObjectTest, PauseHoldsOnlyTheServiceThread) {
  StartService();
  Step(2000);
  Requests.Send(TControlRequest::Pause);
  Requests.AwaitWaits(2);
  EXPECT_TRUE(Service->Paused());
  const std::size_t ticks = System->TickTicks.size();
  Step(7500);
  EXPECT_EQ(System->TickTicks.size(), ticks + 10);
  Requests.Send(TControlRequest::Continue);
  Requests.AwaitWaits(3);
  EXPECT_FALSE(Service->Paused());
  // Paused again, a stop still stops.
  Requests.Send(TControlRequest::Pause);
  Requests.AwaitWaits(4);
  Requests.Send(TControlRequest::Stop);
  RunUntilServiceEnds();
  EXPECT_EQ(System->ShutDowns, 1);
  EXPECT_FALSE(Service->Paused());
}

TEST_F(ServiceObjectTest, ErrorOfTheExecuteHandlerIsLoggedUnderTheServiceName) {
  Requests.ThrowOnPause();
  StartService();
  Step(2000);
  Requests.Send(TControlRequest::Pause);
  RunUntilServiceEnds();
  EXPECT_FALSE(Executed);
  EXPECT_EQ(SysLog.Records(), (std::vector<Record>{{"ORLOCard", "Service failed on execute: no pause today"}}));
  // The system does not outlive its service thread.
  EXPECT_EQ(System->ShutDowns, 1);
  EXPECT_FALSE(Service->timMain.Enabled());
  EXPECT_FALSE(Service->tmrRestart.Enabled());
}

}  // namespace
}  // namespace halvex
