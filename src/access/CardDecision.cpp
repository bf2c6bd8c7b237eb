/*
 * Turns one card presentation into a decision and its bookings. ProcessCard fixes the decision
 * time, loads the device and settings rows, and has CheckCardAccess place the card and card type
 * statements on the rows that the booking helpers then read. A granted code updates the debit
 * count, in_lot, the date stamps, the pathway gate and the pool count; a refused one skips all
 * that. Both end in a trans row. The stored trans_dt, in_lot and in_gate feed the checks at the
 * card's next presentation.
 */
#include "access/CardDecision.h"

#include <cmath>
#include <limits>

#include "access/ResultText.h"
#include "common/Convert.h"
#include "common/MessLog.h"
#include "common/TicketTimes.h"
#include "db/sql.h"

namespace halvex {

namespace {

constexpr std::int64_t MemoryRecordLeadMs = 5 * 60'000;

// Sets one date-time column of the card to the decision time. The number
// goes into the condition before the statement is built: a built text may
// hold data and is never a format pattern.
void StampCard(TODBC& odbc, TODBCStatement& stmt, const char* column, TDateTime t, double cardNumber) {
  TSql sql(odbc.DriverKind());
  sql.AddDateTime(column, t);
  stmt.ExecSQL(sql.BuildUpdate("UPDATE card", Format("WHERE number = %f", cardNumber)));
}

// Drops the fraction, so 12.9 gives 12 and -3.7 gives -3. Casting a double outside the int range
// is undefined in C++, hence the clamping, and the 0 for NaN or infinity, before the cast.
int TruncatedPulse(double pulse) {
  if (!std::isfinite(pulse)) return 0;
  const double t = std::trunc(pulse);
  if (t > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (t < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(t);
}

}  // namespace

TDateTime MemoryRecordTime(const std::string& record, TDateTime now) {
  const TDateTime date =
      EncodeDate(2000 + SubStrToInt(record, 1, 2, 0), SubStrToInt(record, 3, 2, 0), SubStrToInt(record, 5, 2, 0));
  std::int64_t ms = DateTimeToMs(date) + std::int64_t{HhmmToMinutes(SubStrToInt(record, 7, 4, 0))} * 60'000;
  // With now at 09:00 on 15 March, a record of 09:30 that day becomes 09:30 on the 14th, while
  // 09:04 stays on the 15th. At most one day is taken off, however far ahead the record lies.
  if (ms > DateTimeToMs(now) + MemoryRecordLeadMs) ms -= MSecsPerDay;
  return MsToDateTime(ms);
}

std::string TransInsertText(TDriverKind kind, const TTransRow& row) {
  TSql sql(kind);
  if (row.CardNo) sql.AddFloat("card_no", *row.CardNo);
  sql.AddDateTime("dat_e", row.DateTime);
  sql.AddInteger("device_id", row.DeviceId);
  sql.AddInteger("error_code", row.ErrorCode);
  sql.AddText("error_desc", row.ErrorDesc);
  sql.AddFloat("cardno", row.CardNoAgain);
  sql.AddText("device_name", row.DeviceName);
  sql.AddText("first_name", row.FirstName);
  sql.AddText("last_name", row.LastName);
  if (row.MemFlag) sql.AddBoolean("mem_flag", *row.MemFlag);
  return sql.BuildInsert("INSERT INTO trans", "Values", "");
}

bool DebitCard(TODBC& odbc, TODBCStatement& card, TODBCStatement& cardType, TDateTime decisionTime,
               bool debitExpiry) {
  const bool debitReset = cardType.GetBoolean("debit_reset_flag");
  if (!cardType.GetBoolean("debit_flg") && !debitReset) return false;

  const TDateTime startDt =
      cardType.GetBoolean("global_expiry") ? cardType.GetDateTime("start_dt") : card.GetDateTime("start_dt");
  const std::int64_t now = DateTimeToMs(decisionTime);
  const std::int64_t start = DateTimeToMs(startDt);
  // debitExpiry turns the comparison round: with it a use is consumed before start_dt, or when
  // start_dt lies before the year 2000; without it, only after start_dt. With a start on 1 April
  // 2024, a passage on 20 March debits in the first mode only.
  const bool period = (debitExpiry && now < start) || (!debitExpiry && now > start) ||
                      (debitExpiry && YearOf(startDt) < 2000);
  if (!period) return false;

  // Within the free re-use window nothing is consumed.
  if (cardType.GetBoolean("debit_time_limit_flg") &&
      now <= DateTimeToMs(IncMinute(card.GetDateTime("debit_date"), cardType.GetInteger("debit_time_limit"))))
    return false;

  TODBCStatement update(odbc);
  // A due reset replaces the count, so leftover uses are not carried over. With uses = 10 the row
  // gets 9, as this passage takes the first. The reset date moves to the end of the decision's
  // month: after a reset on 15 March, the next falls due in April.
  if (debitReset && DateTimeToMs(card.GetDateTime("debit_reset_date")) < now) {
    update.ExecSQLFmt("UPDATE card SET debit_left = %d, debit_reset_date = {ts '%s'} WHERE number = %f",
                      cardType.GetInteger("uses") - 1,
                      FormatDateTime("yyyy-mm-dd hh:nn:ss", EndOfTheMonth(decisionTime)),
                      SafeCardNumber(card.GetFloat("number")));
  } else {
    update.ExecSQLFmt("UPDATE card SET debit_left = %d WHERE number = %f", card.GetInteger("debit_left") - 1,
                      SafeCardNumber(card.GetFloat("number")));
  }
  return true;
}

void UpdatePathwayGate(TODBC& odbc, TODBCStatement& card, TODBCStatement& device, TODBCStatement& cardType) {
  const int pathwayId = cardType.GetInteger("pathway_id");
  if (pathwayId <= 0) return;
  const int deviceId = device.GetInteger("id");
  TODBCStatement stmt(odbc);
  // With legs 5 to 6 and 6 to 7, a passage at device 5 stores 5, at 6 stores 6, and at 7 stores
  // -1, since no leg starts there. CheckPathway reads -1 as no pathway under way.
  const bool legStartsHere =
      stmt.ExecSQLFmt("SELECT * FROM pathway_ft WHERE pathway_id=%d and from_device=%d", pathwayId, deviceId);
  const std::string number = card.GetString("number");
  // The text goes unquoted into the WHERE clause, so anything but a plain number would change the
  // statement.
  if (!IsPlainNumberText(number)) {
    if (TMessLog* log = odbc.Log()) log->Log("Card number '" + number + "' is not a plain number, in_gate not stored");
    return;
  }
  stmt.ExecSQLFmt("UPDATE card SET in_gate=%d WHERE number=%s", legStartsHere ? deviceId : -1, number);
}

void UpdateGroupCount(TODBC& odbc, TODBCStatement& card, TODBCStatement& device) {
  const int groupId = card.GetInteger("group_id");
  if (groupId < 1) return;
  TODBCStatement pool(odbc);
  if (!pool.ExecSQLFmt("SELECT * FROM card_pool WHERE id = %d", groupId)) return;
  // Other directions leave the pool alone. The database computes the new count from its current
  // value; the row read above serves only to skip an exit when the count is not above zero.
  switch (device.GetInteger("dir_ection")) {
    case 1:
      pool.ExecSQLFmt("UPDATE card_pool SET cur_inlot = cur_inlot + 1 WHERE id = %d", groupId);
      break;
    case 2:
      if (pool.GetInteger("cur_inlot") > 0)
        pool.ExecSQLFmt("UPDATE card_pool SET cur_inlot = cur_inlot - 1 WHERE id = %d", groupId);
      break;
    default:
      break;
  }
}

TAccessResult ProcessCard(bool verbose, TMessLog* log, TODBC& odbc, int loopId, int address, double cardNumber,
                          bool memFlag, const std::string& memoryRecord, bool debitExpiry, TCardOutputs& outputs,
                          Clock& clock) {
  cardNumber = SafeCardNumber(cardNumber);
  const TDateTime now = clock.Now();
  // An invalid record date raises here, before anything is selected or booked.
  const TDateTime decisionTime = memFlag ? MemoryRecordTime(memoryRecord, now) : now;
  outputs.DecisionTime = decisionTime;

  TODBCStatement device(odbc);
  TODBCStatement settings(odbc);
  TODBCStatement card(odbc);
  TODBCStatement cardType(odbc);
  TODBCStatement book(odbc);
  device.ExecSQLFmt("SELECT * FROM device WHERE loop_id = %d and addr_ess = %d", loopId, address);
  settings.ExecSQL("SELECT * FROM settings");

  // Has to follow both selects, since the checks read the device id, direction and flags as well
  // as the soft settings.
  const TAccessResult code = CheckCardAccess(verbose, log, odbc, card, cardType, device, settings, decisionTime,
                                             cardNumber, settings.GetInteger("stup_pbrst"), debitExpiry);
  if (IsGranted(code)) {
    const int direction = device.GetInteger("dir_ection");
    const bool debitFlg = cardType.GetBoolean("debit_flg");
    const bool debitReset = cardType.GetBoolean("debit_reset_flag");
    // Remembered for the debit_date stamp below. If a free re-use moved that date for a plain
    // debit type, a 15-minute window opened at 10:00 and used again at 10:10 would slide to 10:25,
    // and so on without end.
    bool debited = false;
    if (direction != 3 && (debitFlg || debitReset) && device.GetBoolean("debit_flag"))
      debited = DebitCard(odbc, card, cardType, decisionTime, debitExpiry);
    if (direction != 3) book.ExecSQLFmt("UPDATE card SET in_lot = %d WHERE number = %f", direction, cardNumber);
    // A plain debit type's re-use window counts from its last consumed use.
    if (!debitFlg || debitReset || debited) StampCard(odbc, book, "debit_date", decisionTime, cardNumber);
    StampCard(odbc, book, "trans_dt", decisionTime, cardNumber);
    UpdatePathwayGate(odbc, card, device, cardType);
    // A soft pool refusal does not count the pool.
    if (HardCode(code) != arGroupMax) UpdateGroupCount(odbc, card, device);
  }

  outputs.OpenPulse = TruncatedPulse(device.GetFloat("open_pulse"));
  outputs.SpecialOutput = device.GetBoolean("special_out") ? card.GetInteger("space_no") : -1;

  TTransRow row;
  row.CardNo = cardNumber;
  row.DateTime = decisionTime;
  row.DeviceId = device.GetInteger("id");
  // The stored code keeps arSoft while the text drops it, so a soft and a hard refusal share their
  // words and differ in error_code.
  row.ErrorCode = code;
  row.ErrorDesc = AccessResultText(code);
  row.CardNoAgain = cardNumber;
  row.DeviceName = device.GetString("name");
  row.FirstName = card.GetString("first_name");
  row.LastName = card.GetString("last_name");
  row.MemFlag = memFlag;
  book.ExecSQL(TransInsertText(odbc.DriverKind(), row));

  outputs.DeviceName = row.DeviceName;
  outputs.FirstName = row.FirstName;
  return code;
}

}  // namespace halvex
