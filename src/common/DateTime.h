#pragma once
// Date functions over the calendar core (platform/Calendar.h): day counts
// with the time of day as a fraction, day 0 being 30 December 1899, in local
// time. Comparisons of times of day and differences are made in whole
// milliseconds (the double rounded to the millisecond first), so that
// 11:00 to 11:30 is 30 minutes and 17:00:00.000 lies inside a window ending
// at 17:00. Nothing here stores values before day 0, so the platform's
// mirrored negative fractions are not reproduced.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Calendar.h"
#include "platform/Clock.h"

namespace halvex {

// The platform's conversion error: invalid dates, bad number texts, format
// patterns that do not fit their arguments.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DateTimeParts {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

bool IsLeapYear(int year);
int DaysInYear(int year);            // 365 or 366
int DaysInMonth(int year, int month);
bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int minute, int second, int msec);  // hour 0..23

// Raise EConvertError for an invalid date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& out);

DateTimeParts DecodeDateTime(TDateTime value);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);

TDateTime DateOf(TDateTime value);   // midnight of that day
TDateTime TimeOf(TDateTime value);   // the fraction only
std::int64_t TimeOfDayMs(TDateTime value);  // 0 .. 86'399'999
int DayOfWeek(TDateTime value);      // 1 Sunday .. 7 Saturday
int YearOf(TDateTime value);
TDateTime EndOfTheMonth(TDateTime value);   // last day of the month, 23:59:59.999
TDateTime IncDay(TDateTime value, int days);
TDateTime IncMinute(TDateTime value, std::int64_t minutes);

// Whole units between two date-times, never negative (order does not matter),
// truncated after rounding both to the millisecond; at most 2 * kMsLimit.
std::int64_t MilliSecondsBetween(TDateTime a, TDateTime b);
std::int64_t SecondsBetween(TDateTime a, TDateTime b);
std::int64_t MinutesBetween(TDateTime a, TDateTime b);

// The platform's date-time formatting: yyyy, yy, mm, m, dd, d, hh, h, nn, n,
// ss, s, zzz, with ":" and "/" written as ":" and "/", quoted text ('..' or
// "..") copied, anything else as it stands. "mm" after an hour means minutes,
// like the platform's. Example: FormatDateTime("hh:nn:ss.zzz dd/mm/yy", t).
std::string FormatDateTime(std::string_view pattern, TDateTime value);

// Local date-time <-> Unix time (seconds since 1970, UTC), through the local
// time zone.
TDateTime UnixToDateTime(std::int64_t unixSeconds, int msec = 0);
std::int64_t DateTimeToUnix(TDateTime value);

}  // namespace halvex
