// The parts of the access decision that need no database: windows, day
// index, result texts, expiry days, memory-record times, trans row text.
#include <gtest/gtest.h>

#include <optional>

#include "access/CardDecision.h"
#include "access/ResultText.h"
#include "access/uCardCheck.h"
#include "common/DateTime.h"

namespace halvex {
namespace {

// Gives the time of day alone, as a fraction of a day: At(12, 0) is 0.5. The tests use it as a
// window bound as it stands, or add it to an EncodeDate value to get a full moment.
TDateTime At(int h, int n, int s = 0, int ms = 0) { return EncodeTime(h, n, s, ms); }
// A moment built the way a stored day count arrives: day plus fraction in one double.
TDateTime OnDay(int h, int n, int s = 0, int ms = 0) { return 46373.0 + EncodeTime(h, n, s, ms); }

// Both ends belong to the window, to the millisecond: 08:00-17:00 covers 17:00:00.000 but not
// 17:00:00.001. A start later than the end runs over midnight, so 22:00-06:00 covers 23:30 and
// 05:59 but not 12:00. The moment 46373.0 + 17.0 / 24.0 is there because adding a large day number
// costs the fraction its lowest bits, so comparing raw doubles could miss the equal end.
TEST(WindowCovers, BoundariesAcrossMidnightAndWholeDay) {
  struct Case {
    TDateTime start, end, moment;
    bool covered;
  } cases[] = {
      {At(8, 0), At(17, 0), OnDay(8, 0), true},
      {At(8, 0), At(17, 0), OnDay(17, 0), true},
      {At(8, 0), At(17, 0), OnDay(7, 59, 59, 999), false},
      {At(8, 0), At(17, 0), OnDay(17, 0, 0, 1), false},
      {At(8, 0), At(17, 0), 46373.0 + 17.0 / 24.0, true},  // no float drift at the end
      {At(22, 0), At(6, 0), OnDay(23, 30), true},
      {At(22, 0), At(6, 0), OnDay(6, 0), true},
      {At(22, 0), At(6, 0), OnDay(5, 59), true},
      {At(22, 0), At(6, 0), OnDay(22, 0), true},
      {At(22, 0), At(6, 0), OnDay(12, 0), false},
      {At(22, 0), At(6, 0), OnDay(21, 59, 59, 999), false},
      {At(10, 0), At(10, 0), OnDay(3, 0), true},  // equal times: the whole day
      {0, 0, OnDay(23, 59, 59, 999), true},
      // A timestamp column: only its time of day counts.
      {36525.0 + At(8, 0), 40000.0 + At(9, 0), OnDay(8, 30), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WindowCovers(c.start, c.end, c.moment), c.covered)
        << FormatDateTime("hh:nn:ss.zzz", c.start) << "-" << FormatDateTime("hh:nn:ss.zzz", c.end) << " at "
        << FormatDateTime("hh:nn:ss.zzz", c.moment);
}

// The flag turns the comparison round: with expiry the period is the time before start, without it
// the time after. The exact start lies outside in both cases.
TEST(InDebitPeriod, StartAsEndWithExpiryAsStartWithout) {
  const TDateTime start = OnDay(12, 0);
  // This date counts as a start that was never set. With expiry a plain comparison would call 2026
  // too late, yet the expected answer is true; without expiry it acts as any other old start.
  const TDateTime unset = EncodeDate(1999, 12, 31);
  struct Case {
    const char* name;
    TDateTime start, moment;
    bool debitExpiry, inPeriod;
  } cases[] = {
      {"expiry, before", start, OnDay(11, 59, 59, 999), true, true},
      {"expiry, at", start, start, true, false},
      {"expiry, after", start, OnDay(12, 0, 0, 1), true, false},
      {"expiry, never set", unset, OnDay(12, 0), true, true},
      {"no expiry, before", start, OnDay(11, 59, 59, 999), false, false},
      {"no expiry, at", start, start, false, false},
      {"no expiry, after", start, OnDay(12, 0, 0, 1), false, true},
      {"no expiry, old start", unset, OnDay(12, 0), false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(InDebitPeriod(c.start, c.moment, c.debitExpiry), c.inPeriod) << c.name;
}

// Weekdays run from 1 for Sunday to 7 for Saturday, and only holiday type 0 lets the weekday
// decide. Type 2 gives 9, while the other non-zero types tried, -1 included, give 8.
TEST(DayIndex, WeekdaysAndBothHolidayKinds) {
  const TDateTime thursday = EncodeDate(2026, 12, 17);
  struct Case {
    int holidayType;
    TDateTime date;
    int index;
  } cases[] = {
      {0, thursday, 5},
      {0, EncodeDate(2026, 12, 20), 1},  // Sunday
      {0, EncodeDate(2026, 12, 19), 7},  // Saturday
      {1, thursday, 8},
      {5, thursday, 8},
      {-1, thursday, 8},
      {2, thursday, 9},
  };
  for (const auto& c : cases) EXPECT_EQ(DayIndexOf(c.holidayType, c.date), c.index) << c.holidayType;
}

// A soft code is the hard code plus 8 and shares its text, so 4 and 12 both read "Passback Error".
// Only 4, 5 and 6 have a soft form here, which is why 7 and 15 fall through to the unknown text.
TEST(AccessResultText, HardAndSoftCodes) {
  struct Case {
    TAccessResult code;
    const char* text;
  } cases[] = {
      {0, "Accepted"},
      {1, "Not On File"},
      {2, "No Valid Access Found"},
      {3, "Expired, or not valid yet"},
      {4, "Passback Error"},
      {5, "Group Max. Exceeded"},
      {6, "Not in Path"},
      {12, "Passback Error"},
      {13, "Group Max. Exceeded"},
      {14, "Not in Path"},
      {7, "Unknown error!"},
      {15, "Unknown error!"},
      {999, "Unknown error!"},
      {-1, "Unknown error!"},
  };
  for (const auto& c : cases) EXPECT_EQ(AccessResultText(c.code), c.text) << c.code;
}

// The expected values count from midnight of the current day, not from 09:00: 18 December 00:00 is
// only 15 hours away and still gives 1. Truncation toward zero makes 16 December 15:00, which is
// -0.375 days from that midnight, a 0, and 15 December 15:00, at -1.375, a -1.
TEST(DaysToExpiry, WholeDaysTruncatedTowardZero) {
  const TDateTime now = EncodeDateTime(2026, 12, 17, 9, 0, 0, 0);
  struct Case {
    TDateTime expiry;
    long long days;
  } cases[] = {
      {EncodeDateTime(2026, 12, 27, 15, 0, 0, 0), 10},
      {EncodeDateTime(2026, 12, 17, 23, 0, 0, 0), 0},
      {EncodeDateTime(2026, 12, 16, 15, 0, 0, 0), 0},  // yesterday afternoon
      {EncodeDateTime(2026, 12, 15, 15, 0, 0, 0), -1},
      {EncodeDateTime(2026, 12, 18, 0, 0, 0, 0), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(DaysToExpiry(c.expiry, now), c.days) << FormatDateTime("yyyy-mm-dd hh:nn", c.expiry);
}

// The first ten characters are read as yymmddhhnn. A result more than 5 minutes ahead of now moves
// back one whole day, so 12:36 seen at 12:30 becomes yesterday's 12:36, while 12:35 stays. Hours
// are not limited to 23: hour 25 on the 17th is 01:00 on the 18th.
TEST(MemoryRecordTime, RecordTimeShiftAndNoRangeLimit) {
  const TDateTime d = EncodeDate(2026, 12, 17);
  struct Case {
    const char* record;
    TDateTime now;
    TDateTime expected;
  } cases[] = {
      {"2612171230", d + At(12, 40), d + At(12, 30)},
      {"26121712304711", d + At(12, 40), d + At(12, 30)},    // the number after character 10 is the caller's
      {"2612171230", d + At(0, 2), d - 1 + At(12, 30)},      // more than 5 minutes ahead: the day before
      {"2612171235", d + At(12, 30), d + At(12, 35)},        // exactly 5 minutes ahead stays
      {"2612171236", d + At(12, 30), d - 1 + At(12, 36)},
      {"2612172500", d + At(12, 30) + 2, d + 1 + At(1, 0)},  // 25 hours on the date
      {"2402291200", EncodeDate(2024, 2, 29) + At(0, 2), EncodeDate(2024, 2, 28) + At(12, 0)},
  };
  // Compared in milliseconds, because the two sides reach the same moment by different sums and
  // their doubles may differ in the last bits.
  for (const auto& c : cases)
    EXPECT_EQ(DateTimeToMs(MemoryRecordTime(c.record, c.now)), DateTimeToMs(c.expected)) << c.record;
}

// The date part is strict although the hour is not: month 13, month 00, 30 February, letters and
// an empty record all raise.
TEST(MemoryRecordTime, InvalidDateRaises) {
  for (const char* record : {"2613171230", "2600171230", "2602301230", "26xx171230", ""})
    EXPECT_THROW(MemoryRecordTime(record, EncodeDate(2026, 12, 17)), EConvertError) << record;
}

// Leading zeros do not count toward the fifteen digits, so a text of nineteen characters can pass
// while 1000000000000000 cannot. A double holds whole numbers of that size exactly. Blanks around
// the digits are dropped, but a tab is not.
TEST(CardNumberOfText, OnlyWholeNumbersOfAtMostFifteenDigits) {
  struct Case {
    const char* text;
    std::optional<double> number;
  };
  const Case cases[] = {
      {"4711", 4711},
      {"00123", 123},
      {"  4711  ", 4711},
      {"0", 0},
      {"999999999999999", 999999999999999.0},
      {"0000999999999999999", 999999999999999.0},
      {"1000000000000000", std::nullopt},
      {"1234567890123456", std::nullopt},
      {"1001.0000001", std::nullopt},
      {"1001.0", std::nullopt},
      {"1e3", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"47 11", std::nullopt},
      {"4711\t", std::nullopt},
      {"inf", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<TCardNumber> number = CardNumberOfText(c.text);
    // Comparing optionals keeps "no number" apart from the valid number 0.
    EXPECT_EQ(number ? std::optional<double>(number->Value()) : std::nullopt, c.number);
  }
}

// Unlike CardNumberOfText this accepts a minus sign and a fraction but no surrounding blank.
// Exponents and hexadecimal are refused along with text that would add SQL of its own.
TEST(IsPlainNumberText, OnlyDecimalNumbers) {
  struct Case {
    const char* text;
    bool plain;
  } cases[] = {
      {"4711", true}, {"-3", true}, {"4711.50", true}, {"0", true},
      {"", false}, {"-", false}, {".", false}, {"1e5", false}, {"0x1F", false},
      {"4711 OR 1=1", false}, {"1;DROP TABLE card", false}, {" 4711", false}, {"1.2.3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainNumberText(c.text), c.plain) << c.text;
}

TEST(TransInsertText, ColumnsInOrderAndEscapingByFamily) {
  TTransRow row;
  row.CardNo = TCardNumber(4711);
  row.DateTime = EncodeDateTime(2026, 12, 17, 9, 5, 3, 0);
  row.DeviceId = 10;
  row.ErrorCode = 12;
  row.ErrorDesc = "Passback Error";
  row.CardNoAgain = TCardNumber(4711);
  row.DeviceName = "Gate 'A'";
  row.FirstName = "O\\Brien";
  row.LastName = "";
  row.MemFlag = true;
  // Quotes are doubled for this driver kind and the backslash stays single. The flag is written as
  // 1, and an empty name is still sent as ''.
  EXPECT_EQ(TransInsertText(TDriverKind::dkUnknown, row),
            "INSERT INTO trans (card_no, dat_e, device_id, error_code, error_desc, cardno, device_name, "
            "first_name, last_name, mem_flag) Values (4711, {ts '2026-12-17 09:05:03'}, 10, 12, "
            "'Passback Error', 4711, 'Gate ''A''', 'O\\Brien', '', 1)");
  // MySQL reads a backslash in a string literal as an escape, so it has to be doubled there or it
  // would be lost from the stored name.
  EXPECT_NE(TransInsertText(TDriverKind::dkMySQL, row).find("'O\\\\Brien'"), std::string::npos);

  // The manual open's row leaves card_no and mem_flag out.
  row.CardNo.reset();
  // An unset optional drops its column and its value together, which keeps the two lists of the
  // INSERT aligned.
  row.MemFlag.reset();
  row.CardNoAgain = TCardNumber(9999999);
  EXPECT_EQ(TransInsertText(TDriverKind::dkUnknown, row),
            "INSERT INTO trans (dat_e, device_id, error_code, error_desc, cardno, device_name, first_name, "
            "last_name) Values ({ts '2026-12-17 09:05:03'}, 10, 12, 'Passback Error', 9999999, 'Gate ''A''', "
            "'O\\Brien', '')");
}

}  // namespace
}  // namespace halvex
