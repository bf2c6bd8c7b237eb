/*
 * Judges a card against the access rules and reports the first one it breaks. CheckCardAccess
 * finds the card, then its type, and runs the time, validity, pool, pathway and passback checks in
 * that order, each relying on the rows loaded before it. The last three depend on in_lot, in_gate,
 * trans_dt and the pool count, which the booking of earlier granted passages left behind. Nearly
 * everything here only reads; the exception is the first use of a card, which stores its period
 * during the validity check.
 */
#include "access/uCardCheck.h"

#include "common/Convert.h"
#include "common/MessLog.h"
#include "db/ODBC.h"
#include "db/ODBCStatement.h"
#include "db/SqlBuilder.h"

namespace halvex {

namespace {

void LogLine(TMessLog* log, const std::string& line) {
  if (log) log->Log(line);
}

std::int64_t Ms(TDateTime t) { return DateTimeToMs(t); }

// The validity row: the card type row for a type-wide validity, else the card's own.
TODBCStatement& ValidityRow(TODBCStatement& card, TODBCStatement& cardType) {
  return cardType.GetBoolean("global_expiry") ? cardType : card;
}

// Marks the period as started now, on the card row or on the card type row.
// The key is the row's own column text; only a plain number is appended.
void ActivateFirstUse(TMessLog* log, TODBC& odbc, TODBCStatement& card, TODBCStatement& cardType,
                      TDateTime decisionTime) {
  // With global_expiry the period is stored on the type row, so the first use by one card starts
  // it for every card of that type.
  const bool global = cardType.GetBoolean("global_expiry");
  const std::string key = global ? card.GetString("type_id") : card.GetString("number");
  if (!IsPlainNumberText(key)) {
    LogLine(log, std::string(global ? "Card type id '" : "Card number '") + key +
                     "' is not a plain number, first use not stored");
    return;
  }
  TSql sql(odbc.DriverKind());
  // CheckValidity looks at date_set, so once this is stored later presentations keep the period
  // instead of starting a new one.
  sql.AddInteger("date_set", 1);
  sql.AddDateTime("start_dt", decisionTime);
  // With days 30, a first use on 1 March at 10:00 expires on 31 March at 10:00.
  sql.AddDateTime("exp_iry", IncDay(decisionTime, cardType.GetInteger("days")));
  const std::string text = global ? sql.BuildUpdate("UPDATE card_type", "WHERE id = " + key)
                                  : sql.BuildUpdate("UPDATE card", "WHERE number = " + key);
  TODBCStatement update(odbc);
  update.ExecSQL(text);
}

}  // namespace

// Guards text that is appended to a condition without quotes. Accepted are an optional leading
// minus, digits and at most one point, such as "4711.00", "-5" or ".5"; an empty text, "-", "."
// and "1e5" are refused.
bool IsPlainNumberText(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  std::size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits > 0;
}

bool FindCard(TODBCStatement& card, TCardNumber number) {
  return card.ExecSQLFmt("SELECT * FROM card WHERE number = %s", number.WhereText());
}

// Reads type_id from the card statement, so FindCard must have succeeded on it before.
bool FindCardType(TODBCStatement& card, TODBCStatement& cardType) {
  return cardType.ExecSQLFmt("SELECT * FROM card_type WHERE id = %d", card.GetInteger("type_id"));
}

int HolidayType(TODBC& odbc, TDateTime date) {
  TODBCStatement q(odbc);
  // A date without a holiday row gives 0, which DayIndexOf treats as an ordinary day.
  if (!q.ExecSQLFmt("SELECT tab_num FROM holiday WHERE holi_day = '%s'", FormatDateTime("yyyy-mm-dd", date)))
    return 0;
  return q.GetInteger("tab_num");
}

int DayIndexOf(int holidayType, TDateTime date) {
  if (holidayType == 0) return DayOfWeek(date);
  // Holiday type 2 selects column day_9 and any other nonzero type day_8, in place of the
  // weekday's column.
  return holidayType == 2 ? 9 : 8;
}

int DayIndex(TODBC& odbc, TDateTime date) { return DayIndexOf(HolidayType(odbc, date), date); }

// Compares times of day only; the dates are dropped. A window from 08:00 to 17:00 includes both
// ends, one from 22:00 to 06:00 runs over midnight and covers 23:00 as well as 05:00, and equal
// ends cover the whole day.
bool WindowCovers(TDateTime start, TDateTime end, TDateTime moment) {
  const std::int64_t s = TimeOfDayMs(start);
  const std::int64_t e = TimeOfDayMs(end);
  const std::int64_t t = TimeOfDayMs(moment);
  if (e > s) return s <= t && t <= e;
  if (e == s) return true;
  return t >= s || t <= e;
}

// With debitExpiry the start date acts as an end: the card is good until that moment, and a year
// before 2000 means no end is set. Otherwise the period opens just after the start and has no end
// here.
bool InDebitPeriod(TDateTime start, TDateTime decisionTime, bool debitExpiry) {
  const std::int64_t s = Ms(start);
  const std::int64_t now = Ms(decisionTime);
  if (debitExpiry) return now < s || YearOf(start) < 2000;
  return now > s;
}

bool CheckAccessTime(TODBC& odbc, int accessLevelId, int deviceId, TDateTime decisionTime) {
  // The column follows the day of the decision itself, so a presentation at 05:00 on Tuesday in an
  // overnight window needs Tuesday's flag, not Monday's.
  const std::string dayColumn = "day_" + IntToStr(DayIndex(odbc, decisionTime));
  TODBCStatement windows(odbc);
  if (!windows.ExecSQLFmt("SELECT id, %s, start_time, end_time FROM a_l_range WHERE access_level_id = %d",
                          dayColumn, accessLevelId))
    return false;
  // A second statement is needed because windows must keep its place in the rows while each
  // window's devices are looked up.
  TODBCStatement devices(odbc);
  do {
    // In a do loop continue goes to the condition, so a window passed over here still moves on to
    // the next row.
    if (!windows.GetBoolean(dayColumn)) continue;
    if (!devices.ExecSQLFmt("SELECT * FROM a_l_range_device WHERE a_l_range_id = %d and device_id = %d",
                            windows.GetInteger("id"), deviceId))
      continue;
    if (WindowCovers(windows.GetDateTime("start_time"), windows.GetDateTime("end_time"), decisionTime))
      return true;
  } while (windows.dbSkip(0, 1));
  return false;
}

bool CheckValidity(TMessLog* log, TODBC& odbc, TODBCStatement& card, TODBCStatement& cardType,
                   TDateTime decisionTime, bool debitExpiry) {
  // The dates and date_set come from this row, while the debit fields debit_left, debit_reset_date
  // and debit_date are read from the card itself.
  TODBCStatement& h = ValidityRow(card, cardType);
  const bool debitFlg = cardType.GetBoolean("debit_flg");
  const bool debitReset = cardType.GetBoolean("debit_reset_flag");
  const std::int64_t now = Ms(decisionTime);

  std::int64_t start, end;
  if (cardType.GetBoolean("first_use_flg") && !debitFlg && !h.GetBoolean("date_set")) {
    ActivateFirstUse(log, odbc, card, cardType, decisionTime);
    // The new period is worked out here as well, because the loaded row still holds the values
    // from before the update.
    start = now;
    end = Ms(IncDay(decisionTime, cardType.GetInteger("days")));
  } else {
    start = Ms(h.GetDateTime("start_dt"));
    end = Ms(h.GetDateTime("exp_iry"));
  }

  // Debit types are settled entirely within this block; their expiry date is not consulted.
  if (debitFlg || debitReset) {
    TDateTime startDt = MsToDateTime(start);
    // Before the start of a renewed period the previous start applies. With debitExpiry the start
    // is really an end, so lying before it is normal and needs no replacement.
    if (now < start && !debitExpiry) startDt = h.GetDateTime("prev_strt");
    if (!InDebitPeriod(startDt, decisionTime, debitExpiry)) return false;
    if (card.GetInteger("debit_left") > 0) return true;
    // An empty allowance passes once the reset date is over; the refill itself is left to
    // DebitCard when the passage is booked.
    if (debitReset && Ms(card.GetDateTime("debit_reset_date")) < now) return true;
    // The last resort with no uses left: a card that paid at 10:00 with a limit of 30 minutes may
    // pass again before 10:30.
    const std::int64_t freeUntil =
        Ms(IncMinute(card.GetDateTime("debit_date"), cardType.GetInteger("debit_time_limit")));
    return cardType.GetBoolean("debit_time_limit_flg") && now < freeUntil;
  }

  if (cardType.GetBoolean("no_expiry_flg")) return true;
  // A card renewed early stays usable: with the new period from 1 April and the previous one from
  // 1 to 31 March, 20 March is tested against the previous one.
  if (now < start) {
    start = Ms(h.GetDateTime("prev_strt"));
    end = Ms(h.GetDateTime("prev_exp"));
  }
  return start <= now && now <= end;
}

bool CheckGroupMax(TODBC& odbc, TODBCStatement& card, TODBCStatement& device) {
  const int groupId = card.GetInteger("group_id");
  // Only entries can exceed a pool. Exits, devices without a direction and cards without a group
  // pass.
  if (groupId < 1 || device.GetInteger("dir_ection") != dirEntry) return true;
  TODBCStatement pool(odbc);
  if (!pool.ExecSQLFmt("SELECT * FROM card_pool WHERE id = %d", groupId)) return true;
  // With max_inlot 50, a count of 49 lets the card in and the booking raises it to 50, so the next
  // entry is refused.
  return pool.GetInteger("cur_inlot") < pool.GetInteger("max_inlot");
}

bool CheckPathway(TMessLog* verboseLog, TODBC& odbc, TODBCStatement& card, TODBCStatement& cardType,
                  TODBCStatement& device, TDateTime decisionTime) {
  const int pathwayId = cardType.GetInteger("pathway_id");
  const int inGate = card.GetInteger("in_gate");
  const int deviceId = device.GetInteger("id");
  if (verboseLog)
    verboseLog->LogFmt("Card#: %s - pathway_id ( > 0) %d  /  in_gate (<> -1) %d  /  no_path (<> 0) %d",
                card.GetString("number"), pathwayId, inGate, device.GetInteger("no_path"));
  // An in_gate of -1 means that no leg is open, as UpdatePathwayGate stores it when none starts at
  // the last device.
  if (pathwayId <= 0 || inGate == -1 || device.GetBoolean("no_path")) return true;

  TODBCStatement leg(odbc);
  if (!leg.ExecSQLFmt("SELECT * FROM pathway_ft WHERE pathway_id=%d and from_device=%d and to_device=%d",
                      pathwayId, inGate, deviceId)) {
    if (verboseLog) verboseLog->LogFmt("Pathway %d does NOT have path for %d to %d!", pathwayId, inGate, deviceId);
    return false;
  }
  const std::int64_t minutes = MinutesBetween(card.GetDateTime("trans_dt"), decisionTime);
  const int limit = leg.GetInteger("time_limit");
  // The limit itself is still in time: with time_limit 10, a leg of 10 minutes passes and one of
  // 11 does not.
  const bool ok = !(limit < minutes);
  if (verboseLog) verboseLog->LogFmt("Pathway Time %s - Minutes: %d, Limit: %d", ok ? "OK" : "OUT", minutes, limit);
  return ok;
}

bool CheckPassback(TODBCStatement& card, TODBCStatement& cardType, TODBCStatement& device,
                   TDateTime decisionTime, int passbackResetMinutes) {
  if (cardType.GetBoolean("ignore_passback")) return true;
  const TDirection direction = device.GetInteger("dir_ection");
  if (direction == dirNeither || direction == dirNone) return true;
  // in_lot holds the direction of the last booked passage, so a change of direction is no
  // passback.
  if (direction != card.GetInteger("in_lot")) return true;
  // Again in the direction of the last granted passage.
  const std::int64_t minutes = MinutesBetween(card.GetDateTime("trans_dt"), decisionTime);
  // With a reset of 15, a second entry after 10 minutes is refused and one after 15 passes. A
  // reset of 0 means the block does not lapse with time.
  return !(minutes < passbackResetMinutes || passbackResetMinutes == 0);
}

TAccessResult CheckCardAccess(const TDecisionContext& context, const TCardRequest& request,
                              const TDecisionRows& rows, TDateTime decisionTime) {
  TODBC& odbc = context.Odbc;
  TODBCStatement& card = rows.Card;
  TODBCStatement& cardType = rows.CardType;
  TODBCStatement& device = rows.Device;
  // Read from the settings row before any statement of the check runs.
  const int passbackResetMinutes = rows.Settings.GetInteger("stup_pbrst");
  const std::string number = request.CardNumber.ColumnText();
  TMessLog* verboseLog = context.Verbose ? context.Log : nullptr;
  auto refuse = [&](TAccessResult code, const std::string& line) {
    LogLine(verboseLog, line);
    return code;
  };
  // The flag is added only when the settings column for that rule is set; the plain code stays
  // recoverable through WithoutSoftFlag.
  auto soft = [&](TAccessResult code, const char* column) {
    return rows.Settings.GetBoolean(column) ? code + arSoft : code;
  };

  // The order decides which code is reported when several rules are broken, and each lookup
  // supplies the row that the next step reads.
  if (!FindCard(card, request.CardNumber)) return refuse(arNotOnFile, "Card " + number + " not on file");
  if (!FindCardType(card, cardType))
    return refuse(arNoValidAccess,
                  "Type id " + card.GetString("type_id") + " is not on file for card " + number);
  const int level = cardType.GetInteger("access_level_id");
  if (!CheckAccessTime(odbc, level, device.GetInteger("id"), decisionTime))
    return refuse(arNoValidAccess, "Access level id " + IntToStr(level) + " access failure for card " + number);
  // Gets the plain log and not the verbose one, so a first use that could not be stored is
  // reported even when refusals are not.
  if (!CheckValidity(context.Log, odbc, card, cardType, decisionTime, request.DebitExpiry))
    return refuse(arExpired, "Card " + number + " is inactive");
  if (!CheckGroupMax(odbc, card, device))
    return refuse(soft(arGroupMax, "soft_group"), "Card " + number + " is over group maximum");
  if (!CheckPathway(verboseLog, odbc, card, cardType, device, decisionTime))
    return refuse(soft(arNotInPath, "soft_path"), "Card " + number + " has a pathway error");
  if (!CheckPassback(card, cardType, device, decisionTime, passbackResetMinutes))
    return refuse(soft(arPassback, "soft_pb"), "Card " + number + " passback error");
  return arAccepted;
}

}  // namespace halvex
