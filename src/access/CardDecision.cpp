/*
 * Turns one card presentation into an access decision, its database writes and the values handed
 * back to the caller. ProcessCard fixes the decision time, selects the device and settings rows
 * and calls CheckCardAccess, which also puts the card and card type statements on their rows. For
 * a granted code BookGranted then debits, stamps and counts, working from those same statements,
 * and the trans row comes last. The booking helpers therefore depend on the check having run first
 * on the statements they are given.
 */
#include "access/CardDecision.h"


#include "access/ResultText.h"
#include "common/Convert.h"
#include "common/MessLog.h"
#include "common/TicketTimes.h"
#include "db/Transaction.h"
#include "db/SqlBuilder.h"

namespace halvex {

namespace {

// A record may lie this far ahead of the clock, 300,000 ms, and still count as today's; it allows
// for a reader whose clock runs slightly fast.
constexpr std::int64_t MemoryRecordLeadMs = 5 * 60'000;

// Sets one date-time column of the card to the decision time. The number
// goes into the condition before the statement is built: a built text may
// hold data and is never a format pattern.
bool StampCard(TODBC& odbc, TODBCStatement& stmt, const char* column, TDateTime t, TCardNumber cardNumber) {
  TSql sql(odbc.DriverKind());
  sql.AddDateTime(column, t);
  return stmt.ExecSQL(sql.BuildUpdate("UPDATE card", "WHERE number = " + cardNumber.WhereText()));
}

// The writes of a granted decision, each in turn; the first that fails
// ends them (on a server the unit refuses every later statement anyway).
bool BookGranted(TODBC& odbc, TAccessResult code, TODBCStatement& book, const TDecisionRows& rows,
                 TDateTime decisionTime, const TCardRequest& request) {
  TODBCStatement& card = rows.Card;
  TODBCStatement& cardType = rows.CardType;
  TODBCStatement& device = rows.Device;
  const TCardNumber cardNumber = request.CardNumber;
  const TDirection direction = device.GetInteger("dir_ection");
  const bool debitFlg = cardType.GetBoolean("debit_flg");
  const bool debitReset = cardType.GetBoolean("debit_reset_flag");
  bool debited = false;
  // Stays true when no debit is tried, so the test after the debit stops only on a failed update
  // and not on a debit that consumed nothing.
  bool written = true;
  if (direction != dirNeither && (debitFlg || debitReset) && device.GetBoolean("debit_flag"))
    debited = DebitCard(odbc, card, cardType, decisionTime, request.DebitExpiry, &written);
  if (!written) return false;
  // CheckPassback compares in_lot with the direction of the next device, so a device without a
  // direction must leave the old value standing.
  if (direction != dirNeither &&
      !book.ExecSQLFmt("UPDATE card SET in_lot = %d WHERE number = %s", direction, cardNumber.WhereText()))
    return false;
  // A plain debit type's re-use window counts from its last consumed use.
  if ((!debitFlg || debitReset || debited) && !StampCard(odbc, book, "debit_date", decisionTime, cardNumber))
    return false;
  // CheckPathway and CheckPassback measure their minutes from trans_dt. Only granted decisions
  // come through here, so a refused attempt does not restart either period.
  if (!StampCard(odbc, book, "trans_dt", decisionTime, cardNumber)) return false;
  if (!UpdatePathwayGate(odbc, card, cardType, device)) return false;
  // A soft pool refusal does not count the pool.
  return WithoutSoftFlag(code) == arGroupMax || UpdateGroupCount(odbc, card, device);
}

void NotBookedLine(TMessLog* log, TCardNumber cardNumber) {
  if (log == nullptr) return;
  log->Log("Booking failed for Card " + cardNumber.ColumnText() +
           ": nothing of the decision kept, taken as without database");
}

}  // namespace

TDateTime MemoryRecordTime(const std::string& record, TDateTime now) {
  const TDateTime date =
      EncodeDate(2000 + SubStrToInt(record, 1, 2, 0), SubStrToInt(record, 3, 2, 0), SubStrToInt(record, 5, 2, 0));
  // For "2403150930" the date part is 15 March 2024 and 0930 becomes 570 minutes, added to
  // midnight as milliseconds.
  std::int64_t ms = DateTimeToMs(date) + std::int64_t{HhmmToMinutes(SubStrToInt(record, 7, 4, 0))} * 60'000;
  // A record holding 23:58 with today's date, read at 00:01, lies almost a day ahead and moves to
  // 23:58 yesterday. One holding 00:04, read at 00:00, is within the lead and stays. At most one
  // day is taken off.
  if (ms > DateTimeToMs(now) + MemoryRecordLeadMs) ms -= MSecsPerDay;
  return MsToDateTime(ms);
}

std::string TransInsertText(TDriverKind kind, const TTransRow& row) {
  TSql sql(kind);
  // Without a value the column is left out of the statement altogether, as is mem_flag below;
  // cardno is written in every case.
  if (row.CardNo) sql.AddValue("card_no", row.CardNo->ColumnText(), false);
  sql.AddDateTime("dat_e", row.DateTime);
  sql.AddInteger("device_id", row.DeviceId);
  sql.AddInteger("error_code", row.ErrorCode);
  sql.AddText("error_desc", row.ErrorDesc);
  sql.AddValue("cardno", row.CardNoAgain.ColumnText(), false);
  sql.AddText("device_name", row.DeviceName);
  sql.AddText("first_name", row.FirstName);
  sql.AddText("last_name", row.LastName);
  if (row.MemFlag) sql.AddBoolean("mem_flag", *row.MemFlag);
  return sql.BuildInsert("INSERT INTO trans", "Values", "");
}

bool DebitCard(TODBC& odbc, TODBCStatement& card, TODBCStatement& cardType, TDateTime decisionTime,
               bool debitExpiry, bool* written) {
  // Set before the early returns, so that a card with nothing to debit does not read as a failed
  // write.
  if (written != nullptr) *written = true;
  const bool debitReset = cardType.GetBoolean("debit_reset_flag");
  if (!cardType.GetBoolean("debit_flg") && !debitReset) return false;

  // With global_expiry the period belongs to the card type, the same choice ValidityRow makes for
  // the check.
  const TDateTime startDt =
      cardType.GetBoolean("global_expiry") ? cardType.GetDateTime("start_dt") : card.GetDateTime("start_dt");
  if (!InDebitPeriod(startDt, decisionTime, debitExpiry)) return false;
  // With debit_date at 10:00 and debit_time_limit 30, a passage up to and including 10:30 consumes
  // nothing.
  const std::int64_t now = DateTimeToMs(decisionTime);

  // Within the free re-use window nothing is consumed.
  if (cardType.GetBoolean("debit_time_limit_flg") &&
      now <= DateTimeToMs(IncMinute(card.GetDateTime("debit_date"), cardType.GetInteger("debit_time_limit"))))
    return false;

  // The row's own number, as the card was found by.
  auto number = [&] { return TCardNumber(card.GetFloat("number")).WhereText(); };
  TODBCStatement update(odbc);
  bool ok = false;
  // The first use after the reset date refills the allowance and takes this use from it: with uses
  // 10, debit_left becomes 9. The new reset date is the end of the decision's month, so later uses
  // in that month take the other branch and count down from there.
  if (debitReset && DateTimeToMs(card.GetDateTime("debit_reset_date")) < now) {
    ok = update.ExecSQLFmt("UPDATE card SET debit_left = %d, debit_reset_date = {ts '%s'} WHERE number = %s",
                           cardType.GetInteger("uses") - 1,
                           FormatDateTime("yyyy-mm-dd hh:nn:ss", EndOfTheMonth(decisionTime)), number());
  } else {
    // The new value is worked out from the loaded card row, not by the database, so the row must
    // be the one read for this decision.
    ok = update.ExecSQLFmt("UPDATE card SET debit_left = %d WHERE number = %s", card.GetInteger("debit_left") - 1,
                           number());
  }
  if (written != nullptr) *written = ok;
  // True even when the update failed: a use was due. Callers that need to know whether it was
  // stored must look at written.
  return true;
}

bool UpdatePathwayGate(TODBC& odbc, TODBCStatement& card, TODBCStatement& cardType, TODBCStatement& device) {
  const int pathwayId = cardType.GetInteger("pathway_id");
  // A card type without a pathway leaves in_gate as it is, and that counts as success.
  if (pathwayId <= 0) return true;
  const int deviceId = device.GetInteger("id");
  TODBCStatement stmt(odbc);
  // Only the presence of a row matters here; its columns are not read.
  const bool legStartsHere =
      stmt.ExecSQLFmt("SELECT * FROM pathway_ft WHERE pathway_id=%d and from_device=%d", pathwayId, deviceId);
  const std::string number = card.GetString("number");
  // The number goes into the condition as the row's own unquoted text, so anything but a plain
  // number must stop here. The result is still true, so the rest of the booking goes on.
  if (!IsPlainNumberText(number)) {
    if (TMessLog* log = odbc.Log()) log->Log("Card number '" + number + "' is not a plain number, in_gate not stored");
    return true;
  }
  // CheckPathway takes the stored device as the start of the next leg; -1 makes it pass the next
  // presentation without a pathway test.
  return stmt.ExecSQLFmt("UPDATE card SET in_gate=%d WHERE number=%s", legStartsHere ? deviceId : -1, number);
}

bool UpdateGroupCount(TODBC& odbc, TODBCStatement& card, TODBCStatement& device) {
  const int groupId = card.GetInteger("group_id");
  if (groupId < 1) return true;
  TODBCStatement pool(odbc);
  // A group id without a pool row has no count to keep, which is no reason to undo the booking.
  if (!pool.ExecSQLFmt("SELECT * FROM card_pool WHERE id = %d", groupId)) return true;
  switch (device.GetInteger("dir_ection")) {
    case dirEntry:
      // The database adds to the value it holds at that moment, so bookings made since the row was
      // read are not overwritten.
      return pool.ExecSQLFmt("UPDATE card_pool SET cur_inlot = cur_inlot + 1 WHERE id = %d", groupId);
    case dirExit:
      // An exit from a pool already read as 0 writes nothing and still succeeds, which keeps this
      // exit from taking the count below zero.
      if (pool.GetInteger("cur_inlot") > 0)
        return pool.ExecSQLFmt("UPDATE card_pool SET cur_inlot = cur_inlot - 1 WHERE id = %d", groupId);
      return true;
    default:
      return true;
  }
}

TAccessResult ProcessCard(const TDecisionContext& context, const TCardRequest& request, TCardOutputs& outputs) {
  TMessLog* log = context.Log;
  TODBC& odbc = context.Odbc;
  const TCardNumber cardNumber = request.CardNumber;
  // Read once, so that the check, the stamps and the trans row of a live card all carry the same
  // moment.
  const TDateTime now = context.Clock.Now();
  // An invalid record date raises here, before anything is selected or booked.
  const TDateTime decisionTime = request.MemFlag ? MemoryRecordTime(request.MemoryRecord, now) : now;
  outputs.DecisionTime = decisionTime;

  TODBCStatement device(odbc);
  TODBCStatement settings(odbc);
  TODBCStatement card(odbc);
  TODBCStatement cardType(odbc);
  TODBCStatement book(odbc);
  device.ExecSQLFmt("SELECT * FROM device WHERE loop_id = %d and addr_ess = %d", request.LoopId, request.Address);
  settings.ExecSQL("SELECT * FROM settings");

  // The card and card type statements are still empty here; CheckCardAccess fills them through
  // these references.
  const TDecisionRows rows{card, cardType, device, settings};
  const TAccessResult code = CheckCardAccess(context, request, rows, decisionTime);
  // A granted decision's writes and its trans row are one unit: none of
  // them stays unless all do.
  const bool granted = IsGranted(code);
  std::optional<TTransaction> unit;
  if (granted) {
    unit.emplace(odbc);
    // A driver without units books statement by statement, as it can.
    if (!unit->Began() && !odbc.Dead()) unit.reset();
    if (!BookGranted(odbc, code, book, rows, decisionTime, request)) {
      if (unit) unit->Rollback();
      outputs.BookingFailed = true;
    }
  }

  // Set for refusals and failed bookings too, since the caller's answer needs them either way.
  outputs.OpenPulse = TruncToInt(device.GetFloat("open_pulse"));
  outputs.SpecialOutput = device.GetBoolean("special_out") ? card.GetInteger("space_no") : -1;

  TTransRow row;
  row.CardNo = cardNumber;
  row.DateTime = decisionTime;
  row.DeviceId = device.GetInteger("id");
  // The code keeps its soft flag in error_code, while AccessResultText clears it and gives the
  // words of the plain code.
  row.ErrorCode = code;
  row.ErrorDesc = AccessResultText(code);
  row.CardNoAgain = cardNumber;
  row.DeviceName = device.GetString("name");
  row.FirstName = card.GetString("first_name");
  row.LastName = card.GetString("last_name");
  row.MemFlag = request.MemFlag;
  outputs.DeviceName = row.DeviceName;
  outputs.FirstName = row.FirstName;
  // The outputs above are complete by now; the trans row is not tried, as it belongs to the writes
  // that failed.
  if (outputs.BookingFailed) {
    NotBookedLine(log, cardNumber);
    return code;
  }
  // The text holds names from the card row, where a percent sign may occur, so it is executed as
  // it stands and not as a format.
  const bool booked = book.ExecSQL(TransInsertText(odbc.DriverKind(), row));
  if (granted) {
    // Commit is tried only after the trans row went in. If either fails, the card updates are
    // rolled back with it.
    if (!booked || (unit && !unit->Commit())) {
      if (unit) unit->Rollback();
      outputs.BookingFailed = true;
      NotBookedLine(log, cardNumber);
    }
  } else if (!booked && log != nullptr) {
    log->Log("Refusal not booked, Card " + cardNumber.ColumnText());
  }
  return code;
}

}  // namespace halvex
