#pragma once
// Pending reader events of one loop, from the polling thread to the main
// thread: a fixed ring of 64 slots that holds at most 63 events, in the
// order posted. The ring itself takes no lock; its owner (TProcessInfo)
// guards it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "readers/ReaderEvents.h"

namespace halvex {

struct TPendingEvent {
  int kind = ekNone;
  TEventValues values;
};

class TEventRing {
 public:
  static constexpr int kSlots = 64;
  static int NextIndex(int i) { return i >= kSlots - 1 ? 0 : i + 1; }

  // Appends an event. False when it was dropped for want of room (63
  // pending). A write-result event while another one is pending is not
  // queued, and still counts as done (true).
  bool Post(int kind, const TEventValues& values);
  bool IsPending(int kind) const;
  bool Empty() const { return FHead == FTail; }
  int Count() const { return (FHead - FTail + kSlots) % kSlots; }

  // The oldest event, left in place; nullopt when empty.
  std::optional<TPendingEvent> Front() const;
  // Takes the oldest slot (marks it taken and moves on).
  void PopFront();

 private:
  std::array<TPendingEvent, kSlots> FSlots;
  int FHead = 0;  // next slot to fill
  int FTail = 0;  // oldest pending slot
};

}  // namespace halvex
