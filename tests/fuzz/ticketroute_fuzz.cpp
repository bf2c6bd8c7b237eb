// The ticket routes of a loop on a SQLite site through the ODBC driver: a
// spitter's issue record and a barcode read at an exit, any bytes. A record
// ParseTicket refuses, or an unreadable barcode, reaches no statement; a
// usable one is stored with its barcode byte for byte (trimmed) and found
// again; an exit check ends in one of its states, never in a system error.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "FuzzSite.h"
#include "common/Convert.h"
#include "db/SqlBuilder.h"
#include "loops/uLoopTickets.h"

using namespace halvex;

namespace {

fuzz::Site& TheSite() {
  static fuzz::Site site("INSERT INTO device (id, loop_id, addr_ess, name, open_pulse) VALUES (41, 1, 4, 'Exit 4', 3)");
  return site;
}

int Rows(fuzz::Site& site) { return site.Whole("select count(*) as n from tickinv"); }

// The row stored for `bar` holds it byte for byte as the statement builder
// stores every value: trimmed.
bool Stored(fuzz::Site& site, const std::string& bar) {
  TODBCStatement q(site.Odbc());
  if (!q.ExecSQL("select barcode from tickinv " + BarcodeWhere(site.Kind(), bar))) return false;
  return q.GetString("barcode") == Trim(bar);
}

void IssueRecord(fuzz::Site& site, const std::string& data, TDateTime today) {
  std::string bar, ticket;
  int lane = -5;
  TDateTime date = -5;
  bool backOut = false, onLine = true;
  const int r = ParseTicket(data, bar, lane, date, ticket, backOut, onLine, today);
  FUZZ_CHECK(r == 0 || r == -1);
  const int before = Rows(site);
  FUZZ_CHECK(StoreTicketRecord(site.Odbc(), &site.Log(), data, today));
  if (r != 0) {
    FUZZ_CHECK(bar.empty() && ticket.empty() && lane == 0 && date == 0 && backOut && !onLine);
    FUZZ_CHECK(Rows(site) == before);
    return;
  }
  FUZZ_CHECK(data.size() == 17 && IsReadableText(data));
  FUZZ_CHECK(bar == data.substr(1, 10));
  FUZZ_CHECK(std::isfinite(date));
  FUZZ_CHECK(ticket.size() <= 6);
  FUZZ_CHECK(Stored(site, bar));
}

void ExitCheck(fuzz::Site& site, const std::string& barcode, bool oldFormat, TDateTime now) {
  TExitSettings settings;
  settings.OldTicketFormat = oldFormat;
  const TDateTime issued = ExitPassTime(barcode, oldFormat, now);
  FUZZ_CHECK(std::isfinite(issued));
  const int before = Rows(site);
  const TExitCheck check = CheckExitPass(site.Odbc(), &site.Log(), settings, 1, 4, barcode, now);
  if (issued <= 0) {
    FUZZ_CHECK(check.State == esUnreadable);
    FUZZ_CHECK(Rows(site) == before);
    return;
  }
  FUZZ_CHECK(IsReadableText(barcode));
  FUZZ_CHECK(check.State == esAccepted || check.State == esUsed || check.State == esExpired);
  FUZZ_CHECK(check.Pulse == 3);
  FUZZ_CHECK(Stored(site, barcode));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  fuzz::Site& site = TheSite();
  site.Run("delete from tickinv");
  // The present: a day from 2000 to 2099 and a time of day.
  const TDateTime today = in.ConsumeIntegralInRange<int>(36526, 73050) + in.ConsumeProbability<double>();
  const int route = in.ConsumeIntegralInRange<int>(0, 2);
  const bool oldFormat = in.ConsumeBool();
  const std::string text = in.ConsumeRandomLengthString(40);
  switch (route) {
    case 0: IssueRecord(site, text, today); break;
    case 1: ExitCheck(site, text, oldFormat, today); break;
    default:
      // A ticket issued and then taken at the exit.
      IssueRecord(site, text, today);
      if (text.size() == 17) ExitCheck(site, text.substr(1, 10), oldFormat, today);
      break;
  }
  return 0;
}
