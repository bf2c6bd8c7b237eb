/*
 * Builds, splits, shifts, compares and formats date-times held as a double of days. Nearly every
 * function that reads such a value first turns it into whole milliseconds with DateTimeToMs and
 * splits that into a day and a time of day, so they agree on the date and time of a given value.
 * The encoders go the other way after checking their arguments, the Try forms reporting failure
 * and the others raising EConvertError. FormatDateTime works from the decoded parts, and the two
 * Unix conversions go through the local time zone. Only constant tables are shared.
 */
#include "common/DateTime.h"

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/Ascii.h"

namespace halvex {

namespace {

// Sunday comes first because the index is DayOfWeek minus 1. The month tables are indexed by month
// minus 1 in the same way.
const char* const kShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const char* const kShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonthNames[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};

// The minimum counts digits only, not the sign: -5 with two digits gives "-05".
void AppendNumber(std::string& out, std::int64_t value, int minDigits) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  for (int i = static_cast<int>(digits.size()); i < minDigits; ++i) out += '0';
  out += digits;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInYear(int year) { return IsLeapYear(year) ? 366 : 365; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must come before the table access, which has entries for twelve months only. The 0 also means
  // that no day can be valid in such a month.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The day is tested last, against the length of a month already known to exist: 29 February passes
// in 2000 but not in 1900.
bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

// 24:00 and a leap second such as 23:59:60 are refused, so the time always stays within its day.
bool IsValidTime(int hour, int minute, int second, int msec) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
         msec >= 0 && msec < 1000;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  // On failure `out` keeps its old value. The check also has to precede the casts, which would
  // turn a negative month or day into a large unsigned number.
  if (!IsValidDate(year, month, day)) return false;
  out = static_cast<double>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime out = 0;
  if (!TryEncodeDate(year, month, day, out)) throw EConvertError("Invalid argument to date encode");
  return out;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  if (!IsValidTime(hour, minute, second, msec)) throw EConvertError("Invalid argument to time encode");
  // The LL constants make the sum 64 bits wide. 18:00 is 64,800,000 ms, which is 0.75 of a day.
  const std::int64_t ms = ((hour * 60LL + minute) * 60LL + second) * 1000LL + msec;
  return static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& out) {
  if (!IsValidDate(year, month, day) || !IsValidTime(hour, minute, second, msec)) return false;
  const std::int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const std::int64_t ms = ((hour * 60LL + minute) * 60LL + second) * 1000LL + msec;
  // Date and time are joined as one whole number of milliseconds and converted once, instead of
  // adding a rounded fraction to a day count.
  out = MsToDateTime(days * MSecsPerDay + ms);
  return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int msec) {
  // Date and time are checked separately only to give each its own message, the date first. After
  // both checks the call below cannot fail, so its result is not used.
  if (!IsValidDate(year, month, day)) throw EConvertError("Invalid argument to date encode");
  if (!IsValidTime(hour, minute, second, msec)) throw EConvertError("Invalid argument to time encode");
  TDateTime out = 0;
  TryEncodeDateTime(year, month, day, hour, minute, second, msec, out);
  return out;
}

DateTimeParts DecodeDateTime(TDateTime value) {
  std::int64_t day = 0, timeMs = 0;
  // Rounding comes before the split, so it carries properly: a value 0.4 ms before midnight
  // decodes as 00:00:00.000 of the next day, never as 1000 milliseconds.
  SplitMs(DateTimeToMs(value), day, timeMs);
  DateTimeParts p;
  CivilFromDays(day, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(timeMs / 3'600'000);
  // Whole minutes of the day, reduced to the hour: 41,400,000 ms is 690 minutes, and 690 % 60 = 30
  // gives 11:30.
  p.Minute = static_cast<int>(timeMs / 60'000 % 60);
  p.Second = static_cast<int>(timeMs / 1000 % 60);
  p.MSec = static_cast<int>(timeMs % 1000);
  return p;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const DateTimeParts p = DecodeDateTime(value);
  year = p.Year;
  month = p.Month;
  day = p.Day;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  const DateTimeParts p = DecodeDateTime(value);
  hour = p.Hour;
  minute = p.Minute;
  second = p.Second;
  msec = p.MSec;
}

TDateTime DateOf(TDateTime value) {
  std::int64_t day = 0, timeMs = 0;
  SplitMs(DateTimeToMs(value), day, timeMs);
  // The day comes from the rounded milliseconds, not from cutting the double, so it matches
  // DecodeDateTime for values just short of midnight.
  return static_cast<double>(day);
}

TDateTime TimeOf(TDateTime value) {
  return static_cast<double>(TimeOfDayMs(value)) / static_cast<double>(MSecsPerDay);
}

std::int64_t TimeOfDayMs(TDateTime value) {
  std::int64_t day = 0, timeMs = 0;
  SplitMs(DateTimeToMs(value), day, timeMs);
  return timeMs;
}

int DayOfWeek(TDateTime value) {
  std::int64_t day = 0, timeMs = 0;
  SplitMs(DateTimeToMs(value), day, timeMs);
  // Day 0 was a Saturday.
  std::int64_t r = (day + 6) % 7;
  // The remainder takes the sign of the day count, so days before day 0 need the correction: day
  // -7 gives -1, then 6, which is again a Saturday.
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

int YearOf(TDateTime value) { return DecodeDateTime(value).Year; }

TDateTime EndOfTheMonth(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  // Gives the last millisecond still inside the month, so comparing with "<=" includes the whole
  // last day.
  return EncodeDateTime(p.Year, p.Month, DaysInMonth(p.Year, p.Month), 23, 59, 59, 999);
}

TDateTime IncDay(TDateTime value, int days) {
  // Adds whole days to the local clock reading, so the time of day stays the same; negative days
  // go back. The cast widens before multiplying, since 25 days in milliseconds already exceed 32
  // bits.
  return MsToDateTime(DateTimeToMs(value) + static_cast<std::int64_t>(days) * MSecsPerDay);
}

TDateTime IncMinute(TDateTime value, std::int64_t minutes) {
  // Beyond the clamp of DateTimeToMs the step ends at the clamp.
  constexpr std::int64_t kMaxMinutes = 2 * kMsLimit / 60'000;
  // Bounds the step before it is multiplied by 60'000, where a huge count would overflow. Twice
  // the limit spans the range from one end to the other, to within a minute.
  if (minutes > kMaxMinutes) minutes = kMaxMinutes;
  if (minutes < -kMaxMinutes) minutes = -kMaxMinutes;
  std::int64_t ms = DateTimeToMs(value) + minutes * 60'000;
  if (ms > kMsLimit) ms = kMsLimit;
  if (ms < -kMsLimit) ms = -kMsLimit;
  return MsToDateTime(ms);
}

std::int64_t MilliSecondsBetween(TDateTime a, TDateTime b) {
  // Both values are rounded before subtracting, so the noise in their binary fractions cannot make
  // a difference of exactly 30 minutes count as 29.
  const std::int64_t d = DateTimeToMs(a) - DateTimeToMs(b);
  return d < 0 ? -d : d;
}

std::int64_t SecondsBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / 1000; }

// Counts full minutes elapsed, not changes of the minute on the clock: 10:00:59 to 10:01:01 is 0.
std::int64_t MinutesBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / 60'000; }

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  const int dow = DayOfWeek(value);
  std::string out;
  // Separators and quoted text leave this flag alone, other fields clear it: in "hh:mm dd/mm" the
  // first "mm" is the minute and the second the month.
  bool afterHour = false;  // "m" right after an hour field means minutes
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '"' || c == '\'') {
      const std::size_t end = pattern.find(c, i + 1);
      // An unclosed quote runs to the end of the pattern. The quotes themselves are dropped, and
      // letters between them are not read as fields.
      const std::size_t stop = end == std::string_view::npos ? pattern.size() : end;
      out.append(pattern.substr(i + 1, stop - i - 1));
      i = end == std::string_view::npos ? pattern.size() : end + 1;
      continue;
    }
    const char u = UpperChar(c);
    std::size_t count = 1;
    while (i + count < pattern.size() && UpperChar(pattern[i + count]) == u) ++count;
    switch (u) {
      case 'Y':
        // One or two letters give the last two digits, 2007 as "07"; three or more give at least
        // four digits.
        if (count <= 2)
          AppendNumber(out, p.Year % 100, 2);
        else
          AppendNumber(out, p.Year, 4);
        afterHour = false;
        break;
      case 'M':
        if (afterHour) {
          AppendNumber(out, p.Minute, count >= 2 ? 2 : 1);
        } else if (count <= 2) {
          // The run length doubles as the minimum number of digits: March is "3" for "m" and "03"
          // for "mm".
          AppendNumber(out, p.Month, static_cast<int>(count));
        } else if (count == 3) {
          out += kShortMonthNames[p.Month - 1];
        } else {
          out += kLongMonthNames[p.Month - 1];
        }
        // Cleared after use, so a second "mm" following the minutes is the month again.
        afterHour = false;
        break;
      case 'D':
        if (count <= 2)
          AppendNumber(out, p.Day, static_cast<int>(count));
        else if (count == 3)
          out += kShortDayNames[dow - 1];
        else
          out += kLongDayNames[dow - 1];
        afterHour = false;
        break;
      case 'H':
        AppendNumber(out, p.Hour, count >= 2 ? 2 : 1);
        afterHour = true;
        break;
      case 'N':
        AppendNumber(out, p.Minute, count >= 2 ? 2 : 1);
        afterHour = false;
        break;
      case 'S':
        AppendNumber(out, p.Second, count >= 2 ? 2 : 1);
        afterHour = false;
        break;
      case 'Z':
        // Only three or more letters pad the value: 7 ms is "007" with "zzz" but "7" with "z".
        AppendNumber(out, p.MSec, count >= 3 ? 3 : 1);
        afterHour = false;
        break;
      default:
        // Separators and other characters stand as they are and keep the
        // hour context, so "hh:mm" still means minutes.
        out.append(pattern.substr(i, count));
        break;
    }
    i += count;
  }
  return out;
}

TDateTime UnixToDateTime(std::int64_t unixSeconds, int msec) {
  std::int64_t ms = 0;
  // A failed conversion gives 0, the same value as midnight of day 0, so callers that must tell
  // them apart need a check of their own.
  return LocalMsOfUnix(unixSeconds, msec, ms) ? MsToDateTime(ms) : 0;
}

std::int64_t DateTimeToUnix(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  tm lt{};
  // The C structure counts years from 1900 and months from 0. Milliseconds have no place in it and
  // are dropped.
  lt.tm_year = p.Year - 1900;
  lt.tm_mon = p.Month - 1;
  lt.tm_mday = p.Day;
  lt.tm_hour = p.Hour;
  lt.tm_min = p.Minute;
  lt.tm_sec = p.Second;
  lt.tm_isdst = -1;  // let the zone decide summer time
  // mktime returns -1 for a time it cannot represent, and that is passed on unchanged.
  return static_cast<std::int64_t>(mktime(&lt));
}

}  // namespace halvex
