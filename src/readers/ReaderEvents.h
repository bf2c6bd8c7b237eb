#pragma once
// What a reader event is: the values it carries, its kind and the handler
// through which the card fires it. HALVEX_READER_EVENTS is the one list of
// the events; the kinds, the card's On<Name> handlers, their firing and the
// set of bound kinds are all made from it, so a new event is one row (a
// kind twice is a duplicate case in TCard::Fire).
#include <cstdint>
#include <functional>
#include <string>

namespace halvex {

// One pending reader event.
struct TEventValues {
  std::int16_t reader = 0;
  std::int16_t board = 0;    // kinds 7 and 8
  std::int16_t input = 0;    // kinds 7 and 8
  bool comstat = false;      // kinds 12 and 16
  std::string value;         // payload of the answer
  std::int64_t arrived = -1; // tick of the card's clock when it was posted; -1 not known
};

using TReaderEvent = std::function<void(std::int16_t reader)>;
using TCardEvent = std::function<void(std::int16_t reader, const std::string& value)>;
using TInputEvent = std::function<void(std::int16_t reader, std::int16_t board, std::int16_t input)>;
using TCommEvent = std::function<void(std::int16_t reader, bool comstat)>;

// X(kind, Name, handler type): the kind numbers stand in log lines, so a
// row keeps its number; they run from 1 without a gap.
#define HALVEX_READER_EVENTS(X)    \
  X(1, Counter, TCardEvent)        \
  X(2, Input, TCardEvent)          \
  X(3, DiscCode, TCardEvent)       \
  X(4, Deposit, TCardEvent)        \
  X(5, BarCode, TCardEvent)        \
  X(6, Data, TCardEvent)           \
  X(7, InputOn, TInputEvent)       \
  X(8, InputOff, TInputEvent)      \
  X(9, ButtonUp, TCardEvent)       \
  X(10, ButtonDown, TCardEvent)    \
  X(11, Error, TReaderEvent)       \
  X(12, ErrorEx, TCommEvent)       \
  X(13, PowerUp, TReaderEvent)     \
  X(14, EscrowLever, TReaderEvent) \
  X(15, CashBox, TReaderEvent)     \
  X(16, CommStatus, TCommEvent)    \
  X(17, Printer, TCardEvent)       \
  X(18, Memory, TCardEvent)

// What an event fires on the card.
enum EventKind : int {
  ekNone = 0,
#define HALVEX_EVENT_KIND(kind, name, type) ek##name = kind,
  HALVEX_READER_EVENTS(HALVEX_EVENT_KIND)
#undef HALVEX_EVENT_KIND
};

#define HALVEX_EVENT_COUNT(kind, name, type) +1
inline constexpr int kLastEventKind = 0 HALVEX_READER_EVENTS(HALVEX_EVENT_COUNT);
#undef HALVEX_EVENT_COUNT
#define HALVEX_EVENT_IN_PLACE(kind, name, type) static_assert(kind >= 1 && kind <= kLastEventKind);
HALVEX_READER_EVENTS(HALVEX_EVENT_IN_PLACE)
#undef HALVEX_EVENT_IN_PLACE

// Fires a bound handler with the values its type takes.
inline void FireHandler(const TCardEvent& h, const TEventValues& v) { h(v.reader, v.value); }
inline void FireHandler(const TInputEvent& h, const TEventValues& v) { h(v.reader, v.board, v.input); }
inline void FireHandler(const TReaderEvent& h, const TEventValues& v) { h(v.reader); }
inline void FireHandler(const TCommEvent& h, const TEventValues& v) { h(v.reader, v.comstat); }

// Main thread: fires one handed-over event.
using TFireEvent = std::function<void(int kind, const TEventValues& values)>;

}  // namespace halvex
