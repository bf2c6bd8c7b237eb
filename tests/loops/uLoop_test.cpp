// The loop set-up on a real site: schema upgrade, devices and tables, ini
// settings, the reader range polled, the states and the lot-full flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/MessLog.h"
#include "db/ODBC.h"
#include "loops/uCounter.h"
#include "loops/uInput.h"
#include "loops/uLoop.h"
#include "support/LoopSite.h"

namespace halvex::test {
namespace {

// The three frame kinds are added up, since an address may be asked by one or another of them. Two
// frames per address are awaited so that the poll has come round again, which gives a stray
// address time to show up before the others are checked for silence.
class LoopSetUp : public LoopSite {
 protected:
  // Polls reach every address of `range` and none outside it.
  void ExpectPolledOnly(int first, int last) {
    // A failed ASSERT leaves just this helper; the calling test goes on after it.
    ASSERT_TRUE(RunUntil([&] {
      for (int a = first; a <= last; ++a)
        if (Frames(a, 'C') + Frames(a, 'R') + Frames(a, 'I') < 2) return false;
      return true;
    }));
    for (int a = 0; a <= 16; ++a) {
      if (a >= first && a <= last) continue;
      EXPECT_EQ(Frames(a, 'C') + Frames(a, 'R') + Frames(a, 'I'), 0) << "address " << a;
    }
  }
};

// The standard devices are id 31 at address 3 and id 37 at address 7. The rows added here have
// addresses that no reader can have, and each must be skipped with its own log line without
// widening the range.
TEST_P(LoopSetUp, DevicesAt3And7GiveTablesFrom3To7AndPollOnlyThem) {
  SeedStandard();
  AddDevice(90, 5, -1);
  AddDevice(91, 5, 300);
  // A polled loop has readers 1 to 16 only; a wide number does not wrap into them.
  AddDevice(92, 5, 17);
  const bool wide = GetParam() == Backend::Sqlite;  // an INTEGER column elsewhere cannot hold it
  // 1099511627776 is 2 to the power of 40, and its low 32 bits are zero. Read into a 32-bit
  // integer it would turn into address 0, which is inside the allowed range, so it has to be
  // checked at full width.
  if (wide) Db->Seed("INSERT INTO device (id, loop_id, addr_ess) VALUES (93, 5, 1099511627776)");
  Loop = MakeLoop(5);
  EXPECT_EQ(Loop->State(), TLoopState::lsRunning);
  EXPECT_TRUE(LogHas("Init Devices for LoopId 5 Port 4"));
  EXPECT_TRUE(LogHas("Device started.  LoopId 5  First address: 3  Last address: 7"));
  EXPECT_TRUE(LogHas("Device id 90 of loop id 5 skipped: address -1 is outside 0 to 16"));
  EXPECT_TRUE(LogHas("Device id 91 of loop id 5 skipped: address 300 is outside 0 to 16"));
  EXPECT_TRUE(LogHas("Device id 92 of loop id 5 skipped: address 17 is outside 0 to 16"));
  if (wide) {
    EXPECT_TRUE(LogHas("Device id 93 of loop id 5 skipped: address 1099511627776 is outside 0 to 16"));
  }
  EXPECT_TRUE(LogHas("TCard - PollDly 0  TurnAround 0  RespDly 0  Baud 9600  OffLineDly 40"));
  EXPECT_TRUE(LogHas("CreateCardInterface - Done"));
  EXPECT_TRUE(LogHas("Loop id 5 state: running"));

  // The table is indexed by address and starts at 0, so a highest address of 7 gives 8 slots.
  // Those below the first device exist but hold neither counter nor input.
  ASSERT_EQ(Loop->Devices().Size(), 8U);
  for (int a = 0; a < 8; ++a) {
    EXPECT_EQ(Loop->CounterAt(a) != nullptr, a >= 3) << a;
    EXPECT_EQ(Loop->InputAt(a) != nullptr, a >= 3) << a;
    // A slot without a device row counts as a card reader, so this holds for the empty addresses
    // as well.
    EXPECT_EQ(Loop->DeviceKind(a), dtCardReader) << a;
  }
  // Addresses between the devices get objects without a device row.
  EXPECT_EQ(Loop->CounterAt(3)->DeviceId(), 31);
  // Address 5 lies between the two devices. It gets a counter so that the range has no gap, and id
  // 0 tells that no device row belongs to it.
  EXPECT_EQ(Loop->CounterAt(5)->DeviceId(), 0);
  EXPECT_EQ(Loop->InputAt(7)->DeviceId(), 37);
  EXPECT_EQ(Loop->DeviceId(3), 31);
  EXPECT_EQ(Loop->DeviceName(7), "Exit 7");
  EXPECT_EQ(Loop->FirstReader(), 3);
  EXPECT_EQ(Loop->LastReader(), 7);
  ExpectPolledOnly(3, 7);
}

TEST_P(LoopSetUp, DisplayMessagesComeFromTheDeviceMessageOrTheDefaults) {
  SeedStandard();
  // Type 1 turns the device at address 3 into a ticket spitter, while address 7 stays as seeded.
  Db->Seed("UPDATE device SET device_type = 1 WHERE id = 31");
  Loop = MakeLoop(5);
  // The gate commands wait until both readers have been polled, so the frames that follow come
  // from a loop that is already running.
  ASSERT_TRUE(RunUntil([&] { return Frames(3, 'C') > 0 && Frames(7, 'C') > 0; }));
  // A gate command shows the gate-up text of the device's message.
  Loop->Card()->SetGate(3, true);
  Loop->Card()->SetGate(7, true);
  ASSERT_TRUE(RunUntil([&] { return Frames(3, 'O') > 0 && Frames(7, 'O') > 0; }));
  // Address 3 has a message of its own and address 7 falls back on the default text.
  EXPECT_EQ(FrameTexts(3, 'O').front(), "Go ahead");
  EXPECT_EQ(FrameTexts(7, 'O').front(), "Device activated");
  EXPECT_EQ(Loop->DeviceKind(3), dtTicketSpitter);
}

// The stored number is kept as it is, and the kind is worked out from the whole of it. Only 1 and
// 2 give a special kind; 0, 3 and -1 give a card reader.
TEST_P(LoopSetUp, DeviceTypeIsKeptWhole) {
  AddLoop(5);
  struct Case {
    int address, stored;
    TDeviceTypes kind;
  };
  // 257 and 258 have low bytes 1 and 2. A type cut to one byte would make them a ticket spitter
  // and a barcode exit, so they must come out as card readers.
  const Case cases[] = {{1, 0, dtCardReader}, {2, 1, dtTicketSpitter}, {3, 2, dtBarcodeExit},
                        {4, 3, dtCardReader}, {5, 257, dtCardReader},  {6, 258, dtCardReader},
                        {7, -1, dtCardReader}};
  for (const Case& c : cases) AddDevice(40 + c.address, 5, c.address, {{"device_type", std::to_string(c.stored)}});
  Loop = MakeLoop(5);
  for (const Case& c : cases) {
    EXPECT_EQ(Loop->DeviceType(c.address), c.stored) << c.address;
    EXPECT_EQ(Loop->DeviceKind(c.address), c.kind) << c.address;
  }
}

// Address 0 gets a slot in the table, but the readers polled start at 1. With no reader to poll
// the range is 1 to 0, first above last, so a loop running from first to last does nothing.
TEST_P(LoopSetUp, AddressEdgesKeepTheirTablesAndRange) {
  struct Case {
    const char* name;
    std::vector<int> addresses;
    std::size_t tables;
    int first, last;  // the card's reader range
  };
  const Case cases[] = {
      {"17 beside 1 and 2: skipped", {1, 2, 17}, 3, 1, 2},
      {"only 0", {0}, 1, 1, 0},
      {"none", {}, 0, 1, 0},
      {"16", {16}, 17, 16, 16},
  };
  // The number is raised before use, so the cases run on loops 11 to 14. The device ids follow
  // from it, such as 1117 for address 17 on loop 11, and do not collide.
  int loopId = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++loopId;
    AddLoop(loopId);
    for (int a : c.addresses) AddDevice(loopId * 100 + a, loopId, a);
    Loop = MakeLoop(loopId);
    EXPECT_EQ(Loop->State(), TLoopState::lsRunning);
    EXPECT_EQ(Loop->Devices().Size(), c.tables);
    if (c.tables > 0) {
      // The last slot belongs to the highest address accepted, so it must be filled even when that
      // address is 0.
      EXPECT_NE(Loop->CounterAt(static_cast<int>(c.tables) - 1), nullptr);
      EXPECT_NE(Loop->InputAt(static_cast<int>(c.tables) - 1), nullptr);
    } else {
      EXPECT_TRUE(LogHas("No devices found for loop id " + std::to_string(loopId)));
      // The log reports 0 to 0 for a loop without devices, while the card holds the empty range 1
      // to 0.
      EXPECT_TRUE(LogHas("Device started.  LoopId " + std::to_string(loopId) + "  First address: 0  Last address: 0"));
    }
    EXPECT_EQ(Loop->FirstReader(), c.first);
    EXPECT_EQ(Loop->LastReader(), c.last);
    // The old loop has to go before the next is built. Assignment alone would run MakeLoop first,
    // with the old loop still alive.
    Loop.reset();
  }
}

// The last argument of AddLoop switches the modem mode on. Turnaround 100 and response delay 200
// then come from the mode itself and not from the file.
TEST_P(LoopSetUp, RfModemModeSetsItsTimingAndReadsNoTimingKeys) {
  AddLoop(5, "ctrl", true, kPort, true);
  AddDevice(31, 5, 1);
  Loop = MakeLoop(5);
  EXPECT_TRUE(LogHas("NOTE: Using RF Modem Mode for loop id 5"));
  EXPECT_TRUE(LogHas("TCard - PollDly 0  TurnAround 100  RespDly 200  Baud 9600  OffLineDly 40"));
  // Looking up a missing key writes it with its default, so a key that is absent from the file was
  // not asked for. "PayOnFoot Poll" is there, which shows that the rest of the settings were still
  // read.
  const std::string ini = Ini();
  EXPECT_EQ(ini.find("RespDelay"), std::string::npos);
  EXPECT_EQ(ini.find("TurnAround"), std::string::npos);
  EXPECT_EQ(ini.find("PollDelay"), std::string::npos);
  EXPECT_NE(ini.find("PayOnFoot Poll=0"), std::string::npos);
}

// The file starts out empty and fills as the settings are looked up, so the text shows the order
// of the lookups too. Moving a lookup or changing a default changes this file on each new site.
TEST_P(LoopSetUp, FreshIniHoldsTheKeysInOrderWithTheirDefaults) {
  SeedStandard();
  Loop = MakeLoop(5);
  EXPECT_EQ(Ini(),
            "[Settings]\r\n"
            "RespDelay=0\r\n"
            "TurnAround=0\r\n"
            "PollDelay=0\r\n"
            "PayOnFoot Poll=0\r\n"
            "Inputs Off=0\r\n"
            "Counters Off=0\r\n"
            "Sync Readers every XX minutes=0\r\n"
            "Grace Time from POF (minutes)=15\r\n"
            "Extended Grace Lane=\r\n"
            "Grace Time from POF Extended (minutes)=15\r\n"
            "Grace Time Future=15\r\n"
            "Old Ticket Format?=0\r\n"
            "Sync Exit Reader=1\r\n"
            "Flat Rate Flag=0\r\n"
            "Email Server=\r\n"
            "Email Port=25\r\n"
            "Email From=\r\n"
            "Email To=\r\n"
            "Debit Expiry=0\r\n"
            "Low Security on DB Error=0\r\n");
  EXPECT_EQ(Loop->Tickets().Settings().GraceTime, 15);
  EXPECT_EQ(Loop->Cards().Settings().EmailPort, 25);
  EXPECT_TRUE(Loop->Outputs().Settings().SyncExitReader);
  EXPECT_EQ(Loop->Cards().LastPulse(), 0);
  // An empty value has to give an empty list. A list holding 0 would be a lane entry that nobody
  // wrote.
  EXPECT_TRUE(Loop->Tickets().Settings().ExtGraceLanes.empty());
  // A second set-up reads the file as it is and changes nothing.
  const std::string before = Ini();
  Loop.reset();
  Loop = MakeLoop(5);
  EXPECT_EQ(Ini(), before);
}

// Each value differs from its default, so a setting that is not passed on shows up as the default.
TEST_P(LoopSetUp, IniValuesReachTheLoopAndTheCard) {
  SeedStandard();
  WriteIni(
      "[Settings]\r\nRespDelay=-5\r\nTurnAround=40000\r\nPollDelay=-1\r\nPayOnFoot Poll=1\r\n"
      "Inputs Off=1\r\nCounters Off=1\r\nSync Readers every XX minutes=5\r\n"
      "Grace Time from POF (minutes)=20\r\nExtended Grace Lane=5, 7\r\n"
      "Grace Time from POF Extended (minutes)=30\r\nGrace Time Future=3\r\nOld Ticket Format?=1\r\n"
      "Sync Exit Reader=0\r\nFlat Rate Flag=1\r\nEmail Server=mail.local\r\nEmail Port=2525\r\n"
      "Email From=a@b\r\nEmail To=c@d,e@f\r\nDebit Expiry=1\r\nLow Security on DB Error=1\r\n");
  Loop = MakeLoop(5);
  const TCard& card = *Loop->Card();
  // Out-of-range timing is clamped, negative waits count as none.
  EXPECT_EQ(card.RespDly(), 0);
  // 40000 does not fit a signed 16-bit number; it is held at the largest one, 32767, and does not
  // wrap round to a negative wait.
  EXPECT_EQ(card.TurnAround(), 32767);
  EXPECT_EQ(card.PollDelay(), 0);
  EXPECT_TRUE(card.PayOnFoot());
  EXPECT_TRUE(card.NoInputs());
  EXPECT_TRUE(card.NoCounters());
  EXPECT_EQ(Loop->Outputs().Settings().SyncEvery, 5);
  EXPECT_EQ(Loop->Tickets().Settings().GraceTime, 20);
  // The blank after the comma does not make an entry of its own.
  EXPECT_EQ(Loop->Tickets().Settings().ExtGraceLanes, (std::vector<int>{5, 7}));
  EXPECT_EQ(Loop->Tickets().Settings().ExtGraceTime, 30);
  EXPECT_EQ(Loop->Tickets().Settings().GraceFuture, 3);
  EXPECT_TRUE(Loop->Tickets().Settings().OldTicketFormat);
  EXPECT_FALSE(Loop->Outputs().Settings().SyncExitReader);
  EXPECT_TRUE(Loop->Tickets().Settings().FlatRate);
  EXPECT_EQ(Loop->Cards().Settings().EmailServer, "mail.local");
  EXPECT_EQ(Loop->Cards().Settings().EmailPort, 2525);
  EXPECT_EQ(Loop->Cards().Settings().EmailFrom, "a@b");
  EXPECT_EQ(Loop->Cards().Settings().EmailTo, "c@d,e@f");
  EXPECT_TRUE(Loop->Cards().Settings().DebitExpiry);
  EXPECT_TRUE(Loop->Cards().Settings().LowSecurity);
}

// Commas and blanks both separate, and quotes around an entry are dropped.
TEST_P(LoopSetUp, ExtendedGraceLanesSplitLikeACommaList) {
  SeedStandard();
  struct Case {
    const char* value;
    std::vector<int> lanes;
  };
  // An entry that is empty or not a number becomes 0, so "5," gives 5 and 0 and ",5" gives 0 and
  // 5. An empty text is different: it has no entries at all.
  const Case cases[] = {{"5,7", {5, 7}}, {"5 7", {5, 7}}, {"5 , 7", {5, 7}}, {"5,", {5, 0}},
                        {"x", {0}},      {"", {}},        {",5", {0, 5}},  {"\"5\",7", {5, 7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    WriteIni(std::string("[Settings]\r\nExtended Grace Lane=") + c.value + "\r\n");
    Loop = MakeLoop(5);
    EXPECT_EQ(Loop->Tickets().Settings().ExtGraceLanes, c.lanes);
    Loop.reset();
  }
}

// Four ways in which a loop does not poll. In each of them the card object exists and the lot
// flags are marked, so these steps may not depend on an open port or even on a loop row.
TEST_P(LoopSetUp, StatesOfLoopsThatDoNotPoll) {
  AddLoop(6, "ctrl", false);
  // The sign flag is set on this device so that the last check can see the marking in the database
  // and not just in the loop's own state.
  AddDevice(61, 6, 2, {{"lf_sign", "1"}});
  // Port 0 is outside the valid numbers, so trying again could not help and the state lasts until
  // the next start. Port 9 is a valid number whose device is absent, and that one is tried again.
  AddLoop(7, "ctrl", true, 0);
  AddDevice(71, 7, 1);
  AddLoop(8, "ctrl", true, 9);
  AddDevice(81, 8, 1);
  // This names a device path for COM9 that does not exist, so the port number resolves and it is
  // the open that fails.
  ExtraSerialComm = "\"/nonexistent/tty9\"=\"COM9\"\r\n";
  struct Case {
    int loopId;
    TLoopState state;
    const char* line;
  };
  const Case cases[] = {
      {6, TLoopState::lsDisabled, "Loop id 6 state: disabled"},
      {7, TLoopState::lsPortFailed, "Loop id 7 state: port failed - stays so until the next start-up"},
      {8, TLoopState::lsPortFailed, "Loop id 8 state: port failed - retrying"},
      {99, TLoopState::lsNoLoopRow, "Loop id 99 state: no loop row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loopId);
    Loop = MakeLoop(c.loopId);
    EXPECT_EQ(Loop->State(), c.state);
    EXPECT_TRUE(LogHas(c.line));
    EXPECT_FALSE(Loop->Card()->Polling());
    EXPECT_TRUE(Loop->LotFlagsMarked());
    Loop.reset();
  }
  EXPECT_TRUE(LogHas("Failed Card Init - No Loop id: 99"));
  EXPECT_TRUE(LogHas("Failed to open port COM0 for loop id 7"));
  EXPECT_TRUE(LogHas("Port number 0 is outside 1 to 32767"));
  EXPECT_TRUE(LogHas("Failed to open port COM9 for loop id 8"));
  // The reason of the failed open follows its line.
  const auto lines = LogLines();
  const auto it = std::find(lines.begin(), lines.end(), "Failed to open port COM9 for loop id 8");
  // Both iterators are checked before they are read, as a missing line would otherwise mean
  // reading past the end.
  ASSERT_NE(it, lines.end());
  ASSERT_NE(it + 1, lines.end());
  EXPECT_NE((it + 1)->find("/nonexistent/tty9"), std::string::npos) << *(it + 1);
  // The disabled loop raised its sign flag all the same.
  EXPECT_EQ(Db->Scalar("SELECT lf_sign_flag FROM device WHERE id = 61"), "1");
}

// The adapter is plugged in after the start: the loop's port is opened
// again at most every 30 s, with one line per change of state.
TEST_P(LoopSetUp, APortMissingAtTheStartIsOpenedAgainEvery30Seconds) {
  // The link is named as COM9 before it exists. It is made later and points to the simulator,
  // which stands for an adapter that is plugged in.
  AddLoop(8, "ctrl", true, 9);
  AddDevice(81, 8, 1);
  const std::string link = Tmp.File("ttyUSB-later");
  ExtraSerialComm = "\"" + link + "\"=\"COM9\"\r\n";
  Loop = MakeLoop(8);
  ASSERT_EQ(Loop->State(), TLoopState::lsPortFailed);
  const std::int64_t start = Clock.TickMs();
  // Nothing there: tries come and fail quietly.
  ASSERT_FALSE(RunUntil([&] { Loop->CheckLine(); return Loop->State() == TLoopState::lsRunning; }, 100, 65'000));
  std::filesystem::create_symlink(Sim.Device(), link);
  const std::int64_t plugged = Clock.TickMs();
  ASSERT_TRUE(RunUntil([&] { Loop->CheckLine(); return Loop->State() == TLoopState::lsRunning; }, 100, 31'000));
  // The time is compared exactly: a try made as soon as the link appears would come shortly after
  // 65 s and fail the check.
  const std::int64_t back = Clock.TickMs();
  // Tries at 30, 60 and 90 s after the start.
  EXPECT_EQ(back - start, 90'000) << "plugged in at " << plugged - start;
  ASSERT_TRUE(RunUntil([&] { return Frames(1, 'C') >= 2; }));
  // The failed tries add neither a state line nor another "Failed to open" line; otherwise a
  // missing adapter would fill the log every half minute.
  EXPECT_EQ(LogLike("Loop id 8 state: "),
            (std::vector<std::string>{"Loop id 8 state: port failed - retrying", "Loop id 8 state: running"}));
  EXPECT_EQ(LogLike("Failed to open port COM9").size(), 1u);
}

// With no database the set-up ends before the card is made. The pointer is null and the table
// empty, so users of the loop have to check Card() first.
TEST_P(LoopSetUp, UnreachableDatabaseLeavesTheLoopInert) {
  SeedStandard();
  WriteRegistry();
  // A database file that cannot exist.
  std::string reg = Tmp.Read("HalvexServer.reg");
  const std::string from = "\"Database\"=\"" + Db->Params().Database + "\"";
  const auto at = reg.find(from);
  // replace() with npos throws, so a changed registry text stops the test here with a plain
  // message.
  ASSERT_NE(at, std::string::npos);
  reg.replace(at, from.size(), "\"Database\"=\"/nonexistent/folder/site\"");
  Tmp.Write("HalvexServer.reg", reg);
  if (GetParam() == Backend::Postgres) {
    // No server answers on the discard port.
    const auto p = reg.find("Port=");
    ASSERT_NE(p, std::string::npos);
    // The text from "Port=" up to the closing quote is exchanged, however many digits the number
    // had.
    reg.replace(p, reg.find('"', p) - p, "Port=9");
    Tmp.Write("HalvexServer.reg", reg);
  }
  Loop = std::make_unique<TLoop>(&Log.Log(), 5, Events, Clock, Seams());
  EXPECT_EQ(Loop->State(), TLoopState::lsInert);
  EXPECT_EQ(Loop->Card(), nullptr);
  EXPECT_TRUE(Loop->Devices().Empty());
  EXPECT_EQ(Loop->Tickets().Settings().GraceTime, 15);
  EXPECT_TRUE(Loop->Outputs().Settings().SyncExitReader);
  // The 0 shows that the file was not read: 25 is the default given at the lookup, while an
  // untouched settings object holds 0. Grace time and exit sync have their values from the start.
  EXPECT_EQ(Loop->Cards().Settings().EmailPort, 0);
  EXPECT_TRUE(Sql.empty());
  EXPECT_TRUE(LogHas("Loop id 5 state: inert - stays so until the next start-up"));
  // Not even the section header has been written, so a site that is down at the start leaves its
  // settings file alone.
  EXPECT_EQ(Ini(), "");
}

TEST_P(LoopSetUp, SetUpErrorIsLoggedWithItsMessageAndStopsThere) {
  SeedStandard();
  // Each device asks for its sign flag, so a marking step that ran in spite of the error would
  // have rows to change.
  Db->Seed("UPDATE device SET lf_sign = 1");
  WriteRegistry();
  TLoopSeams seams = Seams();
  // The folder does not exist. The first lookup wants to write its default there, and that is the
  // error which ends the set-up.
  seams.IniFile = "/nonexistent/folder/HalvexServer.ini";  // cannot be written
  Loop = std::make_unique<TLoop>(&Log.Log(), 5, Events, Clock, seams);
  const auto lines = LogLines();
  const auto it = std::find(lines.begin(), lines.end(), "CreateCardInterface - Exception");
  ASSERT_NE(it, lines.end());
  ASSERT_NE(it + 1, lines.end());
  // The message of the exception follows the line that names the step, so the cause can be read
  // directly below it.
  EXPECT_EQ(*(it + 1), "Unable to write to /nonexistent/folder/HalvexServer.ini");
  // The port stays closed and the flags are not raised; what was made stays.
  EXPECT_EQ(Loop->State(), TLoopState::lsSetupFailed);
  // Unlike the inert loop, this one has a card, since the error came after it was made. It just
  // does not poll.
  EXPECT_FALSE(Loop->Card()->Polling());
  EXPECT_FALSE(Loop->LotFlagsMarked());
  EXPECT_TRUE(SqlLike("UPDATE device SET lf_").empty());
  // The device table was filled before the settings were looked up and is kept, so eight slots do
  // not prove that the set-up succeeded.
  EXPECT_EQ(Loop->Devices().Size(), 8U);
  EXPECT_FALSE(LogHas("CreateCardInterface - Done"));
  EXPECT_TRUE(LogHas("Loop id 5 state: set-up failed - stays so until the next start-up"));
}

TEST_P(LoopSetUp, LotFlagsOfSignsAndEnabledOutputsAreMarkedForTheFirstTick) {
  SeedStandard();
  // One device has just the sign and the other just the output, so a statement that set both flags
  // together would be noticed.
  Db->Seed("UPDATE device SET lf_sign = 1, lf_enabled = 0 WHERE id = 31;"
           "UPDATE device SET lf_sign = 0, lf_enabled = 1 WHERE id = 37");
  // This device asks for both flags but belongs to loop 6. It stays at 0, which shows that the
  // loop id in the where clause is needed.
  AddDevice(99, 6, 1, {{"lf_sign", "1"}, {"lf_enabled", "1"}});  // another loop's device
  Loop = MakeLoop(5);
  EXPECT_EQ(SqlLike("UPDATE device SET lf_"),
            (std::vector<std::string>{"UPDATE device SET lf_sign_flag = 1 WHERE loop_id = 5 and lf_sign <> 0",
                                      "UPDATE device SET lf_output_flag = 1 WHERE loop_id = 5 and lf_enabled <> 0"}));
  EXPECT_EQ(Db->Scalar("SELECT lf_sign_flag FROM device WHERE id = 31"), "1");
  EXPECT_EQ(Db->Scalar("SELECT lf_output_flag FROM device WHERE id = 31"), "0");
  EXPECT_EQ(Db->Scalar("SELECT lf_output_flag FROM device WHERE id = 37"), "1");
  EXPECT_EQ(Db->Scalar("SELECT lf_sign_flag FROM device WHERE id = 99"), "0");
  EXPECT_TRUE(Loop->LotFlagsMarked());
}

// Loop 6 has port 0 and so does not compete with loop 5 for the line. Its counters and inputs are
// built all the same, which means that the tables do not need an open port.
TEST_P(LoopSetUp, TwoLoopsKeepTheirOwnObjects) {
  SeedStandard();
  AddLoop(6, "ctrl", true, 0);
  AddDevice(61, 6, 1);
  AddDevice(62, 6, 2);
  auto first = MakeLoop(5);
  auto second = MakeLoop(6);
  ASSERT_EQ(second->Devices().Size(), 3U);
  EXPECT_EQ(second->CounterAt(2)->DeviceId(), 62);
  // The first loop is destroyed while the second is in use. The lookups after it would fail if the
  // two shared their tables or if one cleared the other's.
  first.reset();
  EXPECT_EQ(second->CounterAt(1)->DeviceId(), 61);
  EXPECT_EQ(second->InputAt(2)->DeviceId(), 62);
}

TEST_P(LoopSetUp, CountPassageRaisesTheSoftCountAndTheLot) {
  SeedStandard();
  Loop = MakeLoop(5);
  // Of the three calls, the first alone has a device row. Address 5 has a counter with id 0 and
  // address 0 has none, and both must pass without an error and without touching the lot.
  Loop->CountPassage(3);
  Loop->CountPassage(5);  // no device row: nothing to raise
  Loop->CountPassage(0);  // no counter there
  EXPECT_EQ(Db->Scalar("SELECT count_soft FROM device WHERE id = 31"), "1");
  EXPECT_EQ(Db->Scalar("SELECT lot_count FROM lot WHERE id = 1"), "11");
}

TEST_P(LoopSetUp, NoYesText) {
  // The function returns a C string, so the characters are compared here; EXPECT_EQ would compare
  // the pointers.
  EXPECT_STREQ(NoYesText(false), "N");
  EXPECT_STREQ(NoYesText(true), "Y");
}

// Parameterized tests do not run until their suite is instantiated, so each fixture class in this
// file needs a line like this.
INSTANTIATE_LOOP_SITE(LoopSetUp);

// ---- POE/POF soft counting ----

class SoftCountingLoop : public LoopSite {};

// A disabled loop of this type is not idle: it counts in software. The counters run from the
// lowest to the highest device address, so address 3 gets one without having a device row.
TEST_P(SoftCountingLoop, DisabledPoePofLoopGetsSoftCountersPerAddress) {
  AddLoop(9, "poe/pof", false);
  AddDevice(92, 9, 2, {{"count_soft", "40"}});
  AddDevice(94, 9, 4);
  Loop = MakeLoop(9);
  EXPECT_EQ(Loop->State(), TLoopState::lsSoftCounting);
  // Soft counting looks up a single setting, so none of the polling or grace keys appear in the
  // file.
  EXPECT_EQ(Ini(), "[Settings]\r\nNoRemoteCounts=0\r\n");
  ASSERT_EQ(Loop->Devices().Size(), 5U);
  // The table still starts at address 0, and the slots below the first device stay empty.
  EXPECT_EQ(Loop->CounterAt(1), nullptr);
  for (int a = 2; a <= 4; ++a) {
    ASSERT_NE(Loop->CounterAt(a), nullptr);
    EXPECT_TRUE(Loop->CounterAt(a)->IsSoft());
  }
  // The counter goes on from the stored count of 40 and does not begin again at 0.
  EXPECT_EQ(Loop->CounterAt(2)->SoftCount(), 40);
  // Soft counting reads no device row into the table and makes no input.
  for (const TDeviceSlot& slot : Loop->Devices()) {
    EXPECT_EQ(slot.Input, nullptr);
    EXPECT_EQ(slot.Type, 0);
    EXPECT_EQ(slot.Id, 0);
  }
  EXPECT_FALSE(Loop->Card()->Polling());
  EXPECT_EQ(LogLike("Created POE/POF soft counter for address "),
            (std::vector<std::string>{"Created POE/POF soft counter for address 2",
                                      "Created POE/POF soft counter for address 3",
                                      "Created POE/POF soft counter for address 4"}));
}

// The type is written in another case here than in the test before, and both forms must be
// recognized.
TEST_P(SoftCountingLoop, NoRemoteCountsOrNoDevicesGiveNoSoftCounter) {
  AddLoop(9, "POE/POF", false);
  AddDevice(92, 9, 2);
  AddLoop(8, "Poe/Pof", false);
  WriteIni("[Settings]\r\nNoRemoteCounts=1\r\n");
  Loop = MakeLoop(9);
  // Loop 9 has a device at address 2, so the empty table is the work of NoRemoteCounts and not of
  // a missing row.
  EXPECT_TRUE(Loop->Devices().Empty());
  EXPECT_TRUE(Loop->NoRemoteCounts());
  Loop.reset();
  // The file is emptied so that the setting falls back to 0; the second loop then has no counters
  // because it has no devices, and its state is soft counting even so.
  WriteIni("");
  Loop = MakeLoop(8);
  EXPECT_EQ(Loop->State(), TLoopState::lsSoftCounting);
  EXPECT_TRUE(Loop->Devices().Empty());
  EXPECT_TRUE(LogLike("Created POE/POF soft counter").empty());
}

INSTANTIATE_LOOP_SITE(SoftCountingLoop);

// ---- schema upgrade ----

class LegacySite : public LoopSite {
 protected:
  // The site starts with the old table layout, so the loop's set-up has columns to add.
  SiteLayout Layout() const override { return SiteLayout::Legacy; }
};

// A second database made with the full layout serves as the yardstick. Comparing the columns with
// it catches a column that is added to the layout but forgotten in the upgrade.
TEST_P(LegacySite, UpgradeEndsWithTheFullLayoutAndASecondSetUpChangesNothing) {
  std::string why;
  auto full = SiteDb::Create(GetParam(), SiteLayout::Full, &why);
  ASSERT_TRUE(full) << why;
  SeedStandard();
  Loop = MakeLoop(5);
  EXPECT_EQ(Db->Columns("device"), full->Columns("device"));
  EXPECT_EQ(Db->Columns("tickinv"), full->Columns("tickinv"));
  // One statement for each change to the device table. A new column in the upgrade raises this
  // number.
  EXPECT_EQ(SqlLike("alter table device").size(), 11U);
  Loop.reset();
  // The statements of the first set-up are dropped here, since the checks below are about the
  // second one alone.
  Sql.clear();
  Loop = MakeLoop(5);
  EXPECT_TRUE(SqlLike("alter").empty());
  EXPECT_TRUE(SqlLike("drop").empty());
  EXPECT_TRUE(SqlLike("create").empty());
  EXPECT_EQ(Db->Columns("device"), full->Columns("device"));
  EXPECT_EQ(Db->Columns("tickinv"), full->Columns("tickinv"));
}

INSTANTIATE_LOOP_SITE(LegacySite);

class FullSite : public LoopSite {};

// Set-up runs at each start, so a site that is up to date must not have its tables altered,
// dropped or created again.
TEST_P(FullSite, FullLayoutRunsNoSchemaStatement) {
  SeedStandard();
  Loop = MakeLoop(5);
  EXPECT_TRUE(SqlLike("alter").empty());
  EXPECT_TRUE(SqlLike("drop").empty());
  EXPECT_TRUE(SqlLike("create").empty());
}

// A missing table is reported and left missing. The drops add up: in the second case tickinv is
// gone as well, and the set-up still has to come through and log the line for the device table.
TEST_P(FullSite, MissingTablesAreNotUpgraded) {
  struct Case {
    const char* table;
    const char* line;
  };
  const Case cases[] = {{"tickinv", "UpgradeTables - table tickinv not found, not upgraded"},
                        {"device", "UpgradeTables - table DEVICE not found, not upgraded"}};
  SeedStandard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    Db->Seed(std::string("DROP TABLE ") + c.table);
    // Cleared after the table was removed, so a "drop" found below could come only from the set-up
    // itself.
    Sql.clear();
    Loop = MakeLoop(5);
    EXPECT_TRUE(LogHas(c.line));
    EXPECT_TRUE(SqlLike("alter").empty());
    EXPECT_TRUE(SqlLike("drop").empty());
    EXPECT_TRUE(SqlLike("create").empty());
    Loop.reset();
  }
}

INSTANTIATE_LOOP_SITE(FullSite);

}  // namespace
}  // namespace halvex::test
