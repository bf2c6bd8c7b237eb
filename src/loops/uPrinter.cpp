/*
 * Decodes the status numbers a ticket printer reports into log text and device columns. Store
 * parses one record into one or two numbers, logs them, raises an event when there is an event
 * log, and updates the row of that loop and reader.
 */
#include "loops/uPrinter.h"

#include "common/Convert.h"
#include "common/MessLog.h"
#include "common/uEventLog.h"
#include "db/ODBCStatement.h"
#include "db/SqlBuilder.h"

namespace halvex {

namespace {

struct TStatusBit {
  int Bit;
  const char* Text;
};

constexpr TStatusBit kStatusBits[] = {
    {0x01, "offline;"},     {0x02, "paper out;"},  {0x04, "low paper;"},    {0x10, "cover open;"},
    {0x20, "temp error;"},  {0x40, "power error;"}, {0x80, "paper jam;"},   {0x100, "cutter error;"},
    {0x200, "ram error;"},  {0x400, "eprom error;"}, {0x800, "emitter error;"},
};

// Every status bit from 0x01 to 0x800 but 0x08, which means nothing.
constexpr int kAnyStatus = 0xFF7;
constexpr int kPaperBits = 0x02 | 0x04 | 0x80;

}  // namespace

std::string PrinterStatusText(int status) {
  std::string text;
  // 0x06 gives "paper out;low paper;", while 0x08 alone matches no entry and reads "Ok".
  for (const TStatusBit& b : kStatusBits)
    if ((status & b.Bit) != 0) text += b.Text;
  return text.empty() ? "Ok" : text;
}

void PrinterColumns(TSql& sql, int status, bool second) {
  int paper = 0;
  int hardware = 0;
  int failure = 0;
  // The three flags exclude each other: paper bits win over offline, and offline over the rest.
  // 0x11 (offline, cover open) sets only failure; 0x08 alone sets none, though the raw status is
  // still stored.
  if ((status & kAnyStatus) != 0) {
    if ((status & kPaperBits) != 0) {
      // 1 for low paper plus 2 for paper out or jam, so 0x06 gives 3.
      paper = ((status & 0x04) != 0 ? 1 : 0) + ((status & (0x02 | 0x80)) != 0 ? 2 : 0);
    } else if ((status & 0x01) != 0) {
      failure = 1;
    } else {
      hardware = 1;
    }
  }
  sql.AddInteger(second ? "ptr_paper2" : "ptr_paper", paper);
  sql.AddInteger(second ? "ptr_hdwr2" : "ptr_hdwr", hardware);
  sql.AddInteger(second ? "ptr_fail2" : "ptr_fail", failure);
  sql.AddInteger(second ? "ptr_stat2" : "ptr_stat", status);
}

TPrinterStatus::TPrinterStatus(const TLoopLinks& links)
    : FLog(links.Log), FClock(links.Time), FLoopId(links.LoopId), FDb(links.Db), FEventLog(links.EventLog) {}

void TPrinterStatus::Store(std::int16_t reader, const std::string& data) {
  const std::string moment = FormatDateTime("MMMDD/YYYY HH:NN:SS", FClock.Now());
  int s1 = 0;
  int s2 = 0;
  const std::size_t p = Pos(",", data);
  // Pos counts from 1 and gives 0 without a comma. "0,4" has it at 2, so s1 is 0 and s2 is 4.
  if (p > 0) {
    s1 = StrToIntDef(Copy(data, 1, static_cast<std::int64_t>(p) - 1), 0);
    s2 = StrToIntDef(Copy(data, static_cast<std::int64_t>(p) + 1, 99), 0);
    FLog->LogFmt("PStat:%d %d Reader: %d Date:%s ... Status:%s 2nd: %s", s1, s2, reader, moment,
                 PrinterStatusText(s1), PrinterStatusText(s2));
  } else {
    s1 = StrToIntDef(data, 0);
    FLog->LogFmt("PStat:%d Reader: %d Date:%s ... Status:%s", s1, reader, moment, PrinterStatusText(s1));
  }
  if (FEventLog) {
    FEventLog->Context = s1;
    FEventLog->LogEvent("PTR", ecPrinter, reader);
  }
  TSql sql(TDriverKind::dkMySQL);
  PrinterColumns(sql, s1, false);
  // With a single status s2 is still 0, so the second printer's columns are written as zeros.
  PrinterColumns(sql, s2, true);
  // The condition is filled first: a built text is never used as a pattern.
  const std::string where = Format("WHERE loop_id = %d and addr_ess = %d", FLoopId, reader);
  TODBCStatement q(*FDb);
  q.ExecSQL(sql.BuildUpdate("UPDATE device", where));
}

}  // namespace halvex
