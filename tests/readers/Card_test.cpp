/*
 * Checks a TCard in two ways: its settings and failure paths with port openers supplied by the
 * test, and the commands it puts on the line as a simulated reader receives them. Once Open
 * succeeds the card polls on a thread of its own, so results are waited for and not expected at
 * once. The clock text is checked by itself, with fixed moments and with a manual clock.
 */
#include "readers/Card.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "LoopFixture.h"
#include "common/DateTime.h"
#include "common/MessLog.h"

namespace halvex::test {
namespace {

TEST(CardSettings, RangesOfTheReaderProperties) {
  struct Case {
    const char* name;
    std::function<void(TCard&)> change;
    int first, last, readers;
  };
  // The count is last - first + 1 and may be zero or negative: the untouched 1 and 0 give 0, and
  // first reader 16 gives 0 - 16 + 1 = -15. Setting the count moves the last reader instead: 20
  // from 3 would end at 22, is held at 16 and reads back as 14.
  const std::vector<Case> cases = {
      {"defaults", [](TCard&) {}, 1, 0, 0},
      {"first reader 0 is ignored", [](TCard& c) { c.SetFirstReader(0); }, 1, 0, 0},
      {"first reader 17 is ignored", [](TCard& c) { c.SetFirstReader(17); }, 1, 0, 0},
      {"first reader 16", [](TCard& c) { c.SetFirstReader(16); }, 16, 0, -15},
      {"last reader 20 is ignored", [](TCard& c) { c.SetLastReader(20); }, 1, 0, 0},
      {"last reader -1 is taken", [](TCard& c) { c.SetLastReader(-1); }, 1, -1, -1},
      {"readers 20 from 3 stop at 16", [](TCard& c) { c.SetFirstReader(3); c.SetReaders(20); }, 3, 16, 14},
      {"readers 0 changes nothing", [](TCard& c) { c.SetLastReader(5); c.SetReaders(0); }, 1, 5, 5},
      {"readers 4 from 2", [](TCard& c) { c.SetFirstReader(2); c.SetReaders(4); }, 2, 5, 4},
  };
  EventLoop loop{SystemClock()};
  for (const auto& c : cases) {
    TCard card(loop);
    c.change(card);
    EXPECT_EQ(card.FirstReader(), c.first) << c.name;
    EXPECT_EQ(card.LastReader(), c.last) << c.name;
    EXPECT_EQ(card.Readers(), c.readers) << c.name;
  }
}

TEST(CardSettings, DefaultsAndNothingBeforeOpen) {
  EventLoop loop{SystemClock()};
  TCard card(loop);
  EXPECT_EQ(card.Port(), 1);
  EXPECT_EQ(card.Baud(), 9600);
  EXPECT_EQ(card.OffLineDly(), 40);
  EXPECT_EQ(card.RespDly(), 0);
  EXPECT_EQ(card.TurnAround(), 0);
  EXPECT_FALSE(card.Polling());
  card.SetGate(1, true);  // not polling: the gate state stays
  EXPECT_FALSE(card.GetGateUp(1));
  EXPECT_FALSE(card.GetGateUp(17));
  EXPECT_EQ(card.CardNo(), "");
}

TEST(CardSettings, OpenWithoutCounterOrInputHandlersStopsThosePolls) {
  EventLoop loop{SystemClock()};
  TCard card(loop);
  // Fails in place of a real port. The two polls without handlers are switched off even though the
  // open does not succeed, and the opener's text comes back through OpenError.
  card.SetPortOpener([](std::int16_t, int, std::string& error) {
    error = "no line";
    return std::unique_ptr<SerialPort>();
  });
  EXPECT_FALSE(card.Open());
  EXPECT_EQ(card.OpenError(), "no line");
  EXPECT_TRUE(card.NoCounters());
  EXPECT_TRUE(card.NoInputs());
  EXPECT_FALSE(card.Polling());
}

// A line that fails in a way nobody expected.
class BrokenLine : public SerialPort {
 public:
  int Read(std::uint8_t*, std::size_t) override { return 0; }
  int WaitReadable(int) override { throw std::runtime_error("line gone"); }
  // Reports the whole frame as sent, so that a caller goes on to WaitReadable, where the exception
  // comes from.
  int Write(const std::uint8_t*, std::size_t size) override { return static_cast<int>(size); }
  bool PurgeInput() override { return true; }
  void Close() override {}
  std::string ErrorText() const override { return ""; }
};

TEST(CardSettings, UnexpectedFailureEndsThePollingThreadWithOneLogLine) {
  const auto dir = std::filesystem::path(::testing::TempDir()) /
                   ("broken-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  {
    EventLoop loop{SystemClock()};
    TMessLog log((dir / "loop.log").string(), "", {.DeleteOld = true, .NoHeader = true}, SystemClock());
    TCard card(loop, &log);
    card.SetPort(4);
    card.SetLastReader(2);
    card.SetPortOpener([](std::int16_t, int, std::string&) { return std::make_unique<BrokenLine>(); });
    ASSERT_TRUE(card.Open());
    const std::string line = "Reader loop on port 4 stopped: line gone";
    std::string text;
    // The line is logged from the polling thread, so the file is read afresh after each
    // millisecond of sleep, for at most 20000 rounds.
    for (int i = 0; i < 20000 && text.find(line) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      log.Log("");
      std::ifstream in(dir / "loop.log");
      std::stringstream s;
      s << in.rdbuf();
      text = s.str();
    }
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // Searches on from one character past the first hit; finding nothing shows that the text read
    // holds the line once.
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);
    card.Close();  // the ended thread is joined, nothing restarts it
    EXPECT_FALSE(card.Polling());
  }
  std::filesystem::remove_all(dir);
}

TEST(ClockText, TwelveDigitsOfOneMoment) {
  struct Case {
    TDateTime moment;
    const char* text;
  };
  // Hours, minutes and seconds come first, then two digits each of year, month and day: 14:05:09
  // on 17 March 2026 gives 140509 and 260317. Milliseconds are dropped, not rounded up, as the
  // last moment of 2099 shows.
  const std::vector<Case> cases = {
      {EncodeDateTime(2026, 12, 17, 9, 5, 3, 0), "090503261217"},
      {EncodeDateTime(2026, 3, 17, 14, 5, 9, 0), "140509260317"},
      {EncodeDateTime(2000, 1, 1, 0, 0, 0, 0), "000000000101"},
      {EncodeDateTime(2099, 12, 31, 23, 59, 59, 999), "235959991231"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClockText(c.moment), c.text);
  ManualClock clock(EncodeDateTime(2026, 12, 17, 9, 5, 3, 0));
  EXPECT_EQ(ClockText(clock), "090503261217");
}

// The builders' commands as the reader receives them.
class Builders : public LoopFixture {};

TEST_F(Builders, CommandsOnTheLine) {
  const std::string long200(200, 'm');
  struct Case {
    const char* name;
    std::function<void(TCard&)> build;
    std::string data;  // "" when nothing may be sent
  };
  // Pulse times keep their last three digits, 1234 giving 234, and a negative one becomes 000.
  // Text is cut so that the command has 130 characters at most: 4 + 126 after G005, 1 + 129 after
  // B. An output is sent as the character 63 + number, so 1 is @ and 3 is B, while -40 would give
  // 23, below the blank, and sends nothing. Masks are added to 64, so 1 is A and 4 is D.
  const std::vector<Case> cases = {
      {"open, pulse 5", [](TCard& c) { c.GateOpenMsg(1, true, 5, "Thank you..."); }, "G005Thank you..."},
      {"open, pulse 1234", [](TCard& c) { c.GateOpenMsg(1, true, 1234, "Hi"); }, "G234Hi"},
      {"open, negative pulse", [](TCard& c) { c.GateOpenMsg(1, true, -7, "Hi"); }, "G000Hi"},
      {"show only", [](TCard& c) { c.GateOpenMsg(1, false, 5, "No access"); }, "BNo access"},
      {"open, 200 characters", [&](TCard& c) { c.GateOpenMsg(1, true, 5, long200); }, "G005" + long200.substr(0, 126)},
      {"show, 200 characters", [&](TCard& c) { c.GateOpenMsg(1, false, 5, long200); }, "B" + long200.substr(0, 129)},
      {"frame bytes in a message", [](TCard& c) { c.GateOpenMsg(1, false, 0, std::string("a\x03" "b\x01" "c\x06", 6)); }, "Ba b c "},
      {"gate up", [](TCard& c) { c.SetGate(1, true); }, "OGate up text"},
      {"gate down", [](TCard& c) { c.SetGate(1, false); }, "XIdle text"},
      {"pulse output 1 for 50", [](TCard& c) { c.PulseOutput(1, 1, 50); }, "P@50"},
      {"pulse output 3 for 5", [](TCard& c) { c.PulseOutput(1, 3, 5); }, "PB5"},
      {"pulse output below blank", [](TCard& c) { c.PulseOutput(1, -40, 5); }, ""},
      {"outputs on, mask 1", [](TCard& c) { c.SetOutputs(1, true, 1); }, "WA"},
      {"outputs off, mask 4", [](TCard& c) { c.SetOutputs(1, false, 4); }, "FD"},
      {"sign keeps its control bytes", [](TCard& c) { c.SendSign(1, std::string("FULL\x07", 5)); }, std::string("LFULL\x07", 6)},
      {"time and date", [](TCard& c) { c.SendTimeDate(1, "090503261217"); }, "M090503261217"},
      {"spitter acknowledgement", [](TCard& c) { c.SendSpitterAck(1, ""); }, "Y"},
      {"reader outside the polled range", [](TCard& c) { c.GateOpenMsg(2, true, 5, "x"); }, ""},
      {"reader outside the table", [](TCard& c) { c.SetGate(40, true); c.PulseOutput(-3, 1, 1); }, ""},
  };
  Sim.SetPresent(1);
  ASSERT_TRUE(Open(1, 1));
  Card->SetIdleMessage(1, "Idle text");
  Card->SetGateUpMessage(1, std::string("Gate up text", 12));
  int fence = 0;
  for (const auto& c : cases) {
    Sim.ClearFrames();
    c.build(*Card);
    // A numbered acknowledgement sent right after the command serves as a fence: once it shows up
    // on the line, what the case had to send has gone before it. The number keeps it apart from
    // earlier rounds and from the bare Y of the spitter case.
    const std::string marker = "Y" + std::to_string(++fence);
    Card->SendSpitterAck(1, marker.substr(1));
    ASSERT_TRUE(Sim.WaitFor([&](auto& f) {
      for (const auto& x : f)
        if (x.data == marker) return true;
      return false;
    })) << c.name;
    std::vector<std::string> sent;
    for (const auto& f : Sim.Frames()) {
      if (f.data == marker) break;
      // Polling puts its own frames between the commands. The whole data is compared, not the
      // first letter, so a command with text after such a letter would still be kept.
      if (f.data != "C" && f.data != "R" && f.data != "I") sent.push_back(f.data);
    }
    if (c.data.empty()) {
      EXPECT_TRUE(sent.empty()) << c.name << ": " << (sent.empty() ? "" : sent[0]);
    } else {
      EXPECT_EQ(sent, std::vector<std::string>{c.data}) << c.name;
    }
  }
}

TEST_F(Builders, MessagesLoseFrameBytes) {
  Sim.SetPresent(1);
  ASSERT_TRUE(Open(1, 1));
  // The bytes 02 and 04 each turn into a blank instead of vanishing, so the message keeps its six
  // characters after the X.
  Card->SetIdleMessage(1, std::string("\x02Idle\x04", 6));
  Card->SetGate(1, false);
  ASSERT_TRUE(Sim.WaitFor([](auto& f) { return CountLetter(f, 1, 'X') == 1; }));
  for (const auto& f : Sim.Frames())
    if (f.Letter() == 'X') { EXPECT_EQ(f.data, "X Idle "); }
}

}  // namespace
}  // namespace halvex::test
