#pragma once
// What the parts of a loop reach of the loop: its log, clock, id and
// verbosity, its connection, reader link and event log, and the count of a
// passage. The loop owns all of it; the connection, the reader link and the
// event log are made at its set-up (the reader link and the event log only
// when the database was reached), so a part sees them through the loop's
// own holders and checks the reader link before use.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Clock.h"

namespace halvex {

class TCard;
class TEventLog;
class TMessLog;
class TODBC;
class TODBCConn;

struct TLoopLinks {
  TMessLog* Log;                                 // not owned
  Clock& Time;                                   // not owned
  int LoopId;
  const bool& Verbose;
  const std::unique_ptr<TODBC>& Db;
  const std::unique_ptr<TODBCConn>& Conn;
  const std::unique_ptr<TCard>& Card;            // null without the database at set-up
  const std::unique_ptr<TEventLog>& EventLog;    // likewise
  std::function<void(std::int16_t reader)> CountPassage;  // one passage on the reader's counts
};

}  // namespace halvex
