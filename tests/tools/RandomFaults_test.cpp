// Random faults of the simulator on a real reader loop: a report that a
// fault keeps from the loop is answered again, so every card reaches the
// loop once, at its own reader.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/SerialPort.h"
#include "readers/Card.h"
#include "support/ReaderSimulator.h"

namespace halvex::test {
namespace {

TEST(RandomFaults, EveryCardReachesItsReaderOnce) {
  ReaderSimulator sim;
  ASSERT_TRUE(sim.Ok());
  sim.SetPresent(1, 4, true);
  sim.SetRecording(false);
  sim.SetRandomSeed(7);
  for (int r = 1; r <= 4; ++r) {
    sim.SetRandomFaults(r, 25,
                        {SimFault::Silent, SimFault::Noise, SimFault::WrongCheck, SimFault::MissingCheck,
                         SimFault::AckInBody, SimFault::StartInBody, SimFault::NoEnd});
  }
  std::map<std::string, std::vector<int>> seen;  // card -> readers it came from
  EventLoop loop{SystemClock()};
  TCard card(loop);
  card.SetFirstReader(1);
  card.SetLastReader(4);
  card.SetPortOpener([&sim](std::int16_t, int baud, std::string& error) {
    return OpenSerialDevice(sim.Device(), baud, error);
  });
  card.OnData = [&seen](std::int16_t r, const std::string& v) { seen[v].push_back(r); };
  ASSERT_TRUE(card.Open()) << card.OpenError();

  constexpr int kCards = 40;
  for (int i = 0; i < kCards; ++i) sim.QueueReport(1 + i % 4, 'C', std::to_string(5000 + i));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (static_cast<int>(seen.size()) < kCards && std::chrono::steady_clock::now() < end) {
    loop.RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  card.Close();
  std::uint64_t faults = 0;
  for (int r = 1; r <= 4; ++r) faults += sim.Stats(r).faults;
  EXPECT_GT(faults, 0u);
  ASSERT_EQ(static_cast<int>(seen.size()), kCards);
  for (int i = 0; i < kCards; ++i) {
    const auto& at = seen[std::to_string(5000 + i)];
    EXPECT_EQ(at, std::vector<int>{1 + i % 4}) << "card " << 5000 + i;
  }
}

}  // namespace
}  // namespace halvex::test
