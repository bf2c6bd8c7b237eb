/*
 * Turns the time in a barcode into a date-time, from a count of seconds or from date and time
 * fields. BarcodeToDateTime picks the reading by length and flag; both kinds of count end in
 * PlusSeconds, which adds them to a start date. The overloads with a clock read it once and pass
 * that on as today.
 */
#include "common/TicketTimes.h"

#include "common/Convert.h"

namespace halvex {

namespace {

constexpr std::int64_t ShortTicketBase = 20'000'000;
constexpr std::int64_t SecondsPerDay = 86'400;

// More than the whole calendar spans (years 1 to 9999).
constexpr std::int64_t MaxCountSeconds = 400'000'000'000;

// start + seconds, or 0 (no valid time) when that lies outside the calendar.
TDateTime PlusSeconds(TDateTime start, std::int64_t seconds) {
  // Checked before the multiplication, so that seconds * 1000 stays far inside 64 bits.
  if (seconds > MaxCountSeconds || seconds < -MaxCountSeconds) return 0;
  const TDateTime t = MsToDateTime(DateTimeToMs(start) + seconds * 1000);
  int year = 0, month = 0, day = 0;
  DecodeDate(t, year, month, day);
  return IsValidDate(year, month, day) ? t : 0;
}

}  // namespace

TDateTime TicketTimeToDateTime(std::int64_t v, TDateTime today) {
  // Without this test the subtraction below could overflow for a count near the 64-bit minimum.
  if (v < -MaxCountSeconds || v > MaxCountSeconds) return 0;
  const std::int64_t seconds = v - ShortTicketBase;
  const int y = YearOf(today);
  // With today in 2025 the cycle began in 2024. With today in 2026 it began in 2026, but more than
  // 31,536,000 seconds (365 days) cannot be this year's, so the start goes back to 2024.
  int e = y % 2 == 0 ? y : y - 1;
  // In the first year of a cycle a count beyond that year's end belongs to
  // the cycle before.
  if (y % 2 == 0 && static_cast<std::int64_t>(DaysInYear(e)) * SecondsPerDay < seconds) e = y - 2;
  return PlusSeconds(EncodeDate(e, 1, 1), seconds);
}

TDateTime TicketTimeToDateTime(std::int64_t v, Clock& clock) { return TicketTimeToDateTime(v, clock.Now()); }

TDateTime DecodeTicketTime(std::int64_t v, TDateTime today) { return TicketTimeToDateTime(v, today); }

TDateTime DecodeTicketTime(std::int64_t v, Clock& clock) { return TicketTimeToDateTime(v, clock.Now()); }

TDateTime SecondsToDateTime(std::int64_t v) { return PlusSeconds(EncodeDate(1999, 12, 31), v); }

TDateTime BarcodeToDateTime(std::string_view s, bool useLayout, TDateTime today) {
  if (s.size() < 10 || s.size() > 12) return 0;
  if (s[0] == '1' && s.size() < 12) return -1;
  if (useLayout) {
    std::string terminal;
    TDateTime dt = 0;
    return DecodeTicketLayout(s, terminal, dt, today) ? dt : 0;
  }
  if (s[0] == '9') return 0;
  std::int64_t v = 0;
  // A garbled count must not book a ticket with a made-up time.
  if (!TryStrToInt64(s.substr(0, s.size() - 2), v)) return 0;
  // The last two characters are not part of the count: a text of 12 leaves 10 for it, a text of 10
  // leaves 8.
  return s.size() == 12 ? SecondsToDateTime(v) : TicketTimeToDateTime(v, today);
}

TDateTime BarcodeToDateTime(std::string_view s, bool useLayout, Clock& clock) {
  return BarcodeToDateTime(s, useLayout, clock.Now());
}

bool DecodeTicketLayout(std::string_view s, std::string& terminal, TDateTime& dt, TDateTime today) {
  static constexpr std::string_view Layout = "TTTTMMDDHHNN";
  std::string month, day, hour, minute;
  terminal.clear();
  dt = 0;
  // A text shorter than the layout leaves the later fields empty: 10 characters give no minute,
  // and the check below fails.
  for (std::size_t i = 0; i < s.size() && i < Layout.size(); ++i) {
    switch (Layout[i]) {
      case 'T': terminal.push_back(s[i]); break;
      case 'M': month.push_back(s[i]); break;
      case 'D': day.push_back(s[i]); break;
      case 'H': hour.push_back(s[i]); break;
      default: minute.push_back(s[i]); break;
    }
  }
  int year = 0, thisMonth = 0, thisDay = 0;
  DecodeDate(today, year, thisMonth, thisDay);
  // Just the month is compared: in March 2025 a ticket of month 12 becomes 2024, while a later day
  // of March stays in 2025.
  int m = 0;
  // A month that lies ahead is last year's.
  if (TryStrToInt(month, m) && m > thisMonth) --year;
  m = StrToIntDef(month, -1);
  const int d = StrToIntDef(day, -1);
  const int h = StrToIntDef(hour, -1);
  const int n = StrToIntDef(minute, -1);
  if (!IsValidTime(h, n, 0, 0) || !IsValidDate(year, m, d)) return false;
  dt = EncodeDate(year, m, d) + EncodeTime(h, n, 0, 0);
  return true;
}

bool DecodeTicketLayout(std::string_view s, std::string& terminal, TDateTime& dt, Clock& clock) {
  return DecodeTicketLayout(s, terminal, dt, clock.Now());
}

int SubStrToInt(std::string_view s, int start, int count, int def) {
  if (count <= 0) return StrToIntDef(s, def);
  return StrToIntDef(Trim(Copy(s, start, count)), def);
}

// The last character stays even when it is a zero; an empty text stays empty.
std::string StripLeadingZeros(std::string_view s) {
  std::size_t i = 0;
  while (i + 1 < s.size() && s[i] == '0') ++i;
  return std::string(s.substr(i));
}

// Minutes above 59 carry over: 1475 -> 14 * 60 + 75 = 915.
int HhmmToMinutes(int n) { return (n / 100) * 60 + n % 100; }

}  // namespace halvex
