/*
 * Plays the far end of a serial line on a clock that jumps instead of sleeping. The test queues
 * answers; a write that does not fail takes the next one and turns it into bytes with arrival
 * ticks, kept in one queue with those from Arrive. Waiting moves the shared clock to the next
 * arrival or the end of the wait, and reading or purging then takes the bytes due by that tick.
 */
#include "support/ScriptedPort.h"

#include <algorithm>

namespace halvex::test {

JumpingClock::JumpingClock(std::int64_t tick, TDateTime now) : FTick(tick), FStartTick(tick), FStart(now) {}

TDateTime JumpingClock::Now() {
  std::lock_guard<std::mutex> lock(FMutex);
  // TDateTime counts days: 3,600,000 ms after the start adds 1/24.
  return FStart + static_cast<double>(FTick - FStartTick) / 86'400'000.0;
}

std::int64_t JumpingClock::TickMs() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FTick;
}

void JumpingClock::WaitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, std::int64_t deadlineTick) {
  AdvanceTo(deadlineTick);
}

void JumpingClock::Advance(std::int64_t ms) {
  std::lock_guard<std::mutex> lock(FMutex);
  FTick += ms;
}

void JumpingClock::AdvanceTo(std::int64_t tick) {
  std::lock_guard<std::mutex> lock(FMutex);
  FTick = std::max(FTick, tick);
}

ScriptedPort::ScriptedPort(JumpingClock& clock) : FClock(clock) {}

void ScriptedPort::Reply(const std::string& bytes, std::int64_t firstByteMs, std::int64_t gapMs) {
  FAnswers.push_back(Answer{false, bytes, firstByteMs, gapMs});
}

void ScriptedPort::Silence() { FAnswers.push_back(Answer{true, "", 0, 0}); }

void ScriptedPort::Arrive(std::int64_t tick, const std::string& bytes) {
  for (char c : bytes) Schedule(tick, static_cast<std::uint8_t>(c));
}

void ScriptedPort::Schedule(std::int64_t tick, std::uint8_t byte) {
  // upper_bound puts a byte behind those of the same tick, so an answer with no gap keeps its byte
  // order.
  auto at = std::upper_bound(FIncoming.begin(), FIncoming.end(), tick,
                             [](std::int64_t t, const Arrival& a) { return t < a.tick; });
  FIncoming.insert(at, Arrival{tick, byte});
}

int ScriptedPort::Read(std::uint8_t* buffer, std::size_t size) {
  if (FClosed || FFailReads) return -1;
  const std::int64_t now = FClock.TickMs();
  std::size_t n = 0;
  while (n < size && !FIncoming.empty() && FIncoming.front().tick <= now) {
    buffer[n++] = FIncoming.front().byte;
    FRead.push_back(static_cast<char>(FIncoming.front().byte));
    FIncoming.pop_front();
  }
  return static_cast<int>(n);
}

int ScriptedPort::WaitReadable(int timeoutMs) {
  if (FClosed || FFailReads) return -1;
  if (FHungUp) return 0;
  const std::int64_t until = FClock.TickMs() + std::max(0, timeoutMs);
  // With a byte due in 45 ms, a timeout of 100 moves the clock 45 ms and returns 1; a timeout of
  // 20 moves it 20 ms and returns 0.
  if (!FIncoming.empty() && FIncoming.front().tick <= until) {
    FClock.AdvanceTo(FIncoming.front().tick);
    return 1;
  }
  FClock.AdvanceTo(until);
  return 0;
}

int ScriptedPort::Write(const std::uint8_t* data, std::size_t size) {
  if (FClosed || FFailWrites) return -1;
  const std::size_t taken = FShortWrites && size > 1 ? size - 1 : size;
  const std::int64_t now = FClock.TickMs();
  FWrites.push_back(Written{now, std::string(reinterpret_cast<const char*>(data), taken)});
  if (!FAnswers.empty()) {
    Answer a = FAnswers.front();
    FAnswers.pop_front();
    if (!a.silent) {
      // Three bytes with first 45 and gap 10 arrive 45, 55 and 65 ms after the write.
      std::int64_t t = now + a.first;
      for (char c : a.bytes) {
        Schedule(t, static_cast<std::uint8_t>(c));
        t += a.gap;
      }
    }
  }
  return static_cast<int>(taken);
}

bool ScriptedPort::PurgeInput() {
  if (FClosed) return false;
  const std::int64_t now = FClock.TickMs();
  FPurges.push_back(now);
  // Only bytes already due are dropped; the rest of an answer still on its way arrives later.
  while (!FIncoming.empty() && FIncoming.front().tick <= now) {
    FPurged.push_back(static_cast<char>(FIncoming.front().byte));
    FIncoming.pop_front();
  }
  return true;
}

}  // namespace halvex::test
