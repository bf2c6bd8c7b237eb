// The simulator's readable frames and the tickets it issues, in-process.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>

#include "common/DateTime.h"
#include "common/TicketTimes.h"
#include "readersim/SimConsole.h"

namespace halvex::test {
namespace {

using sim::SimConsole;
using sim::SimFrame;

// The first character of the data is the frame type and is set off by a blank. Output numbers
// travel with 63 added, so 2 is sent as 65, and masks with 0x40 added: 0x45 reads as 05 and 0xC0
// as 80. The last literal is split because \x takes in all hex digits that follow, and "\x1450"
// would be one character.
TEST(SimConsole, RequestFramesReadAsTheirFields) {
  struct Case {
    const char* name;
    std::string data;
    std::string text;
  } cases[] = {
      {"open with pulse and message", "G005Welcome Ann", "G 005 Welcome Ann"},
      {"open without message", "G010", "G 010"},
      {"card acknowledgement", "B", "B"},
      {"refusal text", "BCard expired", "B Card expired"},
      {"output pulse: output 2 for 50", std::string("P") + static_cast<char>(2 + 63) + "50", "P 2 50"},
      {"outputs on, mask 5", std::string("W") + static_cast<char>(0x45), "W 05"},
      {"outputs off, mask 0x80 (wrapped)", std::string("F") + static_cast<char>(0xC0), "F 80"},
      {"clock reader gate up", "o123456261219Please drive on", "o 123456261219 Please drive on"},
      {"clock text", "M123456261219", "M 123456261219"},
      {"control bytes escaped", std::string("L\x14" "50\x0d", 5), "L \\x1450\\x0D"},
  };
  for (const auto& c : cases) {
    SimFrame f;
    f.data = c.data;
    EXPECT_EQ(SimConsole::RequestText(f), c.text) << c.name;
  }
}

// A ticket the simulator issues is read back by the service's own decoder
// at the moment it was issued.
TEST(SimConsole, IssuedTicketsCarryTheirIssueTime) {
  // tm_year counts from 1900 and tm_mon from 0, so 11 is December. With tm_isdst at -1, mktime
  // finds out itself whether summer time applies to this local time.
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 19;
  tm.tm_hour = 7;
  tm.tm_min = 31;
  tm.tm_sec = 40;
  tm.tm_isdst = -1;
  const auto when = static_cast<std::int64_t>(std::mktime(&tm));
  const std::string record = SimConsole::TicketRecord(when, 3, 42, 0);
  ASSERT_EQ(record.size(), 17u);
  // Reader 3 fills characters 9 and 10, and number 42 the six from 11 on. The ten characters given
  // to the decoder below start at 1, so they include the reader's two.
  EXPECT_EQ(record.substr(9, 2), "03");
  EXPECT_EQ(record.substr(11), "000042");
  // The decoder gets a moment 8 minutes 20 seconds after the issue as its reference.
  const TDateTime today = EncodeDateTime(2026, 12, 19, 7, 40, 0, 0);
  const TDateTime issued = BarcodeToDateTime(record.substr(1, 10), false, today);
  EXPECT_EQ(DateTimeToMs(issued), DateTimeToMs(EncodeDateTime(2026, 12, 19, 7, 31, 40, 0)));
}

TEST(SimConsole, CommandsCheckTheirArguments) {
  sim::ReaderSimulator simulator;
  std::ostringstream out;
  SimConsole console(simulator, out);
  // The numbers 0 and 17 for a reader, 6 for a counter and 9 for an input are refused, as are
  // unknown words. The same console then has to accept the valid commands below, so an error must
  // not stop it.
  for (const char* bad : {"card 0 1", "card 17 1", "counter 1 6", "input 1 9 on", "fault 1 sparks",
                          "barcode 1 last", "input 1 1 on", "frobnicate"}) {
    EXPECT_EQ(console.Execute(bad), SimConsole::Result::Error) << bad;
  }
  // The command adds to the counter and does not set it: 15 and then 3 make 18, which is 2 after
  // the wrap at 16. It shows as the second digit because counter 2 was moved.
  EXPECT_EQ(console.Execute("counter 4 2 15"), SimConsole::Result::Ok);
  EXPECT_EQ(console.Execute("counter 4 2 3"), SimConsole::Result::Ok);
  EXPECT_EQ(simulator.Counters(4).value_or(""), "02000");  // 15 + 3 wraps to 2
  EXPECT_EQ(console.Execute("# a comment"), SimConsole::Result::Ok);
  // The code is kept in the console: Execute reports just Quit, and ExitCode gives the 4.
  EXPECT_EQ(console.Execute("quit 4"), SimConsole::Result::Quit);
  EXPECT_EQ(console.ExitCode(), 4);
}

}  // namespace
}  // namespace halvex::test
