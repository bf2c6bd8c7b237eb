#pragma once
// The periodic work of the running system: one tick of the 750 ms work
// timer (restart request, manual opens, lot-full outputs) and, on the first
// tick of each new minute, the minute pass (scheduled and immediate resets,
// count resets, gate schedules with the heartbeat, clock sync). Missed
// minutes are not made up. Main thread only, on the service's connection.
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "service/uPeriodicRules.h"

namespace halvex {

class TODBCStatement;
class TStartup;

// One tick of the work timer. lastMinute belongs to the caller, which
// outlives shut-downs, so a restart within a minute does not repeat it.
void MainLoop(TStartup& system, Timer& timMain, int& lastMinute);

// ---- the steps of a tick, on the running system ----

// The restart request of the settings row; false when the database cannot be reached.
bool ResetRequested(TStartup& system);
// Between minutes: a pending manual open on one of this computer's own
// loops starts a whole gate pass.
void CheckOpenFlags(TStartup& system);
// Passback, group and pathway resets; the immediate switches are cleared
// and the reset logged only when its statements succeeded.
void AutoReset(TStartup& system, TDateTime now);
// Lot count and device count resets at their times.
void AutoResetCounts(TStartup& system, TDateTime now);
// The gate pass: heartbeat, held gates by schedule or permanent open, manual opens.
void UpdateGates(TStartup& system);
// One of the device's schedule rows for the day index holds the moment.
bool InGateWindow(TODBCStatement& stmt, int deviceId, int dayIndex, TDateTime now);
void UpdateAllOutputs(TStartup& system);
void SyncAllTimes(TStartup& system);

}  // namespace halvex
