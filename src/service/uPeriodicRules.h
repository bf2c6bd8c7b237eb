#pragma once
// The rules of the periodic work that need no database: the minute rule,
// the gate-schedule day index and windows, and the statements of the
// automatic resets.
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace halvex {

// Minute of the hour of a moment (0..59).
int MinuteOfHour(TDateTime moment);
// The minute rule: true (and lastMinute moved on) when the moment's minute
// of the hour differs from lastMinute, so the minute pass runs once per
// minute, on its first tick; lastMinute 0 at program start makes a start
// during minute 0 wait for minute 1.
bool IsNewMinute(TDateTime now, int& lastMinute);
// Hour and minute of `time` are those of `now` (seconds do not count).
bool AtHourMinute(TDateTime time, TDateTime now);

// Day index of the gate schedules: 1 Monday .. 7 Sunday without a holiday,
// 9 for a holiday of type 2, 8 for any other holiday type.
int GateDayIndex(int holidayType, TDateTime date);
// Does a schedule window start..end hold the moment's time of day? Both
// bounds inside, compared to the millisecond; end before start runs across
// midnight; end equal to start opens nothing.
bool GateWindowHolds(TDateTime start, TDateTime end, TDateTime moment);

// The settings row's reset switches.
struct TAutoResetFlags {
  bool AutoReset = false;         // AUTO_RESET
  bool AutoResetGroup = false;    // AUTO_RESET_GROUP
  bool AutoResetPathway = false;  // AUTO_RESET_PATHWAY
  bool AutoNow = false;           // AUTO_NOW
  bool AutoNowGrp = false;        // AUTO_NOW_GRP
};

// What the automatic reset of one minute pass does.
struct TAutoResetPlan {
  std::string Columns;                  // "in_lot=0", "in_gate=-1" or both, comma between
  std::string Description;              // logged after "Auto Reset: "; empty: no reset
  bool AnyMinute = false;               // AUTO_NOW or AUTO_NOW_GRP: not only at reset_time
  std::vector<std::string> Resets;      // the card and card pool updates, in order
  std::vector<std::string> ClearFlags;  // the settings updates that clear the immediate switches
};
TAutoResetPlan AutoResetPlan(const TAutoResetFlags& flags);

}  // namespace halvex
