// Polls 16 simulated readers over a pseudo-terminal paced at 9600 baud and
// reports how close the loop comes to the wire limit, and what the poller
// costs. Not a test: run it by hand.
//
//   reader_loop_bench [seconds]     (default 5)
//
// Wire limit: 9600 baud, ten bits a byte, is 960 bytes a second; with the
// bytes that one transaction puts on the line (request and answer) that is
// the most transactions a second the line can carry. Goal: at least 0.95 of
// it, and under 1% of one core for the polling thread.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/EventLoop.h"
#include "platform/SerialPort.h"
#include "readers/Card.h"
#include "support/ReaderSimulator.h"

namespace {

using namespace halvex;

// CPU nanoseconds of the thread named `name` (schedstat), -1 if not found.
long long ThreadCpuNs(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    std::ifstream sched(task.path() / "schedstat");
    long long ns = -1;
    if (sched >> ns) return ns;
    // Without schedstat: utime + stime in clock ticks of 10 ms.
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::string field;
    std::size_t pos = close + 2;
    long long ticks = 0;
    for (int i = 3; i <= 15 && pos < line.size(); ++i) {
      const auto next = line.find(' ', pos);
      field = line.substr(pos, next - pos);
      if (i == 14 || i == 15) ticks += std::atoll(field.c_str());
      pos = next == std::string::npos ? line.size() : next + 1;
    }
    return ticks * 10'000'000LL;
  }
  return -1;
}

// User and kernel clock ticks (10 ms) of the thread named `name`.
bool ThreadTicks(const std::string& name, long long& user, long long& kernel) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) user = std::atoll(field.c_str());
      if (i == 15) kernel = std::atoll(field.c_str());
    }
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  test::ReaderSimulator sim;
  if (!sim.Ok()) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  sim.SetPresent(1, 16, true);
  sim.SetPaced(true);

  EventLoop loop{SystemClock()};
  TCard card(loop);
  card.SetFirstReader(1);
  card.SetLastReader(16);
  long long cards = 0;
  card.OnData = [&cards](std::int16_t, const std::string&) { ++cards; };
  card.OnCounter = [](std::int16_t, const std::string&) {};
  card.OnInput = [](std::int16_t, const std::string&) {};
  card.SetPortOpener([&sim](std::int16_t, int baud, std::string& error) {
    return OpenSerialDevice(sim.Device(), baud, error);
  });
  if (!card.Open()) {
    std::fprintf(stderr, "open failed: %s\n", card.OpenError().c_str());
    return 1;
  }

  // One run of the main loop: a second of warm-up (every reader answered
  // once), then the measured span.
  std::chrono::steady_clock::time_point t0;
  std::size_t frames0 = 0;
  std::uint64_t bytes0 = 0;
  long long cpu0 = -1;
  long long user0 = 0, kernel0 = 0, user1 = 0, kernel1 = 0;
  Timer start(loop, 1000, [&] {
    start.SetEnabled(false);
    t0 = std::chrono::steady_clock::now();
    frames0 = sim.FrameCount();
    bytes0 = sim.BytesIn() + sim.BytesOut();
    cpu0 = ThreadCpuNs("halvex-poll");
    ThreadTicks("halvex-poll", user0, kernel0);
  });
  Timer stop(loop, 1000 + seconds * 1000LL, [&loop] { loop.Quit(); });
  start.SetEnabled(true);
  stop.SetEnabled(true);
  loop.Run();

  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long long cpu1 = ThreadCpuNs("halvex-poll");
  const bool split = ThreadTicks("halvex-poll", user1, kernel1);
  const double transactions = static_cast<double>(sim.FrameCount() - frames0);
  const double bytes = static_cast<double>(sim.BytesIn() + sim.BytesOut() - bytes0);
  card.Close();

  const double perSecond = transactions / elapsed;
  const double bytesPerTransaction = transactions > 0 ? bytes / transactions : 0;
  const double wireLimit = bytesPerTransaction > 0 ? 960.0 / bytesPerTransaction : 0;
  const double ratio = wireLimit > 0 ? perSecond / wireLimit : 0;
  const double cpuShare = cpu0 >= 0 && cpu1 >= 0 ? static_cast<double>(cpu1 - cpu0) / 1e9 / elapsed : -1;

  std::printf("readers                 16 (9600 baud, paced)\n");
  std::printf("measured                %.2f s\n", elapsed);
  std::printf("transactions            %.0f (%.1f per second)\n", transactions, perSecond);
  std::printf("bytes per transaction   %.2f\n", bytesPerTransaction);
  std::printf("wire limit              %.1f transactions per second\n", wireLimit);
  std::printf("ratio of wire limit     %.3f (goal >= 0.95)\n", ratio);
  if (cpuShare >= 0) {
    std::printf("poller CPU              %.3f ms per second = %.2f%% of one core (goal < 1%%)\n",
                cpuShare * 1000.0, cpuShare * 100.0);
  } else {
    std::printf("poller CPU              not measurable here\n");
  }
  if (split) {
    // Most of it is the kernel's side of the pseudo-terminal (its writes
    // wake a worker for every frame), which a real serial port does not pay.
    std::printf("  of which user/kernel  %lld / %lld clock ticks of 10 ms\n", user1 - user0, kernel1 - kernel0);
  }
  return 0;
}
