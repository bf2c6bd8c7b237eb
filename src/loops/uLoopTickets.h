#pragma once
// Paper tickets: the spitter's 17-character issue record, the inventory rows
// of table tickinv and the exit check of a barcode. The pieces here know no
// loop: they take the loop's connection, log, settings and "now", so that
// the loop's TicketIssued and CheckBarcode only answer the reader and count.
//
// Reader text goes into SQL only between quotes, escaped by the family of
// the connection that runs it, and only when every byte is printable ASCII:
// a record or barcode with any other byte (a NUL, a line feed) is unreadable
// and reaches no statement.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/DateTime.h"
#include "db/ODBC.h"

namespace halvex {

class TMessLog;

// Every byte is 0x20 to 0x7E.
bool IsReadableText(std::string_view s);

// Whole minutes from `earlier` to `later`, negative when `later` lies
// before; counted on whole milliseconds and cut toward zero.
int MinutesSince(TDateTime later, TDateTime earlier);

// Takes a spitter's record apart: flag digit, barcode (characters 2-11),
// ticket number (12-17, leading zeros removed). 0 for a usable record, -1
// otherwise (not 17 characters, an unreadable byte, or an issue-time count
// that is not a number), with Bar and Ticket empty, Lane 0, Date 0, BackOut
// true and OnLine false. `today` dates the short ticket count.
int ParseTicket(const std::string& data, std::string& bar, int& lane, TDateTime& date, std::string& ticket,
                bool& backOut, bool& onLine, TDateTime today);

// The issue time of a barcode at an exit; 0 or less when it gives none (also
// for an unreadable byte).
TDateTime ExitPassTime(std::string_view barcode, bool oldTicketFormat, TDateTime today);

// ---- statement texts, per driver family ----

// "where barcode='<barcode>'", the barcode trimmed and escaped like a stored value.
std::string BarcodeWhere(TDriverKind kind, std::string_view barcode);
// "where ticket=<n> and issuerid is null".
std::string TicketNumberWhere(int ticket);
// The older row of a re-issued barcode: its barcode gets "*" appended.
std::string SetAsideBarcodeText(TDriverKind kind, std::string_view bar, std::string_view where);
// The older rows of a re-issued ticket number: the number negated.
std::string SetAsideTicketText(TDriverKind kind, int ticket, std::string_view where);

// What an issue record writes into its tickinv row.
struct TTicketRecord {
  std::string Bar;
  int Lane = 0;
  TDateTime Date = 0;
  int Ticket = 0;
  bool BackOut = false;
  bool OnLine = true;
};
// The INSERT of a new row, or (update) the completion of the row that an
// exit check made, selected by `where`.
std::string TicketRowText(TDriverKind kind, const TTicketRecord& record, bool update, std::string_view where);

// The row an exit check makes for a barcode that is not on file.
std::string ExitPassInsertText(TDriverKind kind, std::string_view barcode, TDateTime issued);
// The booking of a pass used at `reader`.
std::string ExitPassUseText(TDriverKind kind, int reader, std::string_view where);

// ---- the inventory and the exit check ----

// Stores one issue record on `odbc` (logging to `log`, which may be null).
// True when the passage is to be counted: every record but one whose final
// statement failed.
bool StoreTicketRecord(TODBC& odbc, TMessLog* log, const std::string& data, TDateTime today);

// Exit-check states.
constexpr int esAccepted = 0;
constexpr int esUsed = 1;
constexpr int esSystemError = 2;
constexpr int esExpired = 3;
constexpr int esUnreadable = 255;

// "N" for false, "Y" for true.
const char* NoYesText(bool b);

// "Thank you...", "ExitPass Used", "System ERROR!", "ExitPass Expired",
// "Read ERROR;Please Re-try"; the last one for any other state.
std::string ExitStateText(int state);

struct TExitSettings {
  int GraceTime = 15;
  std::vector<int> ExtGraceLanes;
  int ExtGraceTime = 15;
  int GraceFuture = 15;
  bool OldTicketFormat = false;
  bool FlatRate = false;
};

struct TExitCheck {
  int State = esUnreadable;
  int Pulse = 5;
};

// The time rule of an exit: esAccepted or esExpired for a pass issued at
// `issued` of `lane`, checked at `now`.
int ExitTimeState(const TExitSettings& settings, int lane, TDateTime issued, TDateTime now);

// Decides whether the barcode read at `reader` of loop `loopId` may leave
// and books its use; no statement at all for an unreadable barcode.
TExitCheck CheckExitPass(TODBC& odbc, TMessLog* log, const TExitSettings& settings, int loopId, int reader,
                         const std::string& barcode, TDateTime now);

}  // namespace halvex
