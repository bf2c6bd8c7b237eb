// The ticket and barcode decoders, any count and any barcode text: a time
// comes out as a date-time of the calendar, 0 (no valid time) or -1 (a
// short barcode), never from an overflow; the same for the time between any two
// moments.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "common/DateTime.h"
#include "common/TicketTimes.h"

using namespace halvex;

namespace {

void CheckMoment(TDateTime t) { FUZZ_CHECK(std::isfinite(t)); }

// A date-time of the years 1 to 9999 (before 1900 it is negative).
bool InCalendar(TDateTime t) {
  int year = 0, month = 0, day = 0;
  DecodeDate(t, year, month, day);
  return IsValidDate(year, month, day);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The present: a day from 2000 to 2099 and a time of day.
  const TDateTime today = in.ConsumeIntegralInRange<int>(36526, 73050) + in.ConsumeProbability<double>();
  const auto count = in.ConsumeIntegral<std::int64_t>();
  const auto start = in.ConsumeIntegral<int>();
  const auto width = in.ConsumeIntegral<int>();
  const auto hhmm = in.ConsumeIntegralInRange<int>(-10000, 10000);
  const double a = in.ConsumeFloatingPoint<double>(), b = in.ConsumeFloatingPoint<double>();
  const std::string barcode = in.ConsumeRemainingBytesAsString();

  for (const TDateTime t : {TicketTimeToDateTime(count, today), DecodeTicketTime(count, today), SecondsToDateTime(count)}) {
    CheckMoment(t);
    FUZZ_CHECK(t == 0 || InCalendar(t));
  }

  for (bool layout : {false, true}) {
    const TDateTime t = BarcodeToDateTime(barcode, layout, today);
    CheckMoment(t);
    FUZZ_CHECK(t == 0 || t == -1 || InCalendar(t));
    if (barcode.size() < 10 || barcode.size() > 12) FUZZ_CHECK(t == 0);
  }
  std::string terminal;
  TDateTime dt = -5;
  if (DecodeTicketLayout(barcode, terminal, dt, today)) {
    CheckMoment(dt);
    FUZZ_CHECK(dt > 0 && dt < today + 32);  // this year or last
  } else {
    FUZZ_CHECK(dt == 0);
  }
  FUZZ_CHECK(terminal == barcode.substr(0, 4));

  (void)SubStrToInt(barcode, start, width, -1);
  const std::string stripped = StripLeadingZeros(barcode);
  FUZZ_CHECK(stripped.size() <= barcode.size());
  FUZZ_CHECK(barcode.empty() || !stripped.empty());
  (void)HhmmToMinutes(hhmm);
  FUZZ_CHECK(MilliSecondsBetween(a, b) >= 0);
  FUZZ_CHECK(MilliSecondsBetween(a, b) == MilliSecondsBetween(b, a));
  return 0;
}
