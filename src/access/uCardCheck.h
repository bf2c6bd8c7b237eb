#pragma once
// Access rules: may this card pass this device now? Plain routines over the
// card, card type, device and settings rows (statements positioned on their
// first row, or on none) and the loop's own connection. They keep no state;
// the only write is the first-use activation of a validity period.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "access/CardNumber.h"
#include "access/DecisionInputs.h"
#include "common/DateTime.h"

namespace halvex {

class TMessLog;
class TODBC;
class TODBCStatement;

// Access result code, stored in trans.error_code. A code is granted when it
// is 0 or carries arSoft; texts and display messages go by the code with
// arSoft cleared.
using TAccessResult = int;
constexpr TAccessResult arAccepted = 0;
constexpr TAccessResult arNotOnFile = 1;
constexpr TAccessResult arNoValidAccess = 2;
constexpr TAccessResult arExpired = 3;
constexpr TAccessResult arPassback = 4;
constexpr TAccessResult arGroupMax = 5;
constexpr TAccessResult arNotInPath = 6;
constexpr TAccessResult arSoft = 8;

// A device's dir_ection, also kept as the card's in_lot after a granted
// passage.
using TDirection = int;
constexpr TDirection dirNone = 0;  // a device without direction
constexpr TDirection dirEntry = 1;
constexpr TDirection dirExit = 2;
constexpr TDirection dirNeither = 3;

inline bool IsGranted(TAccessResult code) { return code == arAccepted || (code & arSoft) != 0; }
// The result code with arSoft cleared.
inline TAccessResult WithoutSoftFlag(TAccessResult code) { return code & ~arSoft; }

// True for a plain decimal number ("4711", "-3", "4711.50"): the only column
// texts that may be appended to a statement unquoted.
bool IsPlainNumberText(std::string_view text);

// "SELECT * FROM card WHERE number = <WHERE form>" on the card statement.
bool FindCard(TODBCStatement& card, TCardNumber number);
// "SELECT * FROM card_type WHERE id = %d" with the card's type_id.
bool FindCardType(TODBCStatement& card, TODBCStatement& cardType);

// tab_num of the holiday on that date, 0 when none or the select fails.
int HolidayType(TODBC& odbc, TDateTime date);
// 1 Sunday .. 7 Saturday; 8 a holiday of any kind but 2; 9 a holiday of kind 2.
int DayIndexOf(int holidayType, TDateTime date);
int DayIndex(TODBC& odbc, TDateTime date);

// Does the window start..end (times of day) cover the moment's time of day?
// end == start covers the whole day, end < start runs across midnight.
// Compared in whole milliseconds.
bool WindowCovers(TDateTime start, TDateTime end, TDateTime moment);

// May a debit card use up a count at this moment? With debit-expiry the start
// date is an end: before it, or never set (a year before 2000). Without, the
// uses count from after the start. Compared in whole milliseconds.
bool InDebitPeriod(TDateTime start, TDateTime decisionTime, bool debitExpiry);

// The rules take the log, the connection, the rows (card, card type,
// device), the decision time and their own settings, in this order and
// only those they use.
bool CheckAccessTime(TODBC& odbc, int accessLevelId, int deviceId, TDateTime decisionTime);
bool CheckValidity(TMessLog* log, TODBC& odbc, TODBCStatement& card, TODBCStatement& cardType,
                   TDateTime decisionTime, bool debitExpiry);
bool CheckGroupMax(TODBC& odbc, TODBCStatement& card, TODBCStatement& device);
// `verboseLog` gets the test's lines; null for none.
bool CheckPathway(TMessLog* verboseLog, TODBC& odbc, TODBCStatement& card, TODBCStatement& cardType,
                  TODBCStatement& device, TDateTime decisionTime);
bool CheckPassback(TODBCStatement& card, TODBCStatement& cardType, TODBCStatement& device,
                   TDateTime decisionTime, int passbackResetMinutes);

// The rows a decision reads. Card and card type are positioned by the
// check; device and settings come positioned on their rows (or on none).
struct TDecisionRows {
  TODBCStatement& Card;
  TODBCStatement& CardType;
  TODBCStatement& Device;
  TODBCStatement& Settings;
};

// The seven tests in their fixed order; the first failure decides the code
// (a soft one too). The passback reset time is the settings' stup_pbrst.
TAccessResult CheckCardAccess(const TDecisionContext& context, const TCardRequest& request,
                              const TDecisionRows& rows, TDateTime decisionTime);

}  // namespace halvex
