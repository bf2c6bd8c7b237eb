#pragma once
// A serial line with a script instead of a reader, on a virtual clock, for
// the timing rules of the poller. Time moves only when the poller waits: a
// wait for a byte jumps to the byte's arrival or to the end of the wait, a
// sleep jumps to its end. Nothing here sleeps in real time.
//
//   JumpingClock clock;
//   auto port = std::make_unique<ScriptedPort>(clock);
//   port->Reply("\x06", 45);          // answer the next write after 45 ms
//   poll.AttachPort(std::move(port));
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/SerialPort.h"

namespace halvex::test {

// A clock that jumps when waited on: WaitUntil moves it to the deadline at
// once, so a thread that waits never blocks. Unlike ManualClock, which
// moves only when the test steps it, it suits a single thread whose every
// wait is the passing of time (the poller on a scripted line).
class JumpingClock : public Clock {
 public:
  explicit JumpingClock(std::int64_t tick = 1'000'000, TDateTime now = 46373.375);
  TDateTime Now() override;
  std::int64_t TickMs() override;
  // Jumps to the deadline at once.
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 std::int64_t deadlineTick) override;
  void Advance(std::int64_t ms);
  void AdvanceTo(std::int64_t tick);  // never back

 private:
  std::mutex FMutex;
  std::int64_t FTick;
  std::int64_t FStartTick;
  TDateTime FStart;
};
// The name it had first.
using VirtualClock = JumpingClock;

class ScriptedPort : public SerialPort {
 public:
  struct Written {
    std::int64_t tick;
    std::string bytes;
  };

  explicit ScriptedPort(JumpingClock& clock);

  // The answer to the next write that has no answer yet: the first byte
  // arrives firstByteMs after the write, each later one gapMs after the one
  // before.
  void Reply(const std::string& bytes, std::int64_t firstByteMs = 0, std::int64_t gapMs = 0);
  // The next write gets no answer.
  void Silence();
  // Bytes that arrive at a fixed tick, whatever was written.
  void Arrive(std::int64_t tick, const std::string& bytes);
  // Writes fail (-1) or take only part of the frame.
  void FailWrites(bool fail) { FFailWrites = fail; }
  void ShortWrites(bool shortWrites) { FShortWrites = shortWrites; }
  // Reads fail (-1) at once, as on a line that is gone.
  void FailReads(bool fail) { FFailReads = fail; }
  // Waits for a byte end at once with nothing, as after a hang-up; time
  // does not move.
  void HangUp(bool hungUp) { FHungUp = hungUp; }

  const std::vector<Written>& Writes() const { return FWrites; }
  const std::vector<std::int64_t>& Purges() const { return FPurges; }
  // Bytes that arrived and were read / were thrown away by a purge.
  const std::string& ReadBytes() const { return FRead; }
  const std::string& PurgedBytes() const { return FPurged; }

  int Read(std::uint8_t* buffer, std::size_t size) override;
  int WaitReadable(int timeoutMs) override;
  int Write(const std::uint8_t* data, std::size_t size) override;
  bool PurgeInput() override;
  void Close() override { FClosed = true; }
  std::string ErrorText() const override { return FClosed ? "closed" : ""; }

 private:
  struct Arrival {
    std::int64_t tick;
    std::uint8_t byte;
  };
  struct Answer {
    bool silent;
    std::string bytes;
    std::int64_t first, gap;
  };
  void Schedule(std::int64_t tick, std::uint8_t byte);

  JumpingClock& FClock;  // not owned
  std::deque<Answer> FAnswers;
  std::deque<Arrival> FIncoming;  // ordered by tick
  std::vector<Written> FWrites;
  std::vector<std::int64_t> FPurges;
  std::string FRead, FPurged;
  bool FFailWrites = false;
  bool FShortWrites = false;
  bool FFailReads = false;
  bool FHungUp = false;
  bool FClosed = false;
};

}  // namespace halvex::test
