// The poller's timing rules on a scripted line with a virtual clock: the
// test drives single transactions and steps, time moves only when the
// poller waits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "LoopFixture.h"
#include "common/MessLog.h"

#include "platform/EventLoop.h"
#include "readers/Card.h"
#include "readers/Framing.h"
#include "readers/Poll.h"
#include "support/ScriptedPort.h"

namespace halvex::test {
namespace {

void UnbindAll(TCard& c) {
  c.OnCounter = c.OnInput = c.OnDeposit = c.OnPrinter = c.OnDiscCode = c.OnBarCode = c.OnData = c.OnMemory =
      c.OnButtonUp = c.OnButtonDown = nullptr;
  c.OnInputOn = c.OnInputOff = nullptr;
  c.OnError = c.OnPowerUp = c.OnEscrowLever = c.OnCashBox = nullptr;
  c.OnErrorEx = c.OnCommStatus = nullptr;
}

class ScriptedLine : public ::testing::Test {
 protected:
  ScriptedLine() : Card(Loop, Clock, nullptr) {
    Card.SetFirstReader(1);
    Card.SetLastReader(2);
    Record(Card, Events);  // every event bound; nothing runs the main loop here
  }
  // The poller for the card's current settings, on a fresh scripted port.
  void Start() {
    Poll = Card.MakePoller();
    auto port = std::make_unique<ScriptedPort>(Clock);
    Port = port.get();
    Poll->AttachPort(std::move(port));
    Poll->CurReader = Card.FirstReader();
    T0 = Clock.TickMs();
  }
  std::int64_t Elapsed() { return Clock.TickMs() - T0; }

  JumpingClock Clock;
  EventLoop Loop{Clock};
  TCard Card;
  std::vector<Fired> Events;
  std::unique_ptr<TPoll> Poll;
  ScriptedPort* Port = nullptr;  // not owned: the poller owns it
  std::int64_t T0 = 0;
};

// Two limits are checked on both sides, each still met when the byte comes exactly on it. The
// first byte has 45 ms plus the response delay, counted from the write; each later byte has 40 ms
// from the one before.
TEST_F(ScriptedLine, ResponseDeadlines) {
  struct Case {
    const char* name;
    int turnAround, respDly;
    bool failWrite;
    std::string reply;
    std::int64_t first, gap;  // after the write (after the start for a failed write)
    bool ok;
    std::int64_t writeAt, endAt;  // from the start of the transaction
  };
  const std::string card = BuildResponseFrame("1C123");
  // RF modem: the write waits 100 ms for the turn-around, then 45 + 200 = 245 ms are allowed, so
  // the transaction ends at 345. The card frame has 8 bytes: the first at 10 ms and 7 gaps of 40
  // give 290. With gaps of 41 the wait ends at 10 + 40 = 50. After a failed write only the 40 ms
  // apply.
  const std::vector<Case> cases = {
      {"C poll: first byte at 45 ms", 0, 0, false, "\x06", 45, 0, true, 0, 45},
      {"C poll: first byte at 46 ms", 0, 0, false, "\x06", 46, 0, false, 0, 45},
      {"RF modem: first byte at 245 ms", 100, 200, false, "\x06", 245, 0, true, 100, 345},
      {"RF modem: first byte at 246 ms", 100, 200, false, "\x06", 246, 0, false, 100, 345},
      {"40 ms between bytes", 0, 0, false, card, 10, 40, true, 0, 10 + 7 * 40},
      {"41 ms between bytes", 0, 0, false, card, 10, 41, false, 0, 10 + 40},
      {"failed write: 40 ms alone", 0, 0, true, "\x06", 40, 0, true, -1, 40},
      {"failed write: 41 ms", 0, 0, true, "\x06", 41, 0, false, -1, 40},
  };
  for (const auto& c : cases) {
    Card.SetTurnAround(static_cast<std::int16_t>(c.turnAround));
    Card.SetRespDelay(c.respDly);
    Start();
    Port->FailWrites(c.failWrite);
    if (c.failWrite) {
      // Reply counts from a write, which does not take place here, so the bytes are put at a fixed
      // time.
      Port->Arrive(T0 + c.first, c.reply);
    } else {
      Port->Reply(c.reply, c.first, c.gap);
    }
    std::string response;
    EXPECT_EQ(Poll->Transact(1, 1, "C", response), c.ok) << c.name;
    EXPECT_EQ(Elapsed(), c.endAt) << c.name;
    // A failed write has no time to compare; the -1 in the table is not used.
    if (!c.failWrite) {
      ASSERT_EQ(Port->Writes().size(), 1u) << c.name;
      EXPECT_EQ(Port->Writes()[0].tick - T0, c.writeAt) << c.name;
    }
  }
}

// An error or hang-up does not end the transaction early. If it returned at once, a dead line
// would make the loop run without a pause; waiting the usual time keeps the pace of a silent
// reader.
TEST_F(ScriptedLine, DeadLineIsWaitedOutLikeASilentOne) {
  struct Case {
    const char* name;
    bool failReads, hangUp, failWrite;
    std::int64_t endAt;
  };
  const std::vector<Case> cases = {
      {"reads fail", true, false, false, 45},
      {"hung up", false, true, false, 45},
      {"reads and writes fail", true, false, true, 40},
  };
  for (const auto& c : cases) {
    Start();
    Port->FailReads(c.failReads);
    Port->HangUp(c.hangUp);
    Port->FailWrites(c.failWrite);
    std::string response;
    EXPECT_FALSE(Poll->Transact(1, 1, "C", response)) << c.name;
    EXPECT_EQ(Elapsed(), c.endAt) << c.name;
  }
}

// A line that reports a failure transaction after transaction is gone (a
// hang-up, an adapter pulled out): the poller gives it up so that the loop
// can open it again. A silent line, or one failure among answers, is not.
TEST_F(ScriptedLine, LineThatFailsEveryTimeIsGivenUp) {
  struct Case {
    const char* name;
    bool failReads, failWrites;
    int answeredAt;  // the step whose poll is answered; -1 none
    bool given;
  };
  const int limit = TPoll::kLineFailLimit;
  const std::vector<Case> cases = {
      {"writes fail", false, true, -1, true},
      {"reads fail", true, false, -1, true},
      {"silent", false, false, -1, false},
      {"an answer before the last failure", false, true, limit - 2, false},
  };
  for (const auto& c : cases) {
    Start();
    Port->FailReads(c.failReads);
    for (int i = 0; i < limit; ++i) {
      Port->FailWrites(c.failWrites && i != c.answeredAt);
      if (i == c.answeredAt) {
        Port->Reply("\x06", 1);
      } else {
        Port->Silence();
      }
      EXPECT_FALSE(Poll->LineFailed()) << c.name << ", step " << i;
      Poll->Step();
    }
    EXPECT_EQ(Poll->LineFailed(), c.given) << c.name;
  }
}

// Both gaps are below the 40 ms limit between bytes, so only the caps on length and total time can
// end these answers.
TEST_F(ScriptedLine, AnswerThatNeverEndsIsCutOff) {
  struct Case {
    const char* name;
    std::int64_t gap;
    std::size_t bytesRead;
    std::int64_t maxElapsed;
  };
  // At 30 ms a byte, the 67th arrives at 1 + 66 * 30 = 1981 ms, still inside 2 s, and the 68th at
  // 2011 ms. That one is read before the time is found to be over, hence 68 bytes and one gap of
  // allowance.
  const std::vector<Case> cases = {
      {"fast talker: 512 bytes", 1, 512, 600},
      {"slow talker: 2 s", 30, 68, 2000 + 30},
  };
  for (const auto& c : cases) {
    Start();
    Port->Reply("\x01" + std::string(1000, 'x'), 1, c.gap);
    std::string response;
    EXPECT_FALSE(Poll->Transact(1, 1, "C", response)) << c.name;
    EXPECT_EQ(Port->ReadBytes().size(), c.bytesRead) << c.name;
    EXPECT_LE(Elapsed(), c.maxElapsed) << c.name;
  }
}

// Purging before the pause would miss bytes that arrive at 50 ms of the 100. The late card data
// would then be taken as the answer to the new request.
TEST_F(ScriptedLine, LateBytesArePurgedRightBeforeTheWrite) {
  Card.SetTurnAround(100);
  Start();
  // An earlier answer arrives during the turn-around pause.
  Port->Arrive(T0 + 50, BuildResponseFrame("2C999"));
  Port->Reply("\x06", 5);
  std::string response;
  ASSERT_TRUE(Poll->Transact(1, 1, "C", response));
  // A lone 0x06 is handed back as "*", so the "2C999" waiting earlier had no part in the answer.
  EXPECT_EQ(response, "*");
  EXPECT_EQ(Port->PurgedBytes(), BuildResponseFrame("2C999"));
  ASSERT_EQ(Port->Purges().size(), 1u);
  // Equal ticks show that no wait lies between purge and write.
  EXPECT_EQ(Port->Purges()[0], Port->Writes()[0].tick);
}

// A write that sends fewer bytes than asked counts as failed although the port reported no error,
// and the result is posted for the main thread either way.
TEST_F(ScriptedLine, WriteResultIsPostedAndAShortWriteFails) {
  Start();
  Port->ShortWrites(true);
  Port->Reply("\x06", 1);
  EXPECT_FALSE(Poll->SendFrame(1, "C"));
  const auto pending = Poll->ProcessInfo().Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].kind, ekCommStatus);
  EXPECT_FALSE(pending[0].values.comstat);
}

// Only the kinds whose event the card bound go into the hand-over; the
// reader is acknowledged all the same.
TEST_F(ScriptedLine, PostsOnlyTheEventsItsCardBound) {
  struct Case {
    const char* name;
    std::function<void(TCard&)> unbind;
    std::string answer;       // to the first poll, of reader 2
    std::string pending;      // kinds posted, in order
    std::size_t commands;     // acknowledgements queued
  };
  const auto none = [](TCard&) {};
  const std::vector<Case> cases = {
      {"everything bound", none, "2C123", "16 13 12 6", 1},
      {"no write result, no first-answer status (as a loop binds them)",
       [](TCard& c) { c.OnCommStatus = nullptr; c.OnErrorEx = nullptr; }, "2C123", "13 6", 1},
      {"card answer without its event", [](TCard& c) { c.OnData = nullptr; }, "2C123", "16 13 12", 1},
      {"input board without inputs on", [](TCard& c) { c.OnInputOn = nullptr; }, "2LA1212", "16 13 12 8 8", 1},
      {"nothing bound", [](TCard& c) { UnbindAll(c); }, "2C123", "", 1},
  };
  for (const auto& c : cases) {
    Record(Card, Events);
    c.unbind(Card);
    Start();  // the poller takes the card's events as bound now
    Port->Reply(BuildResponseFrame(c.answer), 1);
    Poll->Step();
    std::string kinds;
    for (const auto& e : Poll->ProcessInfo().Pending()) kinds += (kinds.empty() ? "" : " ") + std::to_string(e.kind);
    EXPECT_EQ(kinds, c.pending) << c.name;
    EXPECT_EQ(Poll->PendingCommands(), c.commands) << c.name;
  }
}

// One step makes up to two transactions, a queued command and then a poll. The command for reader
// 9 is refused when it is queued, so it takes no place in the order.
TEST_F(ScriptedLine, StepSendsTheOldestCommandThenPollsTheNextReader) {
  Start();
  Poll->QueueCommand(2, 'B', "one");
  Poll->QueueCommand(1, 'B', "two");
  Poll->QueueCommand(9, 'B', "outside the range");
  EXPECT_EQ(Poll->PendingCommands(), 2u);
  // Two steps with a command and a poll each need four answers. Without them the commands would
  // not count as answered and would stay queued.
  for (int i = 0; i < 4; ++i) Port->Reply("\x06", 1);
  Poll->Step();
  Poll->Step();
  const auto& w = Port->Writes();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].bytes, BuildRequestFrame(2, "Bone", false));
  EXPECT_EQ(w[1].bytes, BuildRequestFrame(2, "C", false));
  EXPECT_EQ(w[2].bytes, BuildRequestFrame(1, "Btwo", false));
  EXPECT_EQ(w[3].bytes, BuildRequestFrame(1, "C", false));
  EXPECT_EQ(Poll->PendingCommands(), 0u);
}

TEST_F(ScriptedLine, CommandsAreNeverLostInABurst) {
  Start();
  for (int i = 0; i < 300; ++i) Poll->QueueCommand(1, 'L', std::to_string(i));
  EXPECT_EQ(Poll->PendingCommands(), 300u);
  // Each step takes one command off the queue, so it needs one answer for the command and one for
  // the poll.
  for (int i = 0; i < 300; ++i) {
    Port->Reply("\x06", 1);
    Port->Reply("\x06", 1);
    Poll->Step();
  }
  int next = 0;
  for (const auto& w : Port->Writes()) {
    // Byte 2 is the letter, after the start byte and the one-digit reader number; this skips the
    // polls in between.
    if (w.bytes[2] != 'L') continue;
    EXPECT_EQ(w.bytes, BuildRequestFrame(1, "L" + std::to_string(next), false));
    ++next;
  }
  // With the comparison in order above, 300 proves that none was lost, repeated or moved.
  EXPECT_EQ(next, 300);
}

TEST(CommandQueue, OverflowRefusesTheNewcomerAndSaysSoOnce) {
  const auto dir = std::filesystem::path(::testing::TempDir()) /
                   ("queue-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  JumpingClock clock;
  EventLoop loop(clock);
  {
    TMessLog log((dir / "loop.log").string(), "", {.DeleteOld = true, .NoHeader = true}, clock);
    TCard card(loop, clock, &log);
    card.SetLastReader(1);
    const auto poller = card.MakePoller();
    TPoll& poll = *poller;
    for (int i = 0; i < 1030; ++i) poll.QueueCommand(1, 'L', std::to_string(i));
    EXPECT_EQ(poll.PendingCommands(), TPoll::kCommandCap);
    log.Log("");
    std::ifstream in(dir / "loop.log");
    std::stringstream text;
    text << in.rdbuf();
    const std::string line = "Reader command queue full on port 1 - command L for reader 1 dropped";
    const std::string t = text.str();
    ASSERT_NE(t.find(line), std::string::npos) << t;
    EXPECT_EQ(t.find(line, t.find(line) + 1), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

// Any valid answer to a command just completes it. Handling it by type would post card data and
// queue a "B", which the two checks below would catch.
TEST_F(ScriptedLine, CommandAnswerIsNotHandledByType) {
  Start();
  Poll->QueueCommand(2, 'G', "005Hi");
  Port->Reply(BuildResponseFrame("2C123"), 1);  // card data to the command
  Port->Reply("\x06", 1);
  Poll->Step();
  EXPECT_EQ(Poll->PendingCommands(), 0u);  // answered, removed, nothing queued
  for (const auto& e : Poll->ProcessInfo().Pending()) EXPECT_NE(e.kind, ekData);
}

// Each poll answer replaces the last data, even one without data. The second step first sends the
// "B" queued by the card data and then polls, and that poll's bare 0x06 leaves an empty text.
TEST_F(ScriptedLine, LastDataFollowsThePollAnswers) {
  Start();
  Port->Reply(BuildResponseFrame("2C123"), 1);
  Poll->Step();
  EXPECT_EQ(Poll->GetLastData(), "123");
  Port->Reply("\x06", 1);  // the acknowledgement "B"
  Port->Reply("\x06", 1);  // the next poll
  Poll->Step();
  EXPECT_EQ(Poll->GetLastData(), "");
}

// A late answer to an earlier poll carries the address of the reader it
// belongs to: it is not the polled reader's answer. Readers that put no
// address in front are taken as they answer.
TEST_F(ScriptedLine, AnswerNamingAnotherReaderFailsTheTransaction) {
  struct Case {
    const char* name;
    std::string body;  // answering the poll of reader 2
    bool taken;
  };
  const std::vector<Case> cases = {
      {"its own address", "2C123", true},
      {"reader 1's address", "1C123", false},
      {"reader 16's address", "@C123", false},
      {"reader 10's address", ":C123", false},
      {"no address: 0", "0C123", true},
      {"no address: a letter", "AC123", true},
  };
  for (const auto& c : cases) {
    Start();
    Port->Reply(BuildResponseFrame(c.body), 1);
    Poll->Step();
    int data = 0;
    for (const auto& e : Poll->ProcessInfo().Pending()) {
      if (e.kind != ekData) continue;
      ++data;
      EXPECT_EQ(e.values.reader, 2) << c.name;
      EXPECT_EQ(e.values.value, "123") << c.name;
    }
    EXPECT_EQ(data, c.taken ? 1 : 0) << c.name;
    // Only an answer taken is acknowledged.
    EXPECT_EQ(Poll->PendingCommands(), c.taken ? 1u : 0u) << c.name;
    EXPECT_EQ(Poll->Online(2), c.taken) << c.name;  // a first poll that fails takes it off-line
  }
}

TEST_F(ScriptedLine, CommandAnswerNamingAnotherReaderKeepsTheCommand) {
  Start();
  Port->Reply("\x06", 1);
  Poll->Step();  // reader 2 on-line
  Poll->QueueCommand(2, 'G', "005Hi");
  Port->Reply(BuildResponseFrame("1C555"), 1);
  Port->Reply("\x06", 1);
  Poll->Step();
  EXPECT_EQ(Poll->PendingCommands(), 1u);  // still there, sent again at the next step
  Port->Reply("\x06", 1);
  Port->Reply("\x06", 1);
  Poll->Step();
  EXPECT_EQ(Poll->PendingCommands(), 0u);
  for (const auto& e : Poll->ProcessInfo().Pending()) EXPECT_NE(e.kind, ekData);
}

// With the last reader below the first, no reader is in range. Commands are therefore refused when
// queued, and a step has nothing to poll.
TEST_F(ScriptedLine, EmptyReaderRangeSendsNothing) {
  Card.SetLastReader(-1);
  Start();
  Poll->QueueCommand(1, 'B', "x");
  EXPECT_EQ(Poll->PendingCommands(), 0u);
  for (int i = 0; i < 5; ++i) Poll->Step();
  EXPECT_TRUE(Port->Writes().empty());
}

// Each step ends with the poll-delay pause, or with the idle pause when
// there was nothing to send or poll; a step that pauses for neither would
// spin a core, and would leave the virtual clock where it was.
TEST_F(ScriptedLine, StepsPauseForThePollDelayOrWhenIdle) {
  struct Case {
    const char* name;
    int lastReader;
    int pollDelay;
    std::int64_t stepMs;  // virtual time one step takes
  };
  // With readers, the answer takes 1 ms and the poll delay is added to it, so 25 gives 26 a step.
  // With none, a step lasts kIdlePauseMs unless a poll delay is set, which then takes its place
  // and is not added to it.
  const std::vector<Case> cases = {
      {"no delay: the answer's time only", 2, 0, 1},
      {"poll delay after the answer", 2, 25, 1 + 25},
      {"empty range: the idle pause", -1, 0, TPoll::kIdlePauseMs},
      {"empty range with a poll delay: that delay", -1, 25, 25},
  };
  for (const auto& c : cases) {
    Card.SetLastReader(static_cast<std::int16_t>(c.lastReader));
    Card.SetPollDelay(c.pollDelay);
    Start();
    std::vector<std::int64_t> ends;
    for (int i = 0; i < 5; ++i) {
      // Queued for the empty range too, where it stays unused because nothing is written.
      Port->Reply("\x06", 1);
      Poll->Step();
      ends.push_back(Elapsed());
    }
    // Checks the end of every step and not just the last, so a pause that is skipped once and made
    // up later would show.
    for (std::size_t i = 0; i < ends.size(); ++i)
      EXPECT_EQ(ends[i], c.stepMs * static_cast<std::int64_t>(i + 1)) << c.name << ", step " << i;
    EXPECT_EQ(Port->Writes().size(), c.lastReader < 0 ? 0u : 5u) << c.name;
  }
}

}  // namespace
}  // namespace halvex::test
