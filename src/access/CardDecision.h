#pragma once
// The whole decision for one card presentation at one reader: the decision
// time, the device and settings rows, the access rules, the bookings of a
// granted passage and the trans row that every decision leaves.
#include <optional>
#include <string>

#include "access/uCardCheck.h"
#include "db/ODBC.h"
#include "db/ODBCStatement.h"
#include "platform/Clock.h"

namespace halvex {

class TMessLog;

// The decision time of a reader memory record ("YYMMDDhhmm..."): year 2000
// plus characters 1-2, month 3-4, day 5-6, plus hhmm of characters 7-10 as
// minutes (no range limit). A time more than 5 minutes ahead of `now` is
// the same time on the day before. Raises EConvertError for a date that
// does not exist.
TDateTime MemoryRecordTime(const std::string& record, TDateTime now);

// One row of table trans. The manual open leaves CardNo and MemFlag out.
struct TTransRow {
  std::optional<TCardNumber> CardNo;  // card_no
  TDateTime DateTime = 0;             // dat_e
  int DeviceId = 0;
  int ErrorCode = 0;
  std::string ErrorDesc;
  TCardNumber CardNoAgain;            // cardno
  std::string DeviceName;
  std::string FirstName;
  std::string LastName;
  std::optional<bool> MemFlag;
};
// INSERT INTO trans (...) Values (...), texts quoted and escaped for `kind`.
std::string TransInsertText(TDriverKind kind, const TTransRow& row);

// Uses one of the card's debit allowance; true when a use was consumed.
// `written` (when given) turns false when the debit's update failed.
bool DebitCard(TODBC& odbc, TODBCStatement& card, TODBCStatement& cardType, TDateTime decisionTime,
               bool debitExpiry, bool* written = nullptr);
// in_gate := this device when a leg of the card type's pathway starts here,
// else -1. False when the update failed.
bool UpdatePathwayGate(TODBC& odbc, TODBCStatement& card, TODBCStatement& cardType, TODBCStatement& device);
// The card pool's count: one up on an entry, one down on an exit. False
// when the update failed.
bool UpdateGroupCount(TODBC& odbc, TODBCStatement& card, TODBCStatement& device);

// What the reader's answer and the card event's e-mail need of a decision.
struct TCardOutputs {
  int OpenPulse = 0;       // the device's open pulse, truncated
  int SpecialOutput = -1;  // the card's space number at a device with a special output, else -1
  TDateTime DecisionTime = 0;
  std::string FirstName;   // the holder's, as written into the trans row
  std::string DeviceName;
  // A granted decision whose writes failed: none of them stayed, and the
  // card is to be taken as one met without the database.
  bool BookingFailed = false;
};

// Decides and books one card presentation. Raises EConvertError for a
// memory record with an invalid date, before any statement runs (the
// outputs are then left as they were). A granted decision books its writes
// and its trans row as one unit; when any of them fails none stays and
// outputs.BookingFailed is set (the code is still the decision's). A
// refusal's trans row that fails is logged.
TAccessResult ProcessCard(const TDecisionContext& context, const TCardRequest& request, TCardOutputs& outputs);

}  // namespace halvex
