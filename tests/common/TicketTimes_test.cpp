#include "common/TicketTimes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace halvex {
namespace {

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return EncodeDateTime(y, mo, d, h, mi, s, 0); }

// Date-times compare in whole milliseconds; 0 and -1 stand as they are.
std::string Text(TDateTime t) {
  if (t == 0 || t == -1) return std::to_string(static_cast<int>(t));
  return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", t);
}

struct CountCase {
  TDateTime today;
  std::int64_t count;
  TDateTime expected;
};

TEST(TicketTime, ShortCountsFollowTheTwoYearCycle) {
  const CountCase cases[] = {
      // worked examples
      {At(2025, 6, 10), 56'750'600, At(2025, 3, 1, 8, 30)},
      {At(2026, 1, 5), 83'154'800, At(2025, 12, 31, 23)},
      {At(2026, 1, 5), 20'371'700, At(2026, 1, 5, 7, 15)},
      {At(2026, 3, 1), 51'579'200, At(2024, 12, 31, 12)},
      {At(2026, 2, 1), 25'997'600, At(2026, 3, 11, 10)},
      // a ticket of the second year of a cycle, read before and after the year end
      {At(2025, 12, 31, 23, 30), 83'154'800, At(2025, 12, 31, 23)},
      {At(2026, 1, 1, 0, 10), 83'154'800, At(2025, 12, 31, 23)},
      // the same for a cycle's first year, read in its second year
      {At(2026, 12, 31, 23, 30), 51'532'400, At(2026, 12, 31, 23)},
      {At(2027, 1, 1, 0, 10), 51'532'400, At(2026, 12, 31, 23)},
      // exactly the year's length stays in the cycle
      {At(2026, 3, 1), 20'000'000 + 365 * 86'400, At(2027, 1, 1)},
      {At(2024, 3, 1), 20'000'000 + 366 * 86'400, At(2025, 1, 1)},
      {At(2024, 3, 1), 20'000'000 + 366 * 86'400 + 1, At(2023, 1, 2, 0, 0, 1)},  // counted from 2022
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(TicketTimeToDateTime(c.count, c.today)), Text(c.expected)) << c.count << " on " << Text(c.today);
    EXPECT_EQ(Text(DecodeTicketTime(c.count, c.today)), Text(c.expected)) << c.count;
  }
}

TEST(TicketTime, LongCountsStartAtTheEndOf1999) {
  EXPECT_EQ(Text(SecondsToDateTime(803'399'400)), Text(At(2025, 6, 15, 14, 30)));
  EXPECT_EQ(Text(SecondsToDateTime(0)), Text(At(1999, 12, 31)));
  EXPECT_EQ(SecondsToDateTime(0), 36525.0);
}

struct BarcodeCase {
  const char* barcode;
  bool useLayout;
  TDateTime today;
  TDateTime expected;
};

TEST(TicketTime, CountsOutsideTheCalendarAreNoTime) {
  const TDateTime today = At(2026, 1, 5);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Seconds from 31.12.1999 to 31.12.9999 23:59:59 and to 1.1.0001.
  const std::int64_t lastLong = (DateTimeToMs(At(9999, 12, 31, 23, 59, 59)) - DateTimeToMs(At(1999, 12, 31))) / 1000;
  const std::int64_t firstLong = (DateTimeToMs(At(1, 1, 1)) - DateTimeToMs(At(1999, 12, 31))) / 1000;
  EXPECT_EQ(Text(SecondsToDateTime(lastLong)), "9999-12-31 23:59:59.000");
  EXPECT_EQ(Text(SecondsToDateTime(firstLong)), "0001-01-01 00:00:00.000");
  EXPECT_EQ(SecondsToDateTime(lastLong + 1), 0);
  EXPECT_EQ(SecondsToDateTime(firstLong - 1), 0);
  const std::int64_t outside[] = {kMax, kMin, kMax / 1000, kMin / 1000 - 1, 400'000'000'001, -400'000'000'001};
  for (const std::int64_t v : outside) {
    EXPECT_EQ(SecondsToDateTime(v), 0) << v;
    EXPECT_EQ(TicketTimeToDateTime(v, today), 0) << v;
    EXPECT_EQ(DecodeTicketTime(v, today), 0) << v;
  }
}

TEST(TicketTime, Barcodes) {
  const TDateTime june25 = At(2025, 6, 10), march26 = At(2026, 3, 10);
  const BarcodeCase cases[] = {
      {"5675060012", false, june25, At(2025, 3, 1, 8, 30)},
      {"05675060012", false, june25, At(2025, 3, 1, 8, 30)},
      {"080339940007", false, june25, At(2025, 6, 15, 14, 30)},
      {"180339940007", false, june25, SecondsToDateTime(1'803'399'400)},  // long ones may begin with 1
      {"1675060012", false, june25, -1},
      {"16750600123", false, june25, -1},
      {"1675060012", true, june25, -1},
      {"9675060012", false, june25, 0},
      {"567506001", false, june25, 0},
      {"5675060012345", false, june25, 0},
      {"", false, june25, 0},
      // a count that is no whole number is no time
      {"56A5060012", false, june25, 0},
      {"0803399A0007", false, june25, 0},
      {"5675 60012", false, june25, 0},
      // the old layout TTTTMMDDHHNN
      {"A12312171435", true, march26, At(2025, 12, 17, 14, 35)},
      {"A1231217143", true, march26, At(2025, 12, 17, 14, 3)},
      {"A123121714", true, march26, 0},
      {"A12302301435", true, march26, 0},
      {"A12303101435", true, march26, At(2026, 3, 10, 14, 35)},
      {"A12312171435", true, At(2026, 12, 20), At(2026, 12, 17, 14, 35)},
      {"912312171435", true, march26, At(2025, 12, 17, 14, 35)},
      {"A12312172460", true, march26, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(BarcodeToDateTime(c.barcode, c.useLayout, c.today)), Text(c.expected)) << c.barcode;
  }
}

TEST(TicketTime, ClockOverloadsReadToday) {
  ManualClock clock(At(2025, 6, 10, 12));
  EXPECT_EQ(Text(BarcodeToDateTime("5675060012", false, clock)), Text(At(2025, 3, 1, 8, 30)));
  EXPECT_EQ(Text(TicketTimeToDateTime(56'750'600, clock)), Text(At(2025, 3, 1, 8, 30)));
  std::string terminal;
  TDateTime dt = 1;
  EXPECT_FALSE(DecodeTicketLayout("XY", terminal, dt, clock));
  EXPECT_EQ(terminal, "XY");
  EXPECT_EQ(dt, 0);
  EXPECT_TRUE(DecodeTicketLayout("T0010611015", terminal, dt, clock));
  EXPECT_EQ(terminal, "T001");
  EXPECT_EQ(Text(dt), Text(At(2025, 6, 11, 1, 5)));
}

TEST(FieldConversions, SubStrToInt) {
  struct Case {
    const char* s;
    int start, count, def, expected;
  };
  const Case cases[] = {
      {" 42 x", 1, 3, 0, 42}, {"12X", 1, 3, -1, -1}, {"0815", 3, 2, 0, 15}, {"0815", 1, 4, 0, 815},
      {"12", 5, 2, 7, 7},     {" 12", 1, 0, 7, 12},   {"12 ", 1, -1, 7, 7},  {"x1A", 1, 3, 0, 26},
      {"-5", 1, 2, 0, -5},    {"", 1, 2, 3, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(SubStrToInt(c.s, c.start, c.count, c.def), c.expected) << c.s;
}

TEST(FieldConversions, StripLeadingZerosAndMinutes) {
  EXPECT_EQ(StripLeadingZeros("000120"), "120");
  EXPECT_EQ(StripLeadingZeros("0000"), "0");
  EXPECT_EQ(StripLeadingZeros(""), "");
  EXPECT_EQ(StripLeadingZeros("0A"), "A");
  EXPECT_EQ(HhmmToMinutes(1430), 870);
  EXPECT_EQ(HhmmToMinutes(75), 75);
  EXPECT_EQ(HhmmToMinutes(2400), 1440);
  EXPECT_EQ(HhmmToMinutes(-130), -90);
}

}  // namespace
}  // namespace halvex
