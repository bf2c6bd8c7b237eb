/*
 * Checks that LogEvent leaves the object as it was: the ODBC pointer, loop id and Context keep
 * their values through named codes, a negative code and an empty text.
 */
#include "common/uEventLog.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(EventLog, LogEventChangesNothing) {
  TEventLog log(nullptr, 7);
  EXPECT_EQ(log.Context, -1);
  // Moved off its initial -1, so a reset to that value would show.
  log.Context = 3;
  struct Case {
    const char* text;
    int code, arg;
  };
  const Case cases[] = {{"Door Ajar Alarm", ecDoorAjarAlarm, -1},
                        {"Door Ajar Acknowledged", ecDoorAjarAcknowledged, -1},
                        {"Fire Alarm", ecFireAlarm, -1},
                        {"PTR", ecPrinter, 16},
                        {"", -5, 0}};
  for (const auto& c : cases) log.LogEvent(c.text, c.code, c.arg);
  EXPECT_EQ(log.ODBC(), nullptr);
  EXPECT_EQ(log.LoopId(), 7);
  EXPECT_EQ(log.Context, 3);
}

}  // namespace
}  // namespace halvex
