/*
 * Turns spitter records and exit barcodes into rows of table tickinv and decides whether an exit
 * pass is accepted. The text builders only compose SQL; StoreTicketRecord and CheckExitPass run it
 * on the connection they are given. Both work on the same rows: an exit check may create and book
 * a row before the spitter's record arrives, and an off-line record then completes that row
 * instead of setting it aside. The columns issuerid, takerid and status carry this between the
 * two, as nothing is kept in memory.
 */
#include "loops/uLoopTickets.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/Convert.h"
#include "common/Format.h"
#include "common/MessLog.h"
#include "common/TicketTimes.h"
#include "db/ODBCStatement.h"
#include "db/SqlBuilder.h"

namespace halvex {

namespace {

constexpr std::size_t TicketRecordLength = 17;
// Below any count that eight characters can hold: marks "not a number".
constexpr int NoNumber = std::numeric_limits<int>::min();

// Saturates instead of wrapping, so an extreme time difference keeps its sign, on which
// ExitTimeState relies.
int ClampToInt(std::int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

void Log(TMessLog* log, std::string_view line) {
  if (log != nullptr) log->Log(line);
}

}  // namespace

// Empty text passes, so a caller that needs content has to check the length itself, as ParseTicket
// does.
bool IsReadableText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u <= 0x7E;
  });
}

// 15 minutes 59 seconds count as 15, and 30 seconds into the future count as 0, not -1.
int MinutesSince(TDateTime later, TDateTime earlier) {
  // Integer division cuts toward zero on both sides of 0.
  return ClampToInt((DateTimeToMs(later) - DateTimeToMs(earlier)) / 60'000);
}

// The outputs get their failure values first and are filled only after the checks have passed, so
// a refused record leaves no half-read result. For example, 01234567805000123 gives flag 0,
// barcode 1234567805 with count 12345678 and lane 5, and ticket 123.
int ParseTicket(const std::string& data, std::string& bar, int& lane, TDateTime& date, std::string& ticket,
                bool& backOut, bool& onLine, TDateTime today) {
  bar.clear();
  lane = 0;
  date = 0;
  ticket.clear();
  backOut = true;
  onLine = false;
  if (data.size() != TicketRecordLength || !IsReadableText(data)) return -1;
  const std::string barcode = data.substr(1, 10);
  // A count that is no number would store a made-up issue time.
  const int count = SubStrToInt(barcode, 1, 8, NoNumber);
  if (count == NoNumber) return -1;
  // Bit 0 set means off-line and bit 1 set means backed out: flag 0 is an on-line ticket that was
  // not backed out, flag 3 an off-line one that was.
  const int flags = SubStrToInt(data, 1, 1, 0);
  onLine = (flags & 1) == 0;
  backOut = (flags & 2) != 0;
  bar = barcode;
  date = DecodeTicketTime(count, today);
  lane = SubStrToInt(bar, 9, 2, 0);
  ticket = StripLeadingZeros(data.substr(11, 6));
  return 0;
}

TDateTime ExitPassTime(std::string_view barcode, bool oldTicketFormat, TDateTime today) {
  if (!IsReadableText(barcode)) return 0;
  return BarcodeToDateTime(barcode, oldTicketFormat, today);
}

std::string BarcodeWhere(TDriverKind kind, std::string_view barcode) {
  // The inventory holds a barcode as the statement builder stores it:
  // trimmed. A barcode read with blanks around it is that same row.
  return Format("where barcode='%s'", TSql(kind).EscapeValue(Trim(barcode)));
}

// The null test leaves rows that already have an issuer alone, so a ticket number that comes round
// again does not disturb them.
std::string TicketNumberWhere(int ticket) { return Format("where ticket=%d and issuerid is null", ticket); }

// Frees the barcode for a new row while the old one keeps its other data: 1234567805 becomes
// 1234567805*, which BarcodeWhere for the plain barcode no longer matches.
std::string SetAsideBarcodeText(TDriverKind kind, std::string_view bar, std::string_view where) {
  TSql sql(kind);
  sql.AddText("barcode", std::string(bar) + "*");
  return sql.BuildSQL("tickinv", false, where);
}

std::string SetAsideTicketText(TDriverKind kind, int ticket, std::string_view where) {
  TSql sql(kind);
  sql.AddInteger("ticket", -ticket);
  return sql.BuildSQL("tickinv", false, where);
}

// An update leaves out the starting status and security, so the status booked by an exit survives
// unless the ticket was backed out.
std::string TicketRowText(TDriverKind kind, const TTicketRecord& record, bool update, std::string_view where) {
  TSql sql(kind);
  if (!update) {
    sql.AddInteger("status", 0);
    sql.AddInteger("security", 1);
  }
  if (record.BackOut) {
    // On an insert, status was already added as 0 above, so it is set here rather than added
    // again. A backed-out ticket gets the same date for in and out, and its own lane as taker.
    sql.SetInteger("status", 2, false);
    sql.AddDateTime("out_date", record.Date);
    sql.AddInteger("takerid", record.Lane);
  }
  sql.AddText("barcode", record.Bar);
  sql.AddInteger("ticket", record.Ticket);
  sql.AddDateTime("in_date", record.Date);
  sql.AddInteger("issuerid", record.Lane);
  sql.AddInteger("online", record.OnLine ? 1 : 0);
  sql.AddNow("l_date");
  return sql.BuildSQL("tickinv", !update, where);
}

// Status 0 lets the new row pass the used test in CheckExitPass, and issuerid 0 lets
// StoreTicketRecord recognise it when the spitter's record comes in later.
std::string ExitPassInsertText(TDriverKind kind, std::string_view barcode, TDateTime issued) {
  TSql sql(kind);
  sql.AddText("barcode", barcode);
  sql.AddInteger("issuerid", 0);
  sql.AddInteger("status", 0);
  sql.AddDateTime("in_date", issued);
  sql.AddNow("l_date");
  return sql.BuildSQL("tickinv", true, "");
}

// The non-zero status makes the next presentation of the pass esUsed; takerid tells
// StoreTicketRecord that an exit has taken the ticket.
std::string ExitPassUseText(TDriverKind kind, int reader, std::string_view where) {
  TSql sql(kind);
  sql.AddInteger("takerid", reader);
  sql.AddInteger("status", 1);
  sql.AddNow("out_date");
  sql.AddNow("l_date");
  return sql.BuildSQL("tickinv", false, where);
}

// Looks for an older row by barcode, then by ticket number. A row found is either completed or set
// aside, and in the second case a new row is inserted.
bool StoreTicketRecord(TODBC& odbc, TMessLog* log, const std::string& data, TDateTime today) {
  std::string bar, ticket;
  int lane = 0;
  TDateTime date = 0;
  bool backOut = true, onLine = false;
  if (ParseTicket(data, bar, lane, date, ticket, backOut, onLine, today) != 0) {
    Log(log, "Invalid or unknown value?");
    return true;
  }
  if (log != nullptr)
    log->LogFmt("Bar:%s Date:%s Lane:%d Ticket:%s ... BackOut:%s OnLine:%s", bar,
                FormatDateTime("MMMDD/YYYY HH:NN:SS", date), lane, ticket, NoYesText(backOut), NoYesText(onLine));

  const TDriverKind kind = odbc.DriverKind();
  TTicketRecord record{bar, lane, date, StrToIntDef(ticket, 0), backOut, onLine};
  bool update = false;
  TODBCStatement stmt(odbc);
  std::string where = BarcodeWhere(kind, bar);
  if (stmt.ExecSQL("select * from tickinv " + where)) {
    // The exit took this ticket before the spitter's off-line store reported it.
    update = stmt.GetInteger("issuerid") == 0 && stmt.GetInteger("takerid") != 0 && !onLine;
    if (!update) stmt.ExecSQL(SetAsideBarcodeText(kind, bar, where));
  } else {
    where = TicketNumberWhere(record.Ticket);
    // The clause was replaced just before, so a later update hits the row by which the ticket was
    // found. It already demands a null issuer, which is why only the taker and the on-line flag
    // are tested.
    if (stmt.ExecSQL("select * from tickinv " + where)) {
      update = stmt.GetInteger("takerid") != 0 && !onLine;
      if (!update) stmt.ExecSQL(SetAsideTicketText(kind, record.Ticket, where));
    }
  }
  if (update) Log(log, "TickInv Record Found! Updating: " + where);
  const bool stored = stmt.ExecSQL(TicketRowText(kind, record, update, where));
  if (!stored) Log(log, "Ticket record failed, not stored: " + bar);
  return stored;
}

const char* NoYesText(bool b) { return b ? "Y" : "N"; }

std::string ExitStateText(int state) {
  switch (state) {
    case esAccepted: return "Thank you...";
    case esUsed: return "ExitPass Used";
    case esSystemError: return "System ERROR!";
    case esExpired: return "ExitPass Expired";
    default: return "Read ERROR;Please Re-try";
  }
}

int ExitTimeState(const TExitSettings& settings, int lane, TDateTime issued, TDateTime now) {
  const int m = MinutesSince(now, issued);
  int grace = settings.GraceTime;
  // The setting holds lane numbers without the offset of 50: an entry of 3 gives the extended
  // grace to barcode lane 53.
  for (int l : settings.ExtGraceLanes)
    if (lane == l + 50) grace = settings.ExtGraceTime;
  // With a grace of 15, a pass 15 minutes old is accepted and one of 16 has expired. With
  // GraceFuture at 15, -15 is still accepted and -16 is not.
  if (m > grace) return esExpired;
  // Dated too far ahead of the controller's clock.
  if (m < 0 && -static_cast<std::int64_t>(m) > settings.GraceFuture) return esExpired;
  return esAccepted;
}

TExitCheck CheckExitPass(TODBC& odbc, TMessLog* log, const TExitSettings& settings, int loopId, int reader,
                         const std::string& barcode, TDateTime now) {
  // Starts as esUnreadable with a pulse of 5. Both stay when the barcode gives no issue time; the
  // pulse also stays when the device has no row.
  TExitCheck check;
  const TDateTime issued = ExitPassTime(barcode, settings.OldTicketFormat, now);
  if (issued > 0) {
    check.State = esAccepted;
    if (log != nullptr) log->LogFmt("Checking BarCode: %s ", barcode);
    const TDriverKind kind = odbc.DriverKind();
    const std::string where = BarcodeWhere(kind, barcode);
    const std::string select = "select * from tickinv " + where;
    TODBCStatement stmt(odbc);
    bool found = stmt.ExecSQL(select);
    if (!found) {
      // The result of the INSERT is not looked at, because the second SELECT decides: only a row
      // that can be read back lets the check go on.
      stmt.ExecSQL(ExitPassInsertText(kind, barcode, issued));
      found = stmt.ExecSQL(select);
    }
    if (!found) {
      check.State = esSystemError;
    } else {
      const int lane = SubStrToInt(barcode, 9, 2, 0);
      // Use is tested before time, so a used pass that is also too old reports esUsed. With
      // FlatRate, a lane above 50 skips the time rule and the pass stays accepted at any age.
      if (stmt.GetInteger("status") != 0)
        check.State = esUsed;
      else if (!(settings.FlatRate && lane > 50))
        check.State = ExitTimeState(settings, lane, issued, now);
      // A pass whose use is not booked could be used again: it does not open.
      if (check.State == esAccepted && !stmt.ExecSQL(ExitPassUseText(kind, reader, where)))
        check.State = esSystemError;
    }
    // The pulse read as a number first, so that every driver gives the same (2.9 -> 2).
    if (stmt.ExecSQLFmt("SELECT * FROM device WHERE loop_id=%d and addr_ess=%d", loopId, reader))
      check.Pulse = TruncToInt(stmt.GetFloat("open_pulse"));
  }
  if (check.State == esUnreadable) Log(log, "Unknown or invalid Barcode!");
  return check;
}

}  // namespace halvex
