#pragma once
// Moves a manual clock on from a thread of its own while a call under test
// blocks the test thread: `stepMs` per real millisecond, until it goes.
// For waits that end on the clock (a statement time-out) and not on an
// event the test could step to.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/Clock.h"

namespace halvex::test {

class ClockStepper {
 public:
  ClockStepper(ManualClock& clock, std::int64_t stepMs)
      : FThread([this, &clock, stepMs] {
          while (!FStop) {
            clock.Advance(stepMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~ClockStepper() {
    FStop = true;
    FThread.join();
  }
  ClockStepper(const ClockStepper&) = delete;
  ClockStepper& operator=(const ClockStepper&) = delete;

 private:
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace halvex::test
