/*
 * Converts between civil dates, day numbers, fractional day values and whole milliseconds, using
 * integer arithmetic for the calendar part. LocalMsOfUnix builds on DaysFromCivil, and
 * MsToDateTime on SplitMs.
 */
#include "platform/Calendar.h"

#include <time.h>

#include <cmath>

namespace halvex {

namespace {

constexpr std::int64_t kUnixEpochDay = 25569;  // 01.01.1970

// Rounds down for a positive divisor, where plain division cuts toward zero: -1 by 86400000 gives
// -1, not 0. Times before day 0 depend on this.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the end.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year from 0: 1 March gives 0, 1 April gives (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Days since 1970-01-01, shifted to day 0 = 30.12.1899.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468 + kUnixEpochDay;
}

void CivilFromDays(std::int64_t day, int& year, int& month, int& dayOfMonth) {
  const std::int64_t z = day - kUnixEpochDay + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(y + (m <= 2));
  month = static_cast<int>(m);
  dayOfMonth = static_cast<int>(d);
}

std::int64_t DateTimeToMs(TDateTime value) {
  if (!std::isfinite(value)) return 0;
  // Clamped before the multiplication, because llround has no defined result for a value outside
  // its range.
  constexpr double kDayLimit = static_cast<double>(kMsLimit / MSecsPerDay);
  if (value >= kDayLimit) return kMsLimit;
  if (value <= -kDayLimit) return -kMsLimit;
  return std::llround(value * static_cast<double>(MSecsPerDay));
}

TDateTime MsToDateTime(std::int64_t ms) {
  std::int64_t day = 0, timeMs = 0;
  SplitMs(ms, day, timeMs);
  return static_cast<double>(day) + static_cast<double>(timeMs) / static_cast<double>(MSecsPerDay);
}

void SplitMs(std::int64_t ms, std::int64_t& day, std::int64_t& timeMs) {
  day = FloorDiv(ms, MSecsPerDay);
  // The remainder is not negative: -1 ms becomes day -1 and 86399999 ms.
  timeMs = ms - day * MSecsPerDay;
}

bool LocalMsOfUnix(std::int64_t unixSeconds, std::int64_t msec, std::int64_t& ms) {
  const time_t secs = static_cast<time_t>(unixSeconds);
  tm lt{};
  if (localtime_r(&secs, &lt) == nullptr) return false;
  // tm_year counts from 1900 and tm_mon from 0.
  const std::int64_t day = DaysFromCivil(lt.tm_year + 1900LL, static_cast<unsigned>(lt.tm_mon + 1),
                                         static_cast<unsigned>(lt.tm_mday));
  const int sec = lt.tm_sec > 59 ? 59 : lt.tm_sec;
  ms = day * MSecsPerDay + ((lt.tm_hour * 60LL + lt.tm_min) * 60LL + sec) * 1000LL + msec;
  return true;
}

}  // namespace halvex
