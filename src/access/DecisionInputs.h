#pragma once
// What one card decision is asked and what it works with: the presentation
// at a reader, and the log, connection, clock and verbosity of the loop
// that asks.
#include <string>

#include "access/CardNumber.h"

namespace halvex {

class Clock;
class TMessLog;
class TODBC;

// One card presentation at one reader.
struct TCardRequest {
  int LoopId = 0;
  int Address = 0;  // the reader's
  TCardNumber CardNumber;
  // A reader memory record ("YYMMDDhhmm" and the card text) in place of a
  // live card, which passes "0000".
  bool MemFlag = false;
  std::string MemoryRecord = "0000";
  // The debit rule: with it a debit card's start date is an end.
  bool DebitExpiry = false;
};

// The loop's means for a decision. `Log` may be null: nothing is logged then.
struct TDecisionContext {
  TMessLog* Log = nullptr;
  TODBC& Odbc;
  halvex::Clock& Clock;
  // With it the refusals and the pathway test are logged.
  bool Verbose = false;
};

}  // namespace halvex
