#include "service/uPeriodic.h"

#include "service/uStartup.h"

namespace halvex {

void MainLoop(TStartup& /*system*/, Timer& /*timMain*/, int& /*lastMinute*/) {}

}  // namespace halvex
