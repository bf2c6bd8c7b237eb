// The poller on a scripted line: whatever the readers answer (noise, bad
// checks, answers cut off or endless, silence, failing reads and writes)
// and whatever is queued, every frame on the line is a well-formed request
// to a reader of the loop's range, every event names such a reader, and the
// command queue stays within its bound. Time is virtual.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "platform/EventLoop.h"
#include "readers/Card.h"
#include "readers/Framing.h"
#include "readers/Poll.h"
#include "support/ScriptedPort.h"

using namespace halvex;
using halvex::test::ScriptedPort;
using halvex::test::JumpingClock;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  JumpingClock clock;
  EventLoop loop(clock);
  TCard card(loop, clock, nullptr);
  card.SetFirstReader(in.ConsumeIntegralInRange<std::int16_t>(0, 16));
  card.SetLastReader(in.ConsumeIntegralInRange<std::int16_t>(-1, 16));
  card.SetTurnAround(in.ConsumeIntegralInRange<std::int16_t>(0, 3));
  card.SetRespDelay(in.ConsumeIntegralInRange<int>(0, 50));
  card.SetPayOnFoot(in.ConsumeBool());
  card.SetNoInputs(in.ConsumeBool());
  card.SetNoCounters(in.ConsumeBool());
  const int first = card.FirstReader(), last = card.LastReader();

  auto poll = card.MakePoller();
  auto owned = std::make_unique<ScriptedPort>(clock);
  ScriptedPort& port = *owned;
  poll->AttachPort(std::move(owned));
  poll->CurReader = card.FirstReader();
  bool shortWrites = false;

  for (int action = 0; action < 200 && in.remaining_bytes() > 0; ++action) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
      case 1: {
        const auto firstMs = in.ConsumeIntegralInRange<std::int64_t>(0, 60);
        const auto gapMs = in.ConsumeIntegralInRange<std::int64_t>(0, 45);
        port.Reply(in.ConsumeRandomLengthString(700), firstMs, gapMs);
        break;
      }
      case 2: {
        // A well-formed answer, so that the handlers of each type are reached.
        std::string body = "0";
        body.push_back(in.ConsumeIntegral<char>());
        body += in.ConsumeRandomLengthString(80);
        port.Reply(BuildResponseFrame(body), in.ConsumeIntegralInRange<std::int64_t>(0, 50));
        break;
      }
      case 3: port.Silence(); break;
      case 4: {
        const auto reader = in.ConsumeIntegralInRange<std::int16_t>(-2, 18);
        const char letter = in.ConsumeIntegral<char>();
        poll->QueueCommand(reader, letter, in.ConsumeRandomLengthString(40));
        break;
      }
      case 5: {
        const auto flags = in.ConsumeIntegral<std::uint8_t>();
        port.FailReads(flags & 1);
        port.HangUp(flags & 2);
        port.FailWrites(flags & 4);
        port.ShortWrites(flags & 8);
        shortWrites = shortWrites || (flags & 8);
        break;
      }
      case 6:
        port.Arrive(clock.TickMs() + in.ConsumeIntegralInRange<std::int64_t>(0, 100),
                    in.ConsumeRandomLengthString(40));
        break;
      default: poll->Step(); break;
    }
    FUZZ_CHECK(poll->PendingCommands() <= TPoll::kCommandCap);
  }
  for (int i = 0; i < 3; ++i) poll->Step();

  for (const auto& w : port.Writes()) {
    FUZZ_CHECK(w.bytes.size() >= 2);
    const int reader = static_cast<std::uint8_t>(w.bytes[1]) - 0x30;
    FUZZ_CHECK(reader >= first && reader <= last);
    // A short write leaves the line with the beginning of a frame.
    if (!shortWrites) {
      FUZZ_CHECK(w.bytes.size() >= 4);
      FUZZ_CHECK(w.bytes == BuildRequestFrame(reader, w.bytes.substr(2, w.bytes.size() - 4), card.PayOnFoot()));
    }
  }
  for (const auto& e : poll->ProcessInfo().Pending()) {
    FUZZ_CHECK(e.values.reader >= first && e.values.reader <= last);
  }
  poll.reset();
  return 0;
}
