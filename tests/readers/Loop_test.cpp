// The reader loop on a real line: a pseudo-terminal with the simulator at
// its far end, the test thread as the main thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "LoopFixture.h"
#include "platform/ProgramPath.h"
#include "platform/RegistryFile.h"
#include "readers/Poll.h"

namespace halvex::test {
namespace {

using Strings = std::vector<std::string>;

// A frame counts as a poll only when its data is exactly the one letter, so commands with text and
// acknowledgements such as "B" are left out. Frames 4:"C", 4:"B", 5:"R" give {4, 5}.
std::vector<int> PolledReaders(const std::vector<SimFrame>& frames) {
  std::vector<int> out;
  for (const auto& f : frames)
    if (f.data == "C" || f.data == "R" || f.data == "I") out.push_back(f.reader);
  return out;
}

class ReaderLoop : public LoopFixture {};

// The loop moves on to the next reader before it polls, so with the range 3 to 5 the first poll
// goes to 4, and after 5 it wraps round to 3.
TEST_F(ReaderLoop, PollsInTurnStartingAfterFirstReader) {
  Sim.SetPresent(3, 5, true);
  ASSERT_TRUE(Open(3, 5));
  ASSERT_TRUE(Sim.WaitFor([](auto& f) { return PolledReaders(f).size() >= 7; }));
  auto order = PolledReaders(Sim.Frames());
  // The reader thread keeps polling while the frames are copied, so there may be more than seven;
  // the surplus is cut off before the comparison.
  order.resize(7);
  EXPECT_EQ(order, (std::vector<int>{4, 5, 3, 4, 5, 3, 4}));
  for (const auto& f : Sim.Frames()) {
    EXPECT_TRUE(f.checkOk);
    EXPECT_FALSE(f.payOnFoot);
  }
}

// The card gets no port opener here, so Open has to find the device from port number 6 through the
// registry file. The number in the file and the one given to SetPort must therefore agree.
TEST_F(ReaderLoop, OpensItsPortByNumberThroughTheRegistryBesideTheProgram) {
  const auto dir = std::filesystem::path(::testing::TempDir()) /
                   ("program-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  // This has to come before DefaultPath is called below, because the file must land beside the
  // overridden program path.
  OverrideProgramPath((dir / "HalvexServer").string());
  {
    // The inner block closes the stream, so the whole file is on disk before Open reads it.
    std::ofstream reg(RegistryFile::DefaultPath(), std::ios::binary);
    reg << "REGEDIT4\r\n\r\n" << Sim.SerialCommSection(6);
  }
  Sim.SetPresent(1);
  TCard card(Loop);
  Record(card, Events);
  card.SetPort(6);
  card.SetLastReader(1);
  const bool opened = card.Open();
  // Replaced before the ASSERT: a failing ASSERT leaves the test at once, and the temporary path
  // would stay in force for the tests that follow.
  OverrideProgramPath("");
  ASSERT_TRUE(opened) << card.OpenError();
  EXPECT_TRUE(WaitFrames(1, 2));
  card.Close();
  std::filesystem::remove_all(dir);
}

TEST_F(ReaderLoop, PollLettersCountCounterAndInputPolls) {
  struct Case {
    bool counters, inputs;
    std::string letters;  // of a reader's first polls
  };
  const std::string c10(10, 'C');
  const std::string c20(20, 'C');
  const std::vector<Case> cases = {
      {true, true, c10 + "R" + c10 + "R" + "I"},
      {false, true, c20 + "I" + c20 + "I"},
      {true, false, c10 + "R" + c10 + "R" + c10 + "R"},
      {false, false, std::string(30, 'C')},
  };
  Sim.SetPresent(1);
  for (const auto& c : cases) {
    // The previous card is closed by now, so after this the record holds only polls of the card
    // about to open.
    Sim.ClearFrames();
    auto card = MakeCard(1, 1, c.counters, c.inputs);
    ASSERT_TRUE(card->Open());
    const std::size_t n = c.letters.size();
    ASSERT_TRUE(Sim.WaitFor([n](auto& f) { return PollLetters(f, 1).size() >= n; }));
    card->Close();
    // Polling ran on until Close, so only the first n letters are compared.
    EXPECT_EQ(PollLetters(Sim.Frames(), 1).substr(0, n), c.letters)
        << "counters " << c.counters << " inputs " << c.inputs;
  }
}

TEST_F(ReaderLoop, PayOnFootLoopsStartEveryFrameWith05) {
  Sim.SetPresent(1);
  Card = MakeCard(1, 1);
  // Set before Open, so that the first frame already has to carry the other start byte.
  Card->SetPayOnFoot(true);
  ASSERT_TRUE(Card->Open());
  ASSERT_TRUE(WaitFrames(1, 3));
  for (const auto& f : Sim.Frames()) EXPECT_TRUE(f.payOnFoot && f.checkOk);
}

// Follows one reader through first answer, off-line and recovery. Trail entries read
// kind:reader:value, where 13 is ekPowerUp, 12 ekErrorEx and 11 ekError. An answer that brings the
// reader on-line posts 13 and then 12, with T for the first answer since opening and F for a
// recovery.
TEST_F(ReaderLoop, LinkStateEventsInOrder) {
  Sim.SetPresent(1);
  ASSERT_TRUE(Open(1, 1));
  // First answer.
  ASSERT_TRUE(PumpUntil([&] { return Count(ekErrorEx) == 1; }));
  // Three failures and a success: nothing.
  Sim.QueueFault(1, SimFault::Silent, 3);
  // Five frames use up the three silent answers and let a good one end the run, so the four faults
  // queued next are counted from zero.
  ASSERT_TRUE(WaitFrames(1, 5));
  // The fourth failure in a row: off-line.
  Sim.QueueFault(1, SimFault::Silent, 4);
  ASSERT_TRUE(PumpUntil([&] { return Count(ekError) == 1; }));
  // Recovery.
  ASSERT_TRUE(PumpUntil([&] { return Count(ekErrorEx) == 2; }));
  // A power-up answer from a reader that was off-line.
  Sim.QueueFault(1, SimFault::Silent, 4);
  Sim.QueueReport(1, 'P', "");
  // Four in all: one from the first answer, one from each of the two recoveries, and one for the
  // 'P' answer itself. That is why the trail ends with a second "13:1" after the recovery pair.
  ASSERT_TRUE(PumpUntil([&] { return Count(ekPowerUp) == 4; }));
  EXPECT_EQ(Trail(), (Strings{"13:1", "12:1:T", "11:1", "13:1", "12:1:F", "11:1", "13:1", "12:1:F", "13:1"}));
  // ... and its gate state goes out again ("X" with the idle message).
  ASSERT_TRUE(Sim.WaitFor([](auto& f) { return CountLetter(f, 1, 'X') == 1; }));
}

// The limit of four failures in a row holds for a reader that has answered before. One that has
// not answered since opening is reported off-line on its first failure.
TEST_F(ReaderLoop, FirstTransactionFailingPostsOffLine) {
  Sim.SetPresent(1);  // reader 2 stays silent
  ASSERT_TRUE(Open(1, 2));
  ASSERT_TRUE(PumpUntil([&] { return Count(ekError, 2) == 1 && Count(ekErrorEx, 1) == 1; }));
  // Further failed polls, followed by serving the loop, give a second report the chance to show
  // up.
  ASSERT_TRUE(WaitFrames(2, 6));
  Loop.RunPending();
  EXPECT_EQ(Trail(2), Strings{"11:2"});  // polled on, reported once
}

TEST_F(ReaderLoop, AcknowledgementGoesOutBeforeTheNextPoll) {
  Sim.SetPresent(1, 2, true);
  ASSERT_TRUE(Open(1, 2));
  Sim.QueueReport(1, 'C', "123");
  // The event needs the main thread, but the acknowledgement comes from the reader thread; the
  // test checks both for the same answer.
  ASSERT_TRUE(PumpUntil([&] { return Count(ekData) == 1; }));
  EXPECT_EQ(Trail(1).back(), "6:1:123");
  const auto frames = Sim.Frames();
  std::size_t b = 0;
  while (b < frames.size() && !(frames[b].reader == 1 && frames[b].Letter() == 'B')) ++b;
  ASSERT_LT(b, frames.size());
  EXPECT_EQ(frames[b].data, "B");  // no text
  ASSERT_GT(b, 0u);
  EXPECT_EQ(frames[b - 1].reader, 1);  // right after the poll it answers
  EXPECT_EQ(frames[b - 1].data.size(), 1u);
  EXPECT_EQ(CountLetter(frames, 1, 'B'), 1);
}

// A command to an off-line reader is sent once and given up, so that an absent reader does not
// hold up the others. For an on-line reader it stays queued until it is answered.
TEST_F(ReaderLoop, CommandIsRetriedUntilAnsweredButTriedOnceWhenOffLine) {
  Sim.SetPresent(1);  // reader 2 absent
  ASSERT_TRUE(Open(1, 2));
  ASSERT_TRUE(PumpUntil([&] { return Count(ekError, 2) == 1 && Count(ekErrorEx, 1) == 1; }));

  Card->GateOpenMsg(2, true, 5, "Thank you...");
  ASSERT_TRUE(Sim.WaitFor([](auto& f) { return CountLetter(f, 2, 'G') == 1; }));
  // Three more frames to reader 2 leave room for a retry to appear before the count is checked
  // again.
  ASSERT_TRUE(WaitFrames(2, 3));
  EXPECT_EQ(CountLetter(Sim.Frames(), 2, 'G'), 1);

  // The fault applies to 'G' frames only, so the reader stays on-line. Two go unanswered and the
  // third is answered, which makes three.
  Sim.QueueFault(1, SimFault::Silent, 2, 'G');  // polls still answered
  Card->GateOpenMsg(1, true, 5, "Thank you...");
  ASSERT_TRUE(Sim.WaitFor([](auto& f) { return CountLetter(f, 1, 'G') == 3; }));
  ASSERT_TRUE(WaitFrames(1, 3));
  EXPECT_EQ(CountLetter(Sim.Frames(), 1, 'G'), 3);
}

// Each case sends a damaged card report and then an intact one. Reports leave the simulator in
// order, so once the intact one has arrived the damaged one has been either taken or dropped.
TEST_F(ReaderLoop, NoiseAndSpoiltAnswers) {
  struct Case {
    SimFault fault;
    bool taken;  // does the card data still arrive?
  };
  const std::vector<std::pair<const char*, Case>> cases = {
      {"noise before the frame", {SimFault::Noise, true}},
      {"0x01 inside the body", {SimFault::StartInBody, true}},
      {"wrong check byte", {SimFault::WrongCheck, false}},
      {"missing check byte", {SimFault::MissingCheck, false}},
      {"0x06 inside the body", {SimFault::AckInBody, false}},
      {"no end of body", {SimFault::NoEnd, false}},
  };
  Sim.SetPresent(1);
  ASSERT_TRUE(Open(1, 1));
  int n = 0;
  for (const auto& [name, c] : cases) {
    // The case number makes the texts unique ("770" and "880", then "771" and "881"). Events is
    // not cleared between cases, and equal texts would be counted again.
    const std::string spoilt = "77" + std::to_string(n), clean = "88" + std::to_string(n);
    ++n;
    Sim.QueueReport(1, 'C', spoilt, c.fault);
    Sim.QueueReport(1, 'C', clean);
    ASSERT_TRUE(PumpUntil([&] { return LastTrail() == "6:1:" + clean; })) << name;
    int spoiltSeen = 0;
    for (const auto& e : Events) spoiltSeen += e.value == spoilt ? 1 : 0;
    EXPECT_EQ(spoiltSeen, c.taken ? 1 : 0) << name;
  }
  EXPECT_EQ(Count(ekError), 0);  // single failures never take the reader off-line
}

TEST_F(ReaderLoop, LateAnswerIsPurgedBeforeTheNextWrite) {
  // The late answer of reader 1 lands during the turn-around pause before
  // the poll of reader 2, with room on both sides for a crowded machine:
  // about 100 ms after the answer time ran out, 200 ms before the purge.
  Sim.SetPresent(1, 2, true);
  Sim.SetLateMs(150);
  Card = MakeCard(1, 2);
  // The pause comes before each write. With the 45 ms answer time, the purge falls about 345 ms
  // after the write to reader 1, well past the late answer at 150 ms.
  Card->SetTurnAround(300);
  ASSERT_TRUE(Card->Open());
  // Both readers must be on-line first, so that the rounds below start from normal polling.
  ASSERT_TRUE(PumpUntil([&] { return Count(ekErrorEx) == 2; }));
  for (int i = 0; i < 3; ++i) {
    Sim.QueueReport(1, 'C', "555", SimFault::Late);
    ASSERT_TRUE(WaitFrames(2, 2));
  }
  ASSERT_TRUE(WaitFrames(1, 2));
  Loop.RunPending();
  // Waits until the hand-over is empty: card data still pending there would not be in Events, and
  // the zero below would prove nothing.
  ASSERT_TRUE(PumpUntil([&] { return Card->Poller()->ProcessInfo().PendingCount() == 0; }));
  EXPECT_EQ(Count(ekData), 0);
}

// A card answer 90 ms late, with no pause to purge it in: it arrives while
// the loop waits for the next reader, carrying reader 1's address. It is
// not taken as that reader's answer, nor is any later one shifted.
TEST_F(ReaderLoop, LateAnswerIsNotTakenForTheNextReaders) {
  Sim.SetPresent(1, 3, true);
  Sim.SetLateMs(90);
  ASSERT_TRUE(Open(1, 3));
  ASSERT_TRUE(PumpUntil([&] { return Count(ekErrorEx) == 3; }));
  for (int i = 0; i < 3; ++i) {
    Sim.QueueReport(1, 'C', "1001", SimFault::Late);
    ASSERT_TRUE(WaitFrames(1, 3));
  }
  Sim.QueueReport(2, 'C', "2002");
  Sim.QueueReport(3, 'C', "3003");
  ASSERT_TRUE(PumpUntil([&] { return Count(ekData, 2) + Count(ekData, 3) >= 2; }));
  ASSERT_TRUE(PumpUntil([&] { return Card->Poller()->ProcessInfo().PendingCount() == 0; }));
  for (const auto& e : Events) {
    if (e.kind != ekData) continue;
    EXPECT_EQ(e.value, e.reader == 2 ? "2002" : e.reader == 3 ? "3003" : "?") << e.reader;
  }
}

struct TypeCase {
  const char* name;
  char type;
  std::string payload;
  // Several entries would have to arrive in this order; the fence event is removed before the
  // comparison.
  Strings events;    // as Trail() shows them
  std::string ack;   // frame data queued back to the reader, "" for none
};

TEST_F(ReaderLoop, EveryAnswerTypeReachesItsEvent) {
  const std::vector<TypeCase> cases = {
      {"barcode", '#', "BC1", {"5:1:BC1"}, "A"},
      {"card data", 'C', "123", {"6:1:123"}, "B"},
      {"disc code", 'D', "d9", {"3:1:d9"}, "D"},
      {"escrow lever", 'E', "x", {"14:1"}, "E"},
      {"input poll", 'I', "0101", {"2:1:0101"}, ""},
      {"printer", 'J', "P1", {"17:1:P1"}, "J"},
      {"button up", 'K', "71", {"9:1:7"}, "K7"},
      {"button down", 'K', "70", {"10:1:7"}, "K7"},
      {"button without payload", 'K', "", {"10:1"}, "K"},
      {"memory record", 'M', "26121709051234", {"18:1:26121709051234"}, "M"},
      {"power-up", 'P', "", {"13:1"}, "X"},
      {"cash box", 'U', "", {"15:1"}, "U"},
      {"deposit", 'Z', "Z5", {"4:1:Z5"}, "Z"},
  };
  ASSERT_NO_FATAL_FAILURE(OpenReaderOne());
  for (const auto& c : cases) {
    Events.clear();
    Sim.ClearFrames();
    Sim.QueueReport(1, c.type, c.payload);
    Sim.QueueReport(1, 'C', "end");  // fences the case
    ASSERT_TRUE(PumpUntil([&] { return LastTrail() == "6:1:end"; })) << c.name;
    Strings got = Trail();
    got.pop_back();
    EXPECT_EQ(got, c.events) << c.name;
    // Wait for the fence's own acknowledgement, then drop it.
    const int fenceB = c.ack == "B" ? 2 : 1;
    ASSERT_TRUE(Sim.WaitFor([&](auto& f) { return CountLetter(f, 1, 'B') >= fenceB; })) << c.name;
    std::string acks;
    for (const auto& f : Sim.Frames())
      if (f.data != "C" && f.data != "R" && f.data != "I") acks += f.data + ",";
    acks.resize(acks.size() - 2);
    EXPECT_EQ(acks, c.ack.empty() ? "" : c.ack + ",") << c.name;
  }
}

TEST_F(ReaderLoop, UnknownTypesAndLoneAcknowledgementsFireNothing) {
  ASSERT_NO_FATAL_FAILURE(OpenReaderOne());
  Sim.QueueReport(1, '?', "zz");
  Sim.QueueReport(1, 'c', "lower");
  Sim.QueueRaw(1, "\x06");
  Sim.QueueReport(1, 'C', "end");
  ASSERT_TRUE(PumpUntil([&] { return Count(ekData) == 1; }));
  EXPECT_EQ(Trail(), Strings{"6:1:end"});
}

TEST_F(ReaderLoop, InputBoardAnswerPostsOneEventPerState) {
  ASSERT_NO_FATAL_FAILURE(OpenReaderOne());
  Sim.QueueReport(1, 'L', "3102");
  ASSERT_TRUE(PumpUntil([&] { return Count(ekInputOn) == 1; }));
  ASSERT_EQ(Events.size() - Count(ekCommStatus), 2u);
  std::vector<std::string> got;
  for (const auto& e : Events)
    if (e.kind != ekCommStatus) got.push_back(std::to_string(e.kind) + " b" + std::to_string(e.board) + " i" + std::to_string(e.input));
  EXPECT_EQ(got, (Strings{"8 b3 i0", "7 b3 i2"}));
  ASSERT_TRUE(Sim.WaitFor([](auto& f) { return CountLetter(f, 1, 'L') == 1; }));
  for (const auto& f : Sim.Frames())
    if (f.Letter() == 'L') { EXPECT_EQ(f.data, "L3"); }
}

TEST_F(ReaderLoop, CounterRecordsAfterAPowerUpStartWithABaseline) {
  ASSERT_NO_FATAL_FAILURE(OpenReaderOne());
  Sim.QueueReport(1, 'R', "100");  // first record since opening: baseline
  Sim.QueueReport(1, 'R', "101");
  Sim.QueueReport(1, 'P', "");
  Sim.QueueReport(1, 'R', "101");  // baseline again after the power-up
  Sim.QueueReport(1, 'R', "102");
  Sim.QueueReport(1, 'R', "102");  // unchanged
  Sim.QueueReport(1, 'C', "end");
  ASSERT_TRUE(PumpUntil([&] { return Count(ekData) == 1; }));
  EXPECT_EQ(Trail(), (Strings{"1:1:101", "13:1", "1:1:102", "6:1:end"}));
}

// A lower-case 'p' marks the reader as one with a clock. From then on its commands use lower-case
// letters and carry the clock text between the letter and the message.
TEST_F(ReaderLoop, ClockReaderGetsTheClockWithItsGateCommands) {
  Sim.SetPresent(1);
  ASSERT_TRUE(Open(1, 1));
  Card->SetGateUpMessage(1, "Welcome");
  Sim.QueueReport(1, 'p', "");
  // The answering 'x' shows that the reader thread has handled the 'p', which ClockReader and
  // SetGate below depend on.
  ASSERT_TRUE(Sim.WaitFor([](auto& f) { return CountLetter(f, 1, 'x') == 1; }));
  EXPECT_TRUE(Card->ClockReader(1));
  Card->SetGate(1, true);
  ASSERT_TRUE(Sim.WaitFor([](auto& f) { return CountLetter(f, 1, 'o') == 1; }));
  for (const auto& f : Sim.Frames()) {
    if (f.Letter() == 'x') { EXPECT_EQ(f.data.size(), 13u); }  // clock text, empty idle message
    if (f.Letter() == 'o') {
      // One letter, 12 clock digits and the 7 characters of "Welcome" make 20.
      ASSERT_EQ(f.data.size(), 20u);
      EXPECT_EQ(f.data.substr(13), "Welcome");
      // The search starts after the letter and first meets a non-digit at 13, so positions 1 to 12
      // are all digits.
      EXPECT_EQ(f.data.find_first_not_of("0123456789", 1), 13u);
    }
  }
  EXPECT_TRUE(Card->GetGateUp(1));
}

TEST_F(ReaderLoop, EventsBeyondTheRingAreDroppedWhileTheMainThreadIsBusy) {
  ASSERT_NO_FATAL_FAILURE(OpenReaderOne());
  // The main thread does not serve the loop while 64 input states arrive.
  Sim.QueueReport(1, 'L', "1" + std::string(64, '1'));
  ASSERT_TRUE(Sim.WaitFor([](auto& f) { return CountLetter(f, 1, 'L') == 1; }));
  TProcessInfo& handOver = Card->Poller()->ProcessInfo();
  const std::vector<TPendingEvent> ring = handOver.Pending();
  EXPECT_EQ(ring.size(), 63u);
  // A write result may hold a slot; the rest are the first input states.
  int held = 0;
  for (const auto& e : ring) held += e.kind == ekInputOff ? 1 : 0;
  EXPECT_GE(held, 61);
  ASSERT_TRUE(PumpUntil([&] { return Count(ekInputOff) >= held; }));
  // What the ring held, in input order, none twice; the rest was dropped.
  Loop.RunPending();
  EXPECT_EQ(Count(ekInputOff), held);
  int expect = 0;
  for (const auto& e : Events)
    if (e.kind == ekInputOff) { EXPECT_EQ(e.input, expect++); }
}

TEST_F(ReaderLoop, CloseWithdrawsAHandOverTheMainThreadHasNotBegun) {
  ASSERT_NO_FATAL_FAILURE(OpenReaderOne());
  Sim.QueueReport(1, 'C', "999");
  ASSERT_TRUE(Sim.WaitFor([](auto& f) { return CountLetter(f, 1, 'B') == 1; }));
  ASSERT_GT(Card->Poller()->ProcessInfo().PendingCount(), 0);
  Card->Close();  // the main thread never served the request
  EXPECT_FALSE(Card->Polling());
  EXPECT_EQ(Loop.RunPending(), 0);
  EXPECT_EQ(Count(ekData), 0);
  EXPECT_EQ(Card->CardNo(), "");
}

TEST_F(ReaderLoop, ReopeningStartsAfreshAndAFailedOpenLeavesNothingRunning) {
  ASSERT_NO_FATAL_FAILURE(OpenReaderOne());
  Card->SetGate(1, true);
  EXPECT_TRUE(Card->GetGateUp(1));
  ASSERT_TRUE(Card->Open());  // fresh link state: a new first answer
  EXPECT_FALSE(Card->GetGateUp(1));
  ASSERT_TRUE(PumpUntil([&] { return Count(ekErrorEx) == 1; }));

  auto other = std::make_unique<TCard>(Loop);
  other->SetPortOpener([this](std::int16_t, int baud, std::string& error) {
    return OpenSerialDevice(Sim.Device(), baud, error);  // held by Card: refused
  });
  other->SetLastReader(1);
  EXPECT_FALSE(other->Open());
  EXPECT_FALSE(other->Polling());
  EXPECT_NE(other->OpenError().find(Sim.Device()), std::string::npos) << other->OpenError();
  other->SetGate(1, true);
  EXPECT_FALSE(other->GetGateUp(1));
}

}  // namespace
}  // namespace halvex::test
