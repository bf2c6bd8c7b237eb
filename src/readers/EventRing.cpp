/*
 * Fills slots at FHead and drains them from FTail, both indexes wrapping, so events leave in the
 * order posted.
 */
#include "readers/EventRing.h"

namespace halvex {

bool TEventRing::Post(int kind, const TEventValues& values) {
  const int next = NextIndex(FHead);
  // One slot stays free because FHead == FTail must mean empty: head 63 with tail 0 gives next 0,
  // refused.
  if (next == FTail) return false;
  if (kind == ekCommStatus && IsPending(ekCommStatus)) return true;
  FSlots[FHead].kind = kind;
  FSlots[FHead].values = values;
  FHead = next;
  return true;
}

bool TEventRing::IsPending(int kind) const {
  for (int i = FTail; i != FHead; i = NextIndex(i)) {
    if (FSlots[i].kind == kind) return true;
  }
  return false;
}

std::optional<TPendingEvent> TEventRing::Front() const {
  if (Empty()) return std::nullopt;
  return FSlots[FTail];
}

void TEventRing::PopFront() {
  if (Empty()) return;
  FSlots[FTail].kind = ekNone;
  FSlots[FTail].values.value.clear();
  FTail = NextIndex(FTail);
}

}  // namespace halvex
