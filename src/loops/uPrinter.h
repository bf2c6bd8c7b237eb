#pragma once
// The printer status of a reader's ticket printers: the status texts and the
// four device columns of each printer.
#include <string>

namespace halvex {

class TSql;

// The texts of the set bits in table order, without separator; "Ok" when none.
std::string PrinterStatusText(int status);
// ptr_paper, ptr_hdwr, ptr_fail, ptr_stat of one printer (suffix 2 for the second).
void PrinterColumns(TSql& sql, int status, bool second);

}  // namespace halvex
