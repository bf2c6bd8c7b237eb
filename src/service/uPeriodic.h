#pragma once
// The periodic work of the running system: one tick of the 750 ms work
// timer (restart request, manual opens, lot-full outputs) and, on the first
// tick of each new minute, the minute pass (scheduled and immediate resets,
// count resets, gate schedules with the heartbeat, clock sync). Main thread
// only.
#include "platform/Clock.h"
#include "platform/EventLoop.h"

namespace halvex {

class TStartup;

// One tick of the work timer. lastMinute belongs to the caller, which
// outlives shut-downs, so a restart within a minute does not repeat it.
void MainLoop(TStartup& system, Timer& timMain, int& lastMinute);

}  // namespace halvex
