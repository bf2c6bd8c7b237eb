#include "loops/uCounter.h"

#include "db/ODBC.h"
#include "db/ODBCStatement.h"

namespace halvex {

TCounter::TCounter(TMessLog* log, TODBC& db, int /*loopId*/, int /*address*/, bool isSoft)
    : FLog(log), FDb(db), FIsSoft(isSoft) {}

void TCounter::Process(const std::string& /*data*/, std::string& name) { name = "Invalid"; }
void TCounter::IncSoftCount() {}
void TCounter::CheckSoftCount(TODBCStatement& /*statement*/) {}
void TCounter::ChangeLots(int, int, int) {}
void TCounter::FlagLotDevices(int) {}

}  // namespace halvex
