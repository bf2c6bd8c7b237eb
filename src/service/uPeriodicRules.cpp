/*
 * Holds the time and reset decisions of the periodic work, without touching the database or the
 * loops. Apart from IsNewMinute, which updates the caller's last minute, the results depend only
 * on the arguments.
 */
#include "service/uPeriodicRules.h"

#include "common/DateTime.h"

namespace halvex {

// 14:37:20 is minute 877 of the day, and 877 % 60 gives 37.
int MinuteOfHour(TDateTime moment) { return static_cast<int>((TimeOfDayMs(moment) / 60'000) % 60); }

bool IsNewMinute(TDateTime now, int& lastMinute) {
  const int minute = MinuteOfHour(now);
  if (minute == lastMinute) return false;
  lastMinute = minute;
  return true;
}

bool AtHourMinute(TDateTime time, TDateTime now) {
  // Compares the minute of the day; date and seconds are ignored.
  return TimeOfDayMs(time) / 60'000 == TimeOfDayMs(now) / 60'000;
}

int GateDayIndex(int holidayType, TDateTime date) {
  if (holidayType == 2) return 9;
  if (holidayType != 0) return 8;
  // DayOfWeek counts 1 Sunday .. 7 Saturday; the schedules start on Monday.
  return (DayOfWeek(date) + 5) % 7 + 1;
}

bool GateWindowHolds(TDateTime start, TDateTime end, TDateTime moment) {
  const std::int64_t s = TimeOfDayMs(start);
  const std::int64_t e = TimeOfDayMs(end);
  const std::int64_t t = TimeOfDayMs(moment);
  // Equal ends mean no window, not a whole day.
  if (e == s) return false;
  if (e > s) return s <= t && t <= e;
  // The window passes midnight: 22:00 to 06:00 holds 23:00 and 05:00, not 12:00.
  return t <= e || t >= s;
}

TAutoResetPlan AutoResetPlan(const TAutoResetFlags& flags) {
  TAutoResetPlan plan;
  std::string& c = plan.Columns;
  std::string& d = plan.Description;
  if (flags.AutoReset) {
    c += "in_lot=0";
    d += "Passback ";
  }
  if (flags.AutoResetGroup) d += "Groups ";
  if (flags.AutoResetPathway) {
    // Both columns together give "in_lot=0,in_gate=-1".
    if (!c.empty()) c += ",";
    c += "in_gate=-1";
    d += "Pathways ";
  }
  plan.AnyMinute = flags.AutoNow || flags.AutoNowGrp;
  if (plan.AnyMinute) d.clear();
  if (flags.AutoNow) {
    c = "in_lot=0";
    d += "Passback ";
  }
  if (flags.AutoNowGrp) d += "Groups ";

  if (!c.empty()) plan.Resets.push_back("UPDATE card SET " + c);
  if (flags.AutoNowGrp || flags.AutoResetGroup) plan.Resets.push_back("UPDATE card_pool SET cur_inlot=0");
  // Only the immediate switches are cleared; scheduled ones stay on for the next day.
  if (flags.AutoNow) plan.ClearFlags.push_back("UPDATE settings SET auto_now = 0");
  if (flags.AutoNowGrp) plan.ClearFlags.push_back("UPDATE settings SET auto_now_grp = 0");
  return plan;
}

}  // namespace halvex
