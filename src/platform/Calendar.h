#pragma once
// The calendar core of the clock and the date functions: day counts with
// the time of day as a fraction, day 0 being 30 December 1899 (day 36525 is
// 31 December 1999), proleptic Gregorian, in local time. Day counts become
// whole milliseconds since day 0 for every comparison and decode.
// Values before day 0 lie on the same straight line: a date before
// 30.12.1899 is a negative whole number and its time of day counts forward
// from that midnight (-1.25 is 28.12.1899 18:00).
#include <cstdint>

namespace halvex {

using TDateTime = double;

constexpr std::int64_t MSecsPerDay = 86'400'000;
// Far beyond any calendar date; the difference of any two clamped values fits.
constexpr std::int64_t kMsLimit = 4'000'000'000'000'000'000;

// Day number of a civil date (month 1..12, day 1..31, not checked).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);
void CivilFromDays(std::int64_t day, int& year, int& month, int& dayOfMonth);

// Whole milliseconds since day 0, rounded to the nearest millisecond.
// Values beyond +-kMsLimit give +-kMsLimit; infinities and NaN give 0.
std::int64_t DateTimeToMs(TDateTime value);
// Whole days and the fraction apart, so that the day number stays exact.
TDateTime MsToDateTime(std::int64_t ms);
// Splits whole milliseconds into the day number and the time of day
// (0 .. MSecsPerDay - 1).
void SplitMs(std::int64_t ms, std::int64_t& day, std::int64_t& timeMs);

// The local time of a Unix time (seconds since 1970, UTC) plus msec, as
// whole milliseconds since day 0; false when the time zone cannot place it.
// A leap second (second 60) stays inside its minute.
bool LocalMsOfUnix(std::int64_t unixSeconds, std::int64_t msec, std::int64_t& ms);

}  // namespace halvex
