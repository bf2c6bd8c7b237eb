// The rules of the periodic work that need no database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/uCardCheck.h"
#include "common/DateTime.h"
#include "service/uPeriodicRules.h"

namespace halvex {
namespace {

// Checks the rules that decide when periodic work is due and what an automatic reset consists of,
// as tables of plain values without a clock or a database. Times are day numbers with the time of
// day as the fraction, so a date is simply added to what At returns. The rules answer from their
// arguments alone; the one state is the last handled minute, which the caller keeps and
// IsNewMinute updates.
TDateTime At(int h, int n, int s = 0, int ms = 0) { return EncodeTime(h, n, s, ms); }

struct WindowCase {
  const char* name;
  TDateTime start, end, moment;
  bool holds;
};

// Both bounds belong to the window, to the millisecond: with 8:00 to 17:00, 17:00:00.000 holds and
// 17:00:00.001 does not. A start later than the end wraps over midnight, so 22:00 to 6:00 holds at
// 23:59:59.999 and at 0:00 but not at 12:00. Equal bounds hold at no moment, not even at the
// bound.
TEST(GateWindow, BoundsToTheMillisecondAcrossMidnightAndEqualBounds) {
  // The row at 17:00:00.750 is the usual case in service, where a tick seldom falls on the full
  // second: the gate is released in the pass of 17:00 and not a minute later. In the last row the
  // three day numbers differ, and only 8:00, 17:00 and 9:00 are compared.
  const WindowCase cases[] = {
      {"day: just before the start", At(8, 0), At(17, 0), At(7, 59, 59, 999), false},
      {"day: the start", At(8, 0), At(17, 0), At(8, 0), true},
      {"day: midday", At(8, 0), At(17, 0), At(12, 0), true},
      {"day: the end", At(8, 0), At(17, 0), At(17, 0), true},
      {"day: one ms after the end", At(8, 0), At(17, 0), At(17, 0, 0, 1), false},
      {"day: the minute pass of 17:00 a little after 17:00:00", At(8, 0), At(17, 0), At(17, 0, 0, 750), false},
      {"night: the start", At(22, 0), At(6, 0), At(22, 0), true},
      {"night: before midnight", At(22, 0), At(6, 0), At(23, 59, 59, 999), true},
      {"night: midnight", At(22, 0), At(6, 0), At(0, 0), true},
      {"night: the end", At(22, 0), At(6, 0), At(6, 0), true},
      {"night: one ms after the end", At(22, 0), At(6, 0), At(6, 0, 0, 1), false},
      {"night: one ms before the start", At(22, 0), At(6, 0), At(21, 59, 59, 999), false},
      {"night: midday", At(22, 0), At(6, 0), At(12, 0), false},
      {"equal bounds: at the bound", At(8, 0), At(8, 0), At(8, 0), false},
      {"equal bounds: elsewhere", At(8, 0), At(8, 0), At(15, 0), false},
      {"equal bounds at midnight", At(0, 0), At(0, 0), At(0, 0), false},
      {"a date part does not count", 46000 + At(8, 0), 45000 + At(17, 0), 46373 + At(9, 0), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GateWindowHolds(c.start, c.end, c.moment), c.holds) << c.name;
  }
}

// The two functions look interchangeable but differ for equal bounds: 8:00 to 8:00 at 15:00 is an
// empty gate window and a full access day. Swapping one for the other would hold gates open around
// the clock.
TEST(GateWindow, EqualBoundsOpenNothingWhereAnAccessWindowCoversTheDay) {
  EXPECT_FALSE(GateWindowHolds(At(8, 0), At(8, 0), At(15, 0)));
  EXPECT_TRUE(WindowCovers(At(8, 0), At(8, 0), At(15, 0)));
}

struct DayCase {
  const char* name;
  int year, month, day;
  int holidayType;
  int index;
};

// Weekdays run from 1 for Monday to 7 for Sunday. A holiday type other than 0 overrides the
// weekday: type 2 gives 9, and the other types tried, 1, 3 and -1, give 8.
TEST(GateDayIndex, MondayFirstAndBothHolidayKinds) {
  const DayCase cases[] = {
      {"Monday", 2026, 12, 21, 0, 1},
      {"Tuesday", 2026, 12, 22, 0, 2},
      {"Thursday", 2026, 12, 17, 0, 4},
      {"Saturday", 2026, 12, 19, 0, 6},
      {"Sunday", 2026, 12, 20, 0, 7},
      {"Sunday 31.12.1899", 1899, 12, 31, 0, 7},
      {"holiday of type 1 on a Sunday", 2026, 12, 20, 1, 8},
      {"holiday of type 2 on a Monday", 2026, 12, 21, 2, 9},
      {"holiday of type 3", 2026, 12, 25, 3, 8},
      {"holiday of a negative type", 2026, 12, 25, -1, 8},
  };
  for (const auto& c : cases) {
    // The time lies after noon on purpose: an index taken from the rounded day number instead of
    // its whole part would come out one day late.
    const TDateTime date = EncodeDate(c.year, c.month, c.day) + At(13, 30);
    EXPECT_EQ(GateDayIndex(c.holidayType, date), c.index) << c.name;
  }
  // The access-level days count from Sunday: the same Sunday is 1 there.
  EXPECT_EQ(DayIndexOf(0, EncodeDate(2026, 12, 20)), 1);
}

// IsNewMinute compares the minute of the hour with the stored one, stores the new one and answers
// whether they differed. The ticks therefore build on each other and their order matters: from 0,
// 10:00:10 gives no pass, 10:01:00.400 passes and stores 1, and 10:01:01.150 finds 1 again.
TEST(MinuteRule, OncePerMinuteOnItsFirstTickAndMinuteZeroWaits) {
  struct Tick {
    TDateTime at;
    bool pass;
  };
  const TDateTime day = EncodeDate(2026, 12, 17);
  // A start at 10:00:10 with the program's last minute 0.
  int lastMinute = 0;
  const Tick ticks[] = {
      {day + At(10, 0, 10), false}, {day + At(10, 0, 59, 999), false}, {day + At(10, 1, 0, 400), true},
      {day + At(10, 1, 1, 150), false}, {day + At(10, 1, 59, 900), false}, {day + At(10, 2, 0, 650), true},
      // A clock that jumps: the missed minutes are not made up, one pass.
      {day + At(10, 7, 0), true}, {day + At(10, 7, 30), false},
      // The same minute of the next hour is a new minute only after another.
      {day + At(11, 7, 10), false}, {day + At(11, 8, 0), true},
  };
  int i = 0;
  for (const auto& t : ticks) {
    // The call changes lastMinute, so it may be made only once per tick; a second call for the
    // same tick would answer false.
    EXPECT_EQ(IsNewMinute(t.at, lastMinute), t.pass) << "tick " << i << " at " << FormatDateTime("hh:nn:ss.zzz", t.at);
    // Holds after a refused tick as well as after a passed one.
    EXPECT_EQ(lastMinute, MinuteOfHour(t.at)) << "tick " << i;
    ++i;
  }
}

// Date, seconds and milliseconds are ignored on both sides: a set time of 23:59:30 with day number
// 45000 matches 23:59:00 of the test day. The hour has to agree too, so 22:59 does not match
// 23:59.
TEST(MinuteRule, HourAndMinuteOnly) {
  const TDateTime day = EncodeDate(2026, 12, 17);
  EXPECT_TRUE(AtHourMinute(At(23, 59), day + At(23, 59, 59, 999)));
  EXPECT_TRUE(AtHourMinute(45000 + At(23, 59, 30), day + At(23, 59)));
  EXPECT_FALSE(AtHourMinute(At(23, 59), day + At(23, 58, 59, 999)));
  EXPECT_FALSE(AtHourMinute(At(23, 59), day + At(22, 59)));
  EXPECT_FALSE(AtHourMinute(At(0, 0), day + At(0, 1)));
}

struct PlanCase {
  const char* name;
  TAutoResetFlags flags;
  bool anyMinute;
  std::vector<std::string> resets;
  std::vector<std::string> clears;
  std::string description;
};

// The plan is made from the switches alone. AnyMinute tells the caller whether to act at once or
// to wait for the set time, and it is true as soon as one of the two "now" switches is on. Resets
// of the card table share one UPDATE, while the groups have their own: AutoReset, AutoResetPathway
// and AutoNowGrp together give in_lot=0,in_gate=-1 on card, then cur_inlot=0 on card_pool.
TEST(AutoResetPlan, StatementsAndDescriptionOfEverySwitchSet) {
  // Flags: AutoReset, AutoResetGroup, AutoResetPathway, AutoNow, AutoNowGrp.
  const PlanCase cases[] = {
      {"none", {}, false, {}, {}, ""},
      {"passback at the time", {true, false, false, false, false}, false, {"UPDATE card SET in_lot=0"}, {}, "Passback "},
      {"all three at the time",
       {true, true, true, false, false},
       false,
       {"UPDATE card SET in_lot=0,in_gate=-1", "UPDATE card_pool SET cur_inlot=0"},
       {},
       "Passback Groups Pathways "},
      {"pathways at the time", {false, false, true, false, false}, false, {"UPDATE card SET in_gate=-1"}, {}, "Pathways "},
      {"groups at the time", {false, true, false, false, false}, false, {"UPDATE card_pool SET cur_inlot=0"}, {}, "Groups "},
      {"passback now", {false, false, false, true, false}, true, {"UPDATE card SET in_lot=0"},
       {"UPDATE settings SET auto_now = 0"}, "Passback "},
      {"passback now with scheduled groups",
       {false, true, false, true, false},
       true,
       {"UPDATE card SET in_lot=0", "UPDATE card_pool SET cur_inlot=0"},
       {"UPDATE settings SET auto_now = 0"},
       "Passback "},
      {"passback now replaces the pathway column",
       {true, false, true, true, false},
       true,
       {"UPDATE card SET in_lot=0"},
       {"UPDATE settings SET auto_now = 0"},
       "Passback "},
      {"groups now", {false, false, false, false, true}, true, {"UPDATE card_pool SET cur_inlot=0"},
       {"UPDATE settings SET auto_now_grp = 0"}, "Groups "},
      {"groups now with the scheduled columns",
       {true, false, true, false, true},
       true,
       {"UPDATE card SET in_lot=0,in_gate=-1", "UPDATE card_pool SET cur_inlot=0"},
       {"UPDATE settings SET auto_now_grp = 0"},
       "Groups "},
      {"both now",
       {false, false, false, true, true},
       true,
       {"UPDATE card SET in_lot=0", "UPDATE card_pool SET cur_inlot=0"},
       {"UPDATE settings SET auto_now = 0", "UPDATE settings SET auto_now_grp = 0"},
       "Passback Groups "},
  };
  for (const auto& c : cases) {
    const TAutoResetPlan plan = AutoResetPlan(c.flags);
    EXPECT_EQ(plan.AnyMinute, c.anyMinute) << c.name;
    // Vectors compare in order as well, so the card statement has to come before the one for
    // card_pool.
    EXPECT_EQ(plan.Resets, c.resets) << c.name;
    // Kept apart from the resets so that a caller can clear a request after its reset has worked.
    // Only the "now" switches are cleared; the scheduled ones stay on for the next day.
    EXPECT_EQ(plan.ClearFlags, c.clears) << c.name;
    // Every word ends with a blank, the last one too. With a "now" switch only the immediate parts
    // are named: passback now with scheduled groups runs both statements but reads "Passback ".
    EXPECT_EQ(plan.Description, c.description) << c.name;
  }
}

}  // namespace
}  // namespace halvex
