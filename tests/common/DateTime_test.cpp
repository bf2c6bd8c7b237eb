/*
 * Checks date and time values that count days from 30 December 1899, with the time of day as the
 * fraction. Tables of known dates go through encoding and back, and times that miss a millisecond
 * by a hair must decode to the intended one. Later tests step across month ends, push values past
 * the range, and convert Unix seconds under a chosen time zone. Many expectations are text printed
 * by FormatDateTime, so a fault in the formatter also fails the decoding and arithmetic tests.
 */
#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "support/ScopedTimeZone.h"

namespace halvex {
namespace {

// 1900 and 2100 divide by 100 but not by 400, so they are common years, while 2000 and 2400 keep
// their leap day. A plain divide-by-4 rule would fail on the two common ones.
TEST(DateTimeCalendar, LeapYearsAndMonthLengths) {
  struct Case {
    int year;
    bool leap;
    int february;
  };
  const Case cases[] = {
      {1900, false, 28}, {2000, true, 29}, {2023, false, 28},
      {2024, true, 29},  {2100, false, 28}, {2400, true, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(IsLeapYear(c.year), c.leap);
    EXPECT_EQ(DaysInYear(c.year), c.leap ? 366 : 365);
    EXPECT_EQ(DaysInMonth(c.year, 2), c.february);
  }
  EXPECT_EQ(DaysInMonth(2024, 4), 30);
  EXPECT_EQ(DaysInMonth(2024, 12), 31);
}

// Runs each row in both directions: the date must give the day number, and that number must give
// back the same date and weekday.
TEST(DateTimeEncode, DayNumbersRoundTrip) {
  struct Case {
    int year, month, day;
    double dayNumber;
    int dayOfWeek;  // 1 Sunday .. 7 Saturday
  };
  // Day 0 is a Saturday. 31 December 1899 is 1, 31 January 1900 is 32 and 28 February is 60, so 1
  // March must be 61 because 1900 has no 29 February. The last two rows lie before day 0 and need
  // negative numbers.
  const Case cases[] = {
      {1899, 12, 30, 0, 7},      {1899, 12, 31, 1, 1},     {1900, 2, 28, 60, 4},
      {1900, 3, 1, 61, 5},       {1999, 12, 31, 36525, 6}, {2000, 1, 1, 36526, 7},
      {2000, 2, 29, 36585, 3},   {2024, 2, 29, 45351, 5},  {2024, 3, 1, 45352, 6},
      {2026, 12, 17, 46373, 5},  {1899, 12, 29, -1, 6},    {1850, 6, 1, -18109, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    const TDateTime t = EncodeDate(c.year, c.month, c.day);
    EXPECT_EQ(t, c.dayNumber);
    int y = 0, m = 0, d = 0;
    DecodeDate(t, y, m, d);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
    EXPECT_EQ(DayOfWeek(t), c.dayOfWeek);
    // 18:00 belongs to the same weekday. For day -1 the sum is -0.25, which must round down to -1
    // (Friday); cutting toward zero would give day 0, a Saturday.
    EXPECT_EQ(DayOfWeek(t + 0.75), c.dayOfWeek);
  }
}

TEST(DateTimeEncode, InvalidDatesAndTimesRaise) {
  struct Case {
    int year, month, day;
  };
  const Case dates[] = {{1900, 2, 29}, {2023, 2, 29}, {2024, 2, 30}, {2024, 4, 31},
                        {2024, 13, 1}, {2024, 0, 1},  {2024, 1, 0},  {0, 1, 1}};
  for (const Case& c : dates) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    // A marker value: a refused date must leave the output argument as it was.
    TDateTime out = 123;
    EXPECT_FALSE(TryEncodeDate(c.year, c.month, c.day, out));
    EXPECT_EQ(out, 123);
    // Caught by hand instead of with EXPECT_THROW because the message text is checked too.
    try {
      EncodeDate(c.year, c.month, c.day);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid argument to date encode");
    }
    // Midnight is a valid time, so the date alone must cause the error.
    EXPECT_THROW(EncodeDateTime(c.year, c.month, c.day, 0, 0, 0, 0), EConvertError);
  }
  // Each of these four calls has one field a single step above its largest value: 23, 59, 59 and
  // 999.
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(12, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(12, 0, 60, 0), EConvertError);
  EXPECT_THROW(EncodeTime(12, 0, 0, 1000), EConvertError);
  EXPECT_THROW(EncodeDateTime(2024, 1, 1, -1, 0, 0, 0), EConvertError);
}

// Times built from double arithmetic land a hair beside the exact
// millisecond; decoding and printing must not show the second before.
TEST(DateTimeDecode, WholeMillisecondsWin) {
  struct Case {
    TDateTime value;
    const char* text;
  };
  const TDateTime day = 46373;  // 17.12.2026
  // One millisecond is about 1.16e-8 of a day. Subtracting 4e-9 is about 0.35 ms and rounds back
  // to 08:05:00.000, and 1e-10 before midnight rounds into the next date. 0.999999988 is about
  // 1.04 ms short of midnight, so it must stay at 23:59:59.999.
  const Case cases[] = {
      {day + 8.0 / 24 + 5.0 / 1440, "08:05:00.000 17/12/26"},
      {day + 8.0 / 24 + 5.0 / 1440 - 1e-11, "08:05:00.000 17/12/26"},
      {day + (8 * 3600 + 5 * 60) / 86400.0 - 4e-9, "08:05:00.000 17/12/26"},
      {day + 1 - 1e-10, "00:00:00.000 18/12/26"},
      {day + 0.999999988, "23:59:59.999 17/12/26"},
      {day + 17.0 / 24, "17:00:00.000 17/12/26"},
      {EncodeDateTime(2026, 12, 17, 9, 5, 3, 42), "09:05:03.042 17/12/26"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz dd/mm/yy", c.value), c.text);
  }
  // The separate fields must round the same way as the printed text: minute 5 and second 0, not
  // 08:04:59.
  const DateTimeParts p = DecodeDateTime(day + 8.0 / 24 + 5.0 / 1440 - 1e-11);
  EXPECT_EQ(p.Hour, 8);
  EXPECT_EQ(p.Minute, 5);
  EXPECT_EQ(p.Second, 0);
  EXPECT_EQ(p.MSec, 0);
}

TEST(DateTimeDecode, DifferencesAndWindowsInMilliseconds) {
  const TDateTime day = 46373;
  const TDateTime at1100 = day + 11.0 / 24;
  const TDateTime at1130 = day + 11.0 / 24 + 30.0 / 1440;
  // The order of the arguments does not matter; the distance is positive both ways.
  EXPECT_EQ(MinutesBetween(at1100, at1130), 30);
  EXPECT_EQ(MinutesBetween(at1130, at1100), 30);
  EXPECT_EQ(SecondsBetween(at1100, at1130), 1800);
  EXPECT_EQ(MilliSecondsBetween(at1100, at1130), 1'800'000);
  // 29 minutes and 59.999 seconds count as 29, since an unfinished minute is dropped.
  EXPECT_EQ(MinutesBetween(at1100, at1130 - 1.0 / MSecsPerDay), 29);
  EXPECT_EQ(MinutesBetween(day + 23.5 / 24, day + 1 + 0.5 / 24), 60);

  // A passage at exactly 17:00:00.000 lies inside a window ending 17:00.
  const TDateTime windowEnd = EncodeTime(17, 0, 0, 0);
  const TDateTime passage = day + 17.0 / 24;
  // One side comes from a division and the other from EncodeTime, so the comparison is made in
  // whole milliseconds, where both are the same 17:00.
  EXPECT_LE(TimeOfDayMs(passage), TimeOfDayMs(windowEnd));
  EXPECT_GT(TimeOfDayMs(passage + 1.0 / MSecsPerDay), TimeOfDayMs(windowEnd));
  // A moment that rounds up to midnight belongs to the start of the next day, so the result is 0
  // and not 86,400,000.
  EXPECT_EQ(TimeOfDayMs(day + 1 - 1e-10), 0);
}

TEST(DateTimeDecode, MomentsFarOutsideTheCalendarNeverOverflow) {
  constexpr double kMax = std::numeric_limits<double>::max();
  const TDateTime year1 = EncodeDate(1, 1, 1), year9999 = EncodeDate(9999, 12, 31);
  // The span from year 1 to year 9999 is the lower bound: wilder distances must come out larger,
  // not wrapped to something small or negative.
  const std::int64_t calendar = MilliSecondsBetween(year1, year9999);
  struct Case {
    TDateTime a, b;
  };
  // 1e17 days would be 8.64e24 milliseconds, far above the 64-bit limit of about 9.2e18, so a
  // direct conversion cannot work.
  const Case cases[] = {{kMax, -kMax}, {-kMax, kMax}, {1e300, 0}, {-1e300, year9999}, {1e17, -1e17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    const std::int64_t ms = MilliSecondsBetween(c.a, c.b);
    EXPECT_GT(ms, calendar);
    EXPECT_EQ(ms, MilliSecondsBetween(c.b, c.a));
    EXPECT_EQ(SecondsBetween(c.a, c.b), ms / 1000);
    EXPECT_EQ(MinutesBetween(c.a, c.b), ms / 60'000);
  }
  // Both ends are held at the limit, one on each side of zero, so the distance is twice the limit
  // and must itself fit in 64 bits.
  EXPECT_EQ(MilliSecondsBetween(kMax, -kMax), 2 * kMsLimit);
  // Infinity and NaN become 0, unlike huge finite values, which stop at the limit.
  EXPECT_EQ(DateTimeToMs(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(DateTimeToMs(std::nan("")), 0);
  // Steps beyond the range end at its edge.
  EXPECT_EQ(DateTimeToMs(IncMinute(year9999, std::numeric_limits<std::int64_t>::max())), kMsLimit);
  // The smallest 64-bit number has no positive counterpart, and multiplying it by 60,000 would
  // overflow.
  EXPECT_EQ(DateTimeToMs(IncMinute(year1, std::numeric_limits<std::int64_t>::min())), -kMsLimit);
  EXPECT_EQ(DateTimeToMs(IncMinute(-kMax, -1)), -kMsLimit);
  // The limit lies beyond the year 9999, so an ordinary step past the last calendar day still adds
  // its exact 5,400,000 ms.
  EXPECT_EQ(DateTimeToMs(IncMinute(year9999, 90)), DateTimeToMs(year9999) + 90 * 60'000);
}

TEST(DateTimeDecode, PartsOfTheDay) {
  const TDateTime t = EncodeDateTime(2024, 2, 29, 13, 45, 30, 500);
  EXPECT_EQ(DateOf(t), 45351);
  // 13:45:30.500 is 825 minutes, then 49,530 seconds, then 49,530,500 ms.
  EXPECT_EQ(TimeOfDayMs(t), ((13 * 60 + 45) * 60 + 30) * 1000LL + 500);
  EXPECT_EQ(DateTimeToMs(TimeOf(t)), TimeOfDayMs(t));
  EXPECT_EQ(YearOf(t), 2024);
  EXPECT_EQ(DateTimeToMs(MsToDateTime(DateTimeToMs(t))), DateTimeToMs(t));
  EXPECT_EQ(DateOf(45351.9999999999), 45352);  // rounds to the next midnight
  // Before day 0 the time of day still counts forward from midnight.
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn", -1.25), "28.12.1899 18:00");
  // Days round down: -1.25 is day -2 plus 0.75, which is why the line above prints 18:00 on the
  // 28th.
  EXPECT_EQ(DateOf(-1.25), -2);
}

TEST(DateTimeArithmetic, EndOfMonthAndSteps) {
  struct Case {
    int year, month;
    const char* end;
  };
  const Case cases[] = {
      {2024, 2, "29.02.2024 23:59:59.999"}, {2023, 2, "28.02.2023 23:59:59.999"},
      {1900, 2, "28.02.1900 23:59:59.999"}, {2000, 2, "29.02.2000 23:59:59.999"},
      {1999, 12, "31.12.1999 23:59:59.999"}, {2026, 4, "30.04.2026 23:59:59.999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    // Starting mid-month at 10:00 means both the day and the time have to be replaced.
    const TDateTime mid = EncodeDateTime(c.year, c.month, 15, 10, 0, 0, 0);
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", EndOfTheMonth(mid)), c.end);
  }
  const TDateTime t = EncodeDateTime(2024, 2, 28, 23, 50, 0, 0);
  // 2024 is a leap year, so 23:50 plus 15 minutes lands on 29 February, and two days later is 1
  // March.
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn", IncMinute(t, 15)), "29.02.2024 00:05");
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn", IncMinute(t, -24 * 60)), "27.02.2024 23:50");
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn", IncDay(t, 2)), "01.03.2024 23:50");
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn", IncDay(t, -1)), "27.02.2024 23:50");
}

TEST(DateTimeFormat, Patterns) {
  const TDateTime t = EncodeDateTime(2026, 3, 7, 9, 5, 3, 42);  // a Saturday
  struct Case {
    const char* pattern;
    const char* text;
  };
  // Repeated letters set the padding: "zzz" prints 042 and "z" prints 42. "mm" is the month in
  // "mm/dd hh" because no hour precedes it, while "nn" is minutes in either position. Quoted text
  // is copied without its quotes, and so are characters such as brackets that have no meaning in a
  // pattern.
  const Case cases[] = {
      {"hh:nn:ss.zzz dd/mm/yy", "09:05:03.042 07/03/26"},
      {"h:n:s.z d/m/yyyy", "9:5:3.42 7/3/2026"},
      {"yyyy-mm-dd hh:mm:ss", "2026-03-07 09:05:03"},  // mm after an hour: minutes
      {"YYYY-MM-DD HH:NN:SS", "2026-03-07 09:05:03"},
      {"MMMDD/YYYY HH:NN:SS", "Mar07/2026 09:05:03"},  // month name and day run together
      {"mm/dd hh", "03/07 09"},
      {"HH:NN", "09:05"},
      {"ddd dddd mmm mmmm", "Sat Saturday Mar March"},
      {"'hh' \"at\" hh", "hh at 09"},
      {"yy", "26"},
      {"[hh]", "[09]"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(FormatDateTime(c.pattern, t), c.text);
  }
}

TEST(DateTimeUnix, ThroughTheLocalZone) {
  struct Case {
    const char* zone;
    std::int64_t unix;
    const char* local;
  };
  // In these zone strings a negative offset lies east of Greenwich. 1,765,962,000 is 09:00 UTC,
  // shown as 10:00 in winter; 1,750,000,000 is 15:06:40 UTC, shown as 17:06:40 in summer.
  const Case cases[] = {
      {"UTC0", 0, "01.01.1970 00:00:00"},
      {"UTC0", 946'598'400, "31.12.1999 00:00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'765'962'000, "17.12.2025 10:00:00"},  // winter
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'750'000'000, "15.06.2025 17:06:40"},  // summer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    // Must stand before both conversions: the expected text and the way back depend on the same
    // zone.
    test::ScopedTimeZone zone(c.zone);
    const TDateTime t = UnixToDateTime(c.unix);
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", t), c.local);
    EXPECT_EQ(DateTimeToUnix(t), c.unix);
  }
  test::ScopedTimeZone zone("UTC0");
  // The second argument adds milliseconds to the seconds.
  EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", UnixToDateTime(60, 250)), "00:01:00.250");
}

}  // namespace
}  // namespace halvex
