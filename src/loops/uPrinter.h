#pragma once
// The printer status of a reader's ticket printers: the status texts and the
// four device columns of each printer.
#include <cstdint>
#include <string>

#include "loops/uLoopLinks.h"

namespace halvex {

class TSql;

// The texts of the set bits in table order, without separator; "Ok" when none.
std::string PrinterStatusText(int status);
// ptr_paper, ptr_hdwr, ptr_fail, ptr_stat of one printer (suffix 2 for the second).
void PrinterColumns(TSql& sql, int status, bool second);

// The printer status records of a loop's readers: logged, kept in the event
// log and written to the reader's device row.
class TPrinterStatus {
 public:
  explicit TPrinterStatus(const TLoopLinks& links);

  // One record: "<status>" or "<status>,<status of the second printer>".
  void Store(std::int16_t reader, const std::string& data);

 private:
  TMessLog* const FLog;  // not owned
  Clock& FClock;         // not owned
  const int FLoopId;
  const std::unique_ptr<TODBC>& FDb;
  const std::unique_ptr<TEventLog>& FEventLog;
};

}  // namespace halvex
