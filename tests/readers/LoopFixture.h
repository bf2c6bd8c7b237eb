#pragma once
// A reader loop over a pseudo-terminal: the test thread is the main thread
// (it runs the event loop), the simulator plays the readers, and every card
// event is recorded in the order the main thread received it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/SerialPort.h"
#include "readers/Card.h"
#include "support/ReaderSimulator.h"

namespace halvex::test {

struct Fired {
  int kind;
  int reader;
  std::string value;
  int board = 0;
  int input = 0;
  bool comstat = false;
};

inline void Record(TCard& card, std::vector<Fired>& out, bool withCounters = true, bool withInputs = true) {
  auto text = [&out](int kind) {
    return [&out, kind](std::int16_t r, const std::string& v) { out.push_back({kind, r, v}); };
  };
  auto reader = [&out](int kind) { return [&out, kind](std::int16_t r) { out.push_back({kind, r, ""}); }; };
  auto comm = [&out](int kind) {
    return [&out, kind](std::int16_t r, bool c) { out.push_back({kind, r, "", 0, 0, c}); };
  };
  auto input = [&out](int kind) {
    return [&out, kind](std::int16_t r, std::int16_t b, std::int16_t i) { out.push_back({kind, r, "", b, i}); };
  };
  if (withCounters) card.OnCounter = text(ekCounter);
  if (withInputs) card.OnInput = text(ekInput);
  card.OnDeposit = text(ekDeposit);
  card.OnPrinter = text(ekPrinter);
  card.OnDiscCode = text(ekDiscCode);
  card.OnBarCode = text(ekBarCode);
  card.OnData = text(ekData);
  card.OnMemory = text(ekMemory);
  card.OnInputOn = input(ekInputOn);
  card.OnInputOff = input(ekInputOff);
  card.OnButtonUp = text(ekButtonUp);
  card.OnButtonDown = text(ekButtonDown);
  card.OnError = reader(ekError);
  card.OnErrorEx = comm(ekErrorEx);
  card.OnPowerUp = reader(ekPowerUp);
  card.OnEscrowLever = reader(ekEscrowLever);
  card.OnCashBox = reader(ekCashBox);
  card.OnCommStatus = comm(ekCommStatus);
}

class LoopFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Sim.Ok()); }

  // A card on the simulator's line with every event recorded.
  std::unique_ptr<TCard> MakeCard(int first, int last, bool withCounters = true, bool withInputs = true) {
    auto card = std::make_unique<TCard>(Loop);
    card->SetFirstReader(static_cast<std::int16_t>(first));
    card->SetLastReader(static_cast<std::int16_t>(last));
    card->SetPortOpener([this](std::int16_t, int baud, std::string& error) {
      return OpenSerialDevice(Sim.Device(), baud, error);
    });
    Record(*card, Events, withCounters, withInputs);
    return card;
  }

  bool Open(int first, int last) {
    Card = MakeCard(first, last);
    return Card->Open();
  }

  // Reader 1 alone on the loop, its first answer taken, the record emptied.
  void OpenReaderOne() {
    Sim.SetPresent(1);
    ASSERT_TRUE(Open(1, 1));
    ASSERT_TRUE(PumpUntil([&] { return Count(ekErrorEx) == 1; }));
    Events.clear();
  }

  // Runs the main loop until pred() holds; false after the time-out.
  bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Loop.RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  int Count(int kind, int reader = 0) const {
    int n = 0;
    for (const auto& e : Events) n += (e.kind == kind && (reader == 0 || e.reader == reader)) ? 1 : 0;
    return n;
  }

  // The recorded events without the write results, as "kind:reader[:value]".
  std::vector<std::string> Trail(int reader = 0) const {
    std::vector<std::string> out;
    for (const auto& e : Events) {
      if (e.kind == ekCommStatus || (reader != 0 && e.reader != reader)) continue;
      std::string s = std::to_string(e.kind) + ":" + std::to_string(e.reader);
      if (e.kind == ekErrorEx) s += e.comstat ? ":T" : ":F";
      if (!e.value.empty()) s += ":" + e.value;
      out.push_back(s);
    }
    return out;
  }

  std::string LastTrail() const {
    const auto t = Trail();
    return t.empty() ? std::string() : t.back();
  }

  // Waits until the simulator saw `n` more frames to a reader than now.
  bool WaitFrames(int reader, int n) {
    const int base = FramesTo(reader);
    return Sim.WaitFor([&](const std::vector<SimFrame>& f) {
      int c = 0;
      for (const auto& x : f) c += x.reader == reader ? 1 : 0;
      return c >= base + n;
    });
  }
  int FramesTo(int reader) {
    int c = 0;
    for (const auto& x : Sim.Frames()) c += x.reader == reader ? 1 : 0;
    return c;
  }

  EventLoop Loop{SystemClock()};
  ReaderSimulator Sim;
  std::vector<Fired> Events;  // main thread only
  std::unique_ptr<TCard> Card;
};

}  // namespace halvex::test
