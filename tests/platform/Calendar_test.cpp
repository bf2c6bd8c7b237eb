/*
 * Checks the day-number calendar, which counts days from 30 December 1899, against tables of known
 * values. Dates are converted both ways, day counts are turned into milliseconds and back, and
 * Unix times become local milliseconds on the same scale under several time zone rules.
 */
#include "platform/Calendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "support/ScopedTimeZone.h"

namespace halvex {
namespace {

TEST(Calendar, DayNumbersOfCivilDatesBothWays) {
  struct Case {
    int year, month, day;
    std::int64_t number;
  };
  // 1 January 1900 is day 2, so 1 March 1900 is 2 + 31 + 28 = 61: that year has no leap day, while
  // 1600 and 2000 have one.
  const Case cases[] = {
      {1899, 12, 30, 0},     {1899, 12, 29, -1},     {1900, 1, 1, 2},      {1900, 3, 1, 61},
      {1970, 1, 1, 25569},   {1999, 12, 31, 36525},  {2000, 2, 29, 36585}, {2026, 12, 17, 46373},
      {1, 1, 1, -693593},    {9999, 12, 31, 2958465}, {1600, 2, 29, -109512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    EXPECT_EQ(DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)), c.number);
    int y = 0, m = 0, d = 0;
    CivilFromDays(c.number, y, m, d);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
  }
}

TEST(Calendar, MillisecondsAndDayCounts) {
  EXPECT_EQ(DateTimeToMs(1.5), MSecsPerDay + MSecsPerDay / 2);
  // A negative count is plain arithmetic: -1.25 lies a day and a quarter before day 0, which is
  // 18:00 on day -2.
  EXPECT_EQ(DateTimeToMs(-1.25), -MSecsPerDay - MSecsPerDay / 4);
  EXPECT_EQ(MsToDateTime(-MSecsPerDay - MSecsPerDay / 4), -1.25);
  std::int64_t day = 0, timeMs = 0;
  SplitMs(-1, day, timeMs);  // one millisecond before day 0 belongs to the day before
  EXPECT_EQ(day, -1);
  EXPECT_EQ(timeMs, MSecsPerDay - 1);
  // Whole days stay exact far from day 0.
  EXPECT_EQ(MsToDateTime(2958465 * MSecsPerDay + 1), 2958465 + 1.0 / static_cast<double>(MSecsPerDay));
}

TEST(Calendar, LocalTimeOfAUnixTimeFollowsTheZone) {
  test::ScopedTimeZone tz;
  struct Case {
    const char* zone;
    std::int64_t unixSeconds;
    std::int64_t localMs;
  };
  const std::int64_t hour = 3'600'000;
  // Unix time 0 is midnight of day 25569; five hours west of UTC it is still 19:00 on day 25568.
  const Case cases[] = {
      {"UTC0", 0, 25569 * MSecsPerDay},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 0, 25569 * MSecsPerDay + hour},
      // 1 July 2026 12:00 UTC is 14:00 summer time in Central Europe.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'782'907'200, DaysFromCivil(2026, 7, 1) * MSecsPerDay + 14 * hour},
      {"EST5EDT,M3.2.0,M11.1.0", 0, 25568 * MSecsPerDay + 19 * hour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    tz.Set(c.zone);
    std::int64_t ms = 0;
    ASSERT_TRUE(LocalMsOfUnix(c.unixSeconds, 250, ms));
    EXPECT_EQ(ms, c.localMs + 250);
  }
}

}  // namespace
}  // namespace halvex
