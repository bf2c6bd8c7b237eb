// Built by the test command, once per case: FORMAT_CASE 0 holds only patterns
// that fit their arguments and must build; every other case holds one literal
// pattern that does not fit and must not build.
#include <string>

#include "common/Format.h"
#include "common/MessLog.h"
#include "db/ODBCStatement.h"

namespace halvex {

void Patterns(TMessLog& log, TODBCStatement& stmt, const std::string& runtime) {
#if FORMAT_CASE == 0
  Format("%d %s %f %.2d %5.1f %-4s %x %u", 1, "x", 1.5, 2, 3.0, std::string("y"), 255, 7U);
  Format("%*d %.*f %%", 5, 42, 2, 1.5);
  Format("%1:s %0:s %s", "a", "b");
  Format("%4096d", 1);
  Format(RuntimePattern(runtime), 1);
  log.LogFmt("%d cards at %s", 3, "Gate");
  stmt.ExecSQLFmt("SELECT * FROM device WHERE loop_id = %d and addr_ess = %d", 1, 2);
  stmt.DoSQLFmt("UPDATE card SET in_lot = %d WHERE number = %f", 1, 4711.0);
#elif FORMAT_CASE == 1
  Format("%d", "x");
#elif FORMAT_CASE == 2
  Format("%s", 5);
#elif FORMAT_CASE == 3
  Format("%f", 5);
#elif FORMAT_CASE == 4
  Format("%d %d", 1);
#elif FORMAT_CASE == 5
  Format("%q", 1);
#elif FORMAT_CASE == 6
  Format("%4097d", 1);
#elif FORMAT_CASE == 7
  log.LogFmt("%d cards", 1.5);
#elif FORMAT_CASE == 8
  stmt.ExecSQLFmt("SELECT * FROM card WHERE number = %f", 4711);
#elif FORMAT_CASE == 9
  stmt.DoSQLFmt("UPDATE card SET in_gate=%d WHERE number=%s", -1, 4711);
#elif FORMAT_CASE == 10
  Format(runtime, 1);  // a pattern known only at run time must say so
#endif
  (void)log;
  (void)stmt;
  (void)runtime;
}

}  // namespace halvex
