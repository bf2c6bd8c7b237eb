/*
 * Runs one reader loop: it connects to the site database, brings the tables up to date, builds the
 * devices' counters and inputs, opens the serial port and passes the card link's events on. The
 * constructor does the whole set-up, and the loop row decides whether the loop polls, only follows
 * soft counts or stays idle. Afterwards the link's callbacks drive the work, and each handler
 * makes sure of the connection before it uses the database. CheckLine has to be called repeatedly,
 * since it alone notices a failed line and reopens the port. FState records the outcome, and the
 * slots are shared by set-up and handlers.
 */
#include "loops/uLoop.h"

#include <exception>

#include "common/CommaText.h"
#include "common/Convert.h"
#include "common/Format.h"
#include "common/MessLog.h"
#include "common/myIniFiles.h"
#include "common/uConnParams.h"
#include "common/uEventLog.h"
#include "db/ODBC.h"
#include "db/ODBCConn.h"
#include "db/ODBCStatement.h"
#include "loops/uCounter.h"
#include "loops/uInput.h"
#include "platform/RegistryFile.h"
#include "platform/SerialPort.h"

namespace halvex {

namespace {

constexpr const char* kSection = "Settings";
// Addresses a device row may hold; others would make huge or negative tables.
constexpr int kMaxAddress = 255;

struct TColumnUpgrade {
  const char* Column;
  const char* Sql;
};

// UpgradeTables runs a statement only when its column is absent from DEVICE, so a further column
// needs just a further entry here.
constexpr TColumnUpgrade kDeviceColumns[] = {
    {"GATE_UP", "alter table device add gate_up integer"},
    {"PTR_PAPER", "alter table device add ptr_paper integer"},
    {"PTR_HDWR", "alter table device add ptr_hdwr integer"},
    {"PTR_FAIL", "alter table device add ptr_fail integer"},
    {"PTR_STAT", "alter table device add ptr_stat integer"},
    {"PTR_PAPER2", "alter table device add ptr_paper2 integer"},
    {"PTR_HDWR2", "alter table device add ptr_hdwr2 integer"},
    {"PTR_FAIL2", "alter table device add ptr_fail2 integer"},
    {"PTR_STAT2", "alter table device add ptr_stat2 integer"},
    {"DEVICE_TYPE", "alter table device add device_type integer"},
    {"SPECIAL_OUT", "alter table device add special_out integer"},
};

// Several of these apply to one kind of server only; each runs whatever
// became of those before it.
constexpr const char* kTickinvReshape[] = {
    "drop TRIGGER AI_INSERT$TICKINV$TICKET",
    "drop generator gen$tickinv$ticket",
    "alter table tickinv drop issuername",
    "alter table tickinv add takerid integer",
    "alter table tickinv add online integer",
    "alter table tickinv add tran_id integer",
    "alter table tickinv alter column takerid position 9",
    "alter table tickinv alter column online position 10",
    "alter table tickinv alter column tran_id position 11",
    "drop INDEX TICKINV$status",
    "CREATE INDEX TICKINV$ticket ON TICKINV (ticket)",
};

void LogLine(TMessLog* log, std::string_view line) {
  if (log != nullptr) log->Log(line);
}

// Reader 3 with data 123 and the head "Got CardData event!  - " gives "Got CardData event!  - 3 -
// |123|"; the bars show blanks at either end of the data.
std::string EventLine(const char* head, std::int16_t reader, const std::string& data) {
  return std::string(head) + std::to_string(reader) + " - |" + data + "|";
}

}  // namespace

std::string LoopStateText(TLoopState state) {
  switch (state) {
    case TLoopState::lsInert: return "inert";
    case TLoopState::lsNoLoopRow: return "no loop row";
    case TLoopState::lsDisabled: return "disabled";
    case TLoopState::lsSoftCounting: return "soft counting";
    case TLoopState::lsRunning: return "running";
    case TLoopState::lsPortFailed: return "port failed";
    case TLoopState::lsSetupFailed: return "set-up failed";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn about a state without a text.
  return "";
}

// Does the complete set-up before it returns. If the first connection fails, no card interface is
// made, FCard stays null, and CheckLine has nothing to reopen.
TLoop::TLoop(TMessLog* log, int loopId, EventLoop& events, Clock& clock, TLoopSeams seams)
    : FLog(log),
      FEvents(events),
      FClock(clock),
      FSeams(std::move(seams)),
      FFireInputs(FSeams.FireInputs != nullptr ? FSeams.FireInputs : &ProcessFireInputs()),
      FLoopId(loopId) {
  {
    RegistryFile registry(FSeams.RegistryFile.empty() ? RegistryFile::DefaultPath() : FSeams.RegistryFile);
    TConnParams params(registry, log);
    FVerbose = params.DebugLog;
    FDb = std::make_unique<TODBC>(clock);
    FDb->SetBindColumns(true);
    FDb->SetReportErrors(true);
    if (FSeams.SqlTrace) FDb->SetSqlTrace(FSeams.SqlTrace);
    FConn = MakeSiteKeeper(params, *FDb, log, FSeams.Pinger != nullptr ? *FSeams.Pinger : SystemPinger());
  }
  // The tables are upgraded first, because the set-up after it reads columns such as device_type
  // that an older table may lack.
  if (FConn->ConnectToODBC()) {
    UpgradeTables();
    CreateCardInterface();
  }
  LogState();
}

TLoop::~TLoop() {
  // The link's events use the counters, inputs and connection: it stops first.
  if (FCard) {
    FCard->Close();
    FCard.reset();
  }
  // The inputs hold the event log and the connection by pointer and reference, so the slots are
  // emptied while both still exist.
  FSlots.Clear();
  FEventLog.reset();
  FConn.reset();  // disconnects FDb
  FDb.reset();
}

// A failed port is worded by FRetryPort: "retrying" when CheckLine will try it again, otherwise
// "stays so until the next start-up", as for a port number out of range.
void TLoop::LogState() {
  if (FLog == nullptr) return;
  const std::string state = LoopStateText(FState);
  if (FState == TLoopState::lsPortFailed && FRetryPort) {
    FLog->LogFmt("Loop id %d state: %s - retrying", FLoopId, state);
  } else if (FState == TLoopState::lsInert || FState == TLoopState::lsPortFailed ||
             FState == TLoopState::lsSetupFailed) {
    FLog->LogFmt("Loop id %d state: %s - stays so until the next start-up", FLoopId, state);
  } else {
    FLog->LogFmt("Loop id %d state: %s", FLoopId, state);
  }
}

void TLoop::UpgradeTables() {
  // Reporting is switched off because some of the statements are expected to fail, depending on
  // the server; the caller's setting is put back at the end.
  const bool report = FDb->ReportErrors();
  FDb->SetReportErrors(false);
  TODBCStatement q(*FDb);
  std::string list;
  q.GetColumnList("DEVICE", list);
  if (list.empty()) {
    if (FLog) FLog->Log("UpgradeTables - table DEVICE not found, not upgraded");
  } else {
    const std::vector<std::string> columns = SplitCommaText(list);
    // Each missing column has its own statement, so a table that was upgraded halfway gets just
    // the rest at the next start.
    for (const TColumnUpgrade& c : kDeviceColumns)
      if (IndexOfText(columns, c.Column) < 0) q.ExecSQL(c.Sql);
  }
  q.GetColumnList("tickinv", list);
  if (list.empty()) {
    // The ONLINE column stands for the whole reshape: once it is there, none of these statements
    // runs again, so a later addition to the list would not reach tables already reshaped.
    if (FLog) FLog->Log("UpgradeTables - table tickinv not found, not upgraded");
  } else if (IndexOfText(SplitCommaText(list), "ONLINE") < 0) {
    for (const char* sql : kTickinvReshape) q.DoSQL(sql);
  }
  FDb->SetReportErrors(report);
}

// Creates the link, hooks up its events and then sets the loop up according to its row. The
// callbacks are in place before SetUpEnabled opens the port, so the first event already finds its
// handler.
void TLoop::CreateCardInterface() {
  FCard = std::make_unique<TCard>(FEvents, FClock, FLog);
  FCard->SetStopFlag(FSeams.StopAsked);
  if (FSeams.PortOpener) {
    // A given port opener takes precedence over a given registry file; with neither, the link
    // keeps its own way of opening.
    FCard->SetPortOpener(FSeams.PortOpener);
  } else if (!FSeams.RegistryFile.empty()) {
    const std::string path = FSeams.RegistryFile;
    // The path is captured by value because the link calls this long after the local has gone. The
    // file is opened anew at each attempt, also when CheckLine retries.
    FCard->SetPortOpener([path](std::int16_t port, int baud, std::string& error) {
      RegistryFile registry(path);
      return OpenComPort(port, baud, registry, error);
    });
  }
  FCard->OnCounter = [this](std::int16_t r, const std::string& v) { CounterEvent(r, v); };
  FCard->OnInput = [this](std::int16_t r, const std::string& v) { InputEvent(r, v); };
  FCard->OnPrinter = [this](std::int16_t r, const std::string& v) { PrinterEvent(r, v); };
  FCard->OnBarCode = [this](std::int16_t r, const std::string& v) { BarcodeEvent(r, v); };
  FCard->OnData = [this](std::int16_t r, const std::string& v) { CardDataEvent(r, v); };
  FCard->OnMemory = [this](std::int16_t r, const std::string& v) { MemoryDataEvent(r, v); };
  FCard->OnError = [this](std::int16_t r) { OfflineEvent(r); };
  FCard->OnPowerUp = [this](std::int16_t r) { PowerUpEvent(r); };

  try {
    // Made before the devices, since every TInput is given this pointer.
    FEventLog = std::make_unique<TEventLog>(FDb.get(), FLoopId);
    FLowest = 0;
    FHighest = 0;
    bool found = false;
    int port = 0;
    {
      // The values are copied out and the statement ends with this block, before the set-up runs
      // its own queries.
      TODBCStatement q(*FDb);
      found = q.ExecSQLFmt("SELECT * FROM loop WHERE id = %d", FLoopId);
      if (found) {
        FEnabled = q.GetBoolean("enabled");
        FName = q.GetString("name");
        port = q.GetInteger("port");
        FRfModem = q.GetBoolean("rfmodem");
      }
    }
    if (!found) {
      FState = TLoopState::lsNoLoopRow;
      FLog->Log("Failed Card Init - No Loop id: " + IntToStr(FLoopId));
    } else if (FEnabled) {
      // Leaves the state to OpenPort, which ends in running or port failed.
      SetUpEnabled(port);
    } else if (UpperCase(FName) == "POE/POF") {
      FState = TLoopState::lsSoftCounting;
      SetUpSoftCounters();
    } else {
      FState = TLoopState::lsDisabled;
    }
    MarkLotFlags();
    FLog->Log("CreateCardInterface - Done");
  } catch (const std::exception& e) {
    // An exception after the link has begun polling, for instance in MarkLotFlags, leaves the
    // state as it is: the loop still works, and CheckLine must go on watching it.
    if (!FCard->Polling()) FState = TLoopState::lsSetupFailed;
    FLog->Log("CreateCardInterface - Exception");
    FLog->Log(e.what());
  }
}

// Walks the loop's device rows, calls `each` for those with a usable address and sets FLowest and
// FHighest to the range found. With a limit of 16, rows at 3, 7 and 300 give 3 to 7, and the last
// is logged and skipped. Without a usable row it returns false and leaves the range as it was.
bool TLoop::ReadDevices(int maxAddress, const std::function<void(int address, TODBCStatement& row)>& each) {
  TODBCStatement q(*FDb);
  if (!q.ExecSQLFmt("SELECT * FROM device WHERE loop_id=%d", FLoopId)) return false;
  int lowest = 99;
  int highest = -99;
  bool any = false;
  do {
    // Read whole: a wide number must not wrap into the range.
    const std::string text = q.GetString("addr_ess");
    std::int64_t wide = 0;
    // An empty address counts as 0, since `wide` keeps its starting value.
    const bool number = text.empty() || TryStrToInt64(text, wide);
    if (!number || wide < 0 || wide > maxAddress) {
      FLog->LogFmt("Device id %d of loop id %d skipped: address %s is outside 0 to %d", q.GetInteger("id"), FLoopId,
                   text, maxAddress);
      // In a do-while loop this goes to the condition, so dbSkip still moves to the next row.
      continue;
    }
    const int a = static_cast<int>(wide);
    any = true;
    // The row is the live cursor of the loop: `each` may read it but needs another statement for
    // queries of its own.
    if (each) each(a, q);
    lowest = std::min(lowest, a);
    highest = std::max(highest, a);
  } while (q.dbSkip(0, 1));
  if (!any) return false;
  FLowest = lowest;
  FHighest = highest;
  return true;
}

// Builds the devices first, then reads the settings, then opens the port. ReadSettings passes the
// address range to the link, and polling must not begin before the counters and inputs exist.
void TLoop::SetUpEnabled(int port) {
  FPort = port;
  FLog->LogFmt("Init Devices for LoopId %d Port %d", FLoopId, port);
  FEventLog->Context = port;
  // A second statement, because running the message query on `row` would lose the place among the
  // device rows.
  TODBCStatement messages(*FDb);
  // A polled loop addresses readers 1 to 16 only; a row beyond would leave the range empty.
  const bool any = ReadDevices(TCard::kMaxReader, [&](int a, TODBCStatement& row) {
    if (messages.ExecSQLFmt("SELECT idle,gateup FROM messages WHERE id=%d", row.GetInteger("msg_id"))) {
      FCard->SetIdleMessage(a, messages.GetString("idle"));
      FCard->SetGateUpMessage(a, messages.GetString("gateup"));
    } else {
      FCard->SetIdleMessage(a, "Default message");
      FCard->SetGateUpMessage(a, "Device activated");
    }
    // Rows come in no set order. After address 7 the table has 8 slots, and address 3 then leaves
    // it as it is. The slot is taken only after growing, which may move the table.
    FSlots.Grow(static_cast<std::size_t>(a) + 1);
    TDeviceSlot& slot = *FSlots.At(a);
    slot.Type = row.GetInteger("device_type");
    slot.Id = row.GetInteger("id");
    slot.Name = row.GetString("name");
  });
  if (any) {
    FSlots.Grow(static_cast<std::size_t>(FHighest) + 1);
    // Runs over the whole range and not just the rows, so with devices at 3 and 7 the addresses 4
    // to 6 get counters as well.
    for (int a = FLowest; a <= FHighest; ++a)
      FSlots.At(a)->Counter = std::make_unique<TCounter>(FLog, *FDb, FLoopId, a, false);
    for (int a = FLowest; a <= FHighest; ++a)
      FSlots.At(a)->Input =
          std::make_unique<TInput>(FLoopId, a, FCard.get(), FEventLog.get(), *FDb, FClock, *FFireInputs,
                                   [this](std::int16_t r, bool on) { FireStateWritten(r, on); });
  } else {
    // Not an end to the set-up: the settings are still read and the port is still opened, with the
    // range left at 0 to 0.
    FLog->LogFmt("No devices found for loop id %d", FLoopId);
  }
  ReadSettings();
  OpenPort(port);
}

std::string TLoop::IniFileName() const { return FSeams.IniFile.empty() ? ProgramIniFileName() : FSeams.IniFile; }

// Hands the address range and the ini settings to the link, the outputs, the tickets and the card
// lanes. For the delays and poll switches the link's current value serves as the default, so a
// missing key changes nothing there.
void TLoop::ReadSettings() {
  // Kept in this order: a key that is missing is written to the file as it is read.
  TIniFileEx ini(IniFileName());
  TCard& card = *FCard;
  card.SetFirstReader(static_cast<std::int16_t>(FLowest));
  card.SetLastReader(static_cast<std::int16_t>(FHighest));
  // An RF modem gets fixed times: RespDelay, TurnAround and PollDelay are not looked up in the
  // file, and the poll delay stays at the link's own value.
  if (FRfModem) {
    FLog->Log("NOTE: Using RF Modem Mode for loop id " + IntToStr(FLoopId));
    card.SetRespDelay(200);
    card.SetTurnAround(100);
  } else {
    // A negative answer time would take every reader off-line.
    card.SetRespDelay(std::max(0, ini.ReadIntegerDef(kSection, "RespDelay", card.RespDly())));
    // Limited before the cast: 40000 becomes 32767, where a bare cast to 16 bits would give
    // -25536.
    card.SetTurnAround(static_cast<std::int16_t>(
        std::clamp(ini.ReadIntegerDef(kSection, "TurnAround", card.TurnAround()), 0, 32767)));
    card.SetPollDelay(std::max(0, ini.ReadIntegerDef(kSection, "PollDelay", card.PollDelay())));
  }
  card.SetPayOnFoot(ini.ReadBoolDef(kSection, "PayOnFoot Poll", card.PayOnFoot()));
  card.SetNoInputs(ini.ReadBoolDef(kSection, "Inputs Off", card.NoInputs()));
  card.SetNoCounters(ini.ReadBoolDef(kSection, "Counters Off", card.NoCounters()));
  TClockSyncSettings sync;
  sync.SyncEvery = ini.ReadIntegerDef(kSection, "Sync Readers every XX minutes", 0);
  TExitSettings exit;
  exit.GraceTime = ini.ReadIntegerDef(kSection, "Grace Time from POF (minutes)", 15);
  // An entry that is not a number becomes lane 0 and keeps its place: "3,x,5" gives 3, 0 and 5.
  for (const std::string& item : SplitCommaText(ini.ReadStringDef(kSection, "Extended Grace Lane", "")))
    exit.ExtGraceLanes.push_back(StrToIntDef(item, 0));
  exit.ExtGraceTime = ini.ReadIntegerDef(kSection, "Grace Time from POF Extended (minutes)", 15);
  exit.GraceFuture = ini.ReadIntegerDef(kSection, "Grace Time Future", 15);
  exit.OldTicketFormat = ini.ReadBoolDef(kSection, "Old Ticket Format?", false);
  sync.SyncExitReader = ini.ReadBoolDef(kSection, "Sync Exit Reader", true);
  // Passed on only now, because SyncExitReader is read well after SyncEvery and both belong to the
  // one struct.
  FOutputs.SetSettings(sync);
  exit.FlatRate = ini.ReadBoolDef(kSection, "Flat Rate Flag", false);
  FTickets.SetSettings(std::move(exit));
  TCardLaneSettings lane;
  lane.EmailServer = ini.ReadStringDef(kSection, "Email Server", "");
  lane.EmailPort = ini.ReadIntegerDef(kSection, "Email Port", 25);
  lane.EmailFrom = ini.ReadStringDef(kSection, "Email From", "");
  lane.EmailTo = ini.ReadStringDef(kSection, "Email To", "");
  lane.DebitExpiry = ini.ReadBoolDef(kSection, "Debit Expiry", false);
  // Decides what CardDataEvent and MemoryDataEvent do when the database cannot be reached: with it
  // on they call LowSecurityOpen, with it off they end without a decision.
  lane.LowSecurity = ini.ReadBoolDef(kSection, "Low Security on DB Error", false);
  FCards.SetSettings(std::move(lane));
}

// Makes the first attempt to open the port and sets the state from it. Only a real attempt that
// failed turns on FRetryPort; a number out of range would fail the same way each time.
void TLoop::OpenPort(int port) {
  // Tested before the cast below, which would turn 65537 into port 1.
  if (port < 1 || port > 32767) {
    FState = TLoopState::lsPortFailed;
    FLog->LogFmt("Failed to open port COM%d for loop id %d", port, FLoopId);
    FLog->LogFmt("Port number %d is outside 1 to 32767", port);
    return;
  }
  FCard->SetPort(static_cast<std::int16_t>(port));
  // Taken before the attempt, so that CheckLine counts its waiting time from here.
  FLastOpenTick = FClock.TickMs();
  if (FCard->Open()) {
    FState = TLoopState::lsRunning;
    FLog->LogFmt("TCard - PollDly %d  TurnAround %d  RespDly %d  Baud %d  OffLineDly %d", FCard->PollDelay(),
                 FCard->TurnAround(), FCard->RespDly(), FCard->Baud(), FCard->OffLineDly());
    FLog->LogFmt("Device started.  LoopId %d  First address: %d  Last address: %d", FLoopId, FLowest, FHighest);
  } else {
    FState = TLoopState::lsPortFailed;
    FRetryPort = true;  // a device missing now may be plugged in later
    FLog->LogFmt("Failed to open port COM%d for loop id %d", port, FLoopId);
    FLog->Log(FCard->OpenError());
  }
}

// Takes at most one step per call: a running loop whose line failed is closed, or a failed port
// that may be retried gets one new attempt. A later success goes straight back to running, with
// the devices and settings from start-up still in use.
void TLoop::CheckLine() {
  if (!FCard) return;
  if (FState == TLoopState::lsRunning && FCard->LineFailed()) {
    // Its events still waiting go with it: the line they came on is gone.
    FCard->Close();
    FState = TLoopState::lsPortFailed;
    FRetryPort = true;
    // Starts the wait over, so the first attempt to reopen comes kReopenMs after the failure was
    // noticed and not in the same call.
    FLastOpenTick = FClock.TickMs();
    LogState();
    return;
  }
  if (FState != TLoopState::lsPortFailed || !FRetryPort) return;
  const std::int64_t now = FClock.TickMs();
  if (now - FLastOpenTick < kReopenMs) return;
  // Set before the outcome is known, so failed attempts are also kReopenMs apart and a missing
  // port is not tried at every call.
  FLastOpenTick = now;
  // A failed attempt says nothing: the state stays as it was logged.
  if (!FCard->Open()) return;
  FState = TLoopState::lsRunning;
  LogState();
}

void TLoop::SetUpSoftCounters() {
  {
    TIniFileEx ini(IniFileName());
    FNoRemoteCounts = ini.ReadBoolDef(kSection, "NoRemoteCounts", false);
  }
  // The state stays at soft counting, but no slot has a counter.
  if (FNoRemoteCounts) return;
  // Without device rows there is nothing to follow: no counter at all.
  if (!ReadDevices(kMaxAddress, {})) return;
  // ReadDevices was given no callback here, so kind, id and name stay empty even for addresses
  // with a row, and no inputs are made.
  FSlots.Grow(static_cast<std::size_t>(FHighest) + 1);
  for (int a = FLowest; a <= FHighest; ++a) {
    FSlots.At(a)->Counter = std::make_unique<TCounter>(FLog, *FDb, FLoopId, a, true);
    FLog->Log("Created POE/POF soft counter for address " + IntToStr(a));
  }
}

// Runs after every set-up that ends without an exception, also for a disabled loop or one whose
// port failed. It touches only devices of this loop with a non-zero lf_sign or lf_enabled.
void TLoop::MarkLotFlags() {
  TODBCStatement q(*FDb);
  q.ExecSQLFmt("UPDATE device SET lf_sign_flag = 1 WHERE loop_id = %d and lf_sign <> 0", FLoopId);
  q.ExecSQLFmt("UPDATE device SET lf_output_flag = 1 WHERE loop_id = %d and lf_enabled <> 0", FLoopId);
  FLotFlagsMarked = true;
}

void TLoop::CountPassage(std::int16_t reader) {
  // An address without a counter is passed over silently, so callers need not check first.
  if (TCounter* c = CounterAt(reader)) c->IncSoftCount();
}

// ---- handlers ----

void TLoop::CounterEvent(std::int16_t reader, const std::string& data) {
  // Nothing may escape into the link that makes the call; one bad record costs a log line and
  // polling goes on.
  try {
    // Address 0 can own a counter, from a row with an empty or zero address, but a record from the
    // link is never booked on it.
    TCounter* counter = reader >= 1 ? CounterAt(reader) : nullptr;
    if (counter == nullptr) return;
    std::string name;
    if (FConn->ConnectToODBC()) {
      counter->Process(data, name);
    } else {
      name = "Database error";
    }
    if (FVerbose) {
      std::string nibbles;
      for (char c : data) {
        // Keeps the low four bits of each byte, the part that carries the count: "5" is 0x35 and
        // logs as 5, "?" is 0x3F and logs as 15.
        if (!nibbles.empty()) nibbles += ",";
        nibbles += IntToStr(static_cast<unsigned char>(c) & 0x0F);
      }
      FLog->Log("Counter event " + name + " input value: " + data + " = " + nibbles);
    }
  } catch (...) {
    FLog->Log("CounterEvent Exception!");
  }
}

void TLoop::InputEvent(std::int16_t reader, const std::string& data) {
  try {
    TInput* input = reader >= 1 ? InputAt(reader) : nullptr;
    // Without a connection the record is dropped and the input's state stays unchanged, so a
    // change still present at a later poll is handled then.
    if (input == nullptr || !FConn->ConnectToODBC()) return;
    input->Process(data);
  } catch (...) {
    FLog->LogFmt("InputEvent Exception, reader: %d !", reader);
  }
}

void TLoop::PrinterEvent(std::int16_t reader, const std::string& data) {
  if (FConn->ConnectToODBC()) FPrinter.Store(reader, data);
}

void TLoop::OfflineEvent(std::int16_t reader) { OnlineFlag(reader, false); }

void TLoop::PowerUpEvent(std::int16_t reader) { OnlineFlag(reader, true); }

// Writes online_flag for the device at this address. The SELECT serves only to name the device in
// the log, and the name is copied out before the same statement runs the update.
void TLoop::OnlineFlag(std::int16_t reader, bool online) {
  if (!FConn->ConnectToODBC()) return;
  TODBCStatement q(*FDb);
  q.ExecSQLFmt("SELECT * FROM device WHERE loop_id = %d and addr_ess = %d", FLoopId, reader);
  const std::string name = q.GetString("name");
  if (online) {
    FLog->Log("PowerUp Event, Device: " + name);
    q.ExecSQLFmt("UPDATE device SET online_flag = 1 WHERE loop_id = %d and addr_ess = %d", FLoopId, reader);
  } else {
    FLog->Log("Offline, Device: " + name);
    q.ExecSQLFmt("UPDATE device SET online_flag = 0 WHERE loop_id = %d and addr_ess = %d", FLoopId, reader);
  }
}

// Tells a handler to drop an event that waited too long, and logs it. An age of exactly
// kStaleEventMs still passes, and without a link the age counts as 0. Over the limit, 12,345 ms is
// logged as "waited 12.3 s".
bool TLoop::Stale(const char* event, std::int16_t reader, const std::string& data) {
  const std::int64_t age = FCard ? FCard->FiringAgeMs() : 0;
  if (age <= kStaleEventMs) return false;
  // Nothing is booked and no gate opens: the reader was acknowledged long ago.
  LogLine(FLog, EventLine((std::string("Stale ") + event + " event!  - ").c_str(), reader, data) +
                    Format(" waited %.1f s - not decided", static_cast<double>(age) / 1000.0));
  return true;
}

void TLoop::CardDataEvent(std::int16_t reader, const std::string& data) {
  // Comes before everything else, so a stale event from a spitter is not acknowledged again
  // either.
  if (Stale("CardData", reader, data)) return;
  const TDeviceTypes kind = DeviceKind(reader);
  // A spitter is acknowledged whatever follows, also with the database down.
  if (kind == dtTicketSpitter && FCard) FCard->SendSpitterAck(reader, "");
  LogLine(FLog, EventLine("Got CardData event!  - ", reader, data));
  if (FConn->ConnectToODBC()) {
    // The kind decides who books the data: a new ticket, a barcode at the exit, or a card for
    // every other device_type.
    switch (kind) {
      case dtTicketSpitter: FTickets.TicketIssued(reader, data); break;
      case dtBarcodeExit: FTickets.CheckBarcode(reader, data); break;
      default: FCards.CardAccess(reader, data); break;
    }
  } else if (FCards.Settings().LowSecurity) {
    FCards.LowSecurityOpen(reader, data);
  }
}

void TLoop::MemoryDataEvent(std::int16_t reader, const std::string& data) {
  if (Stale("MemoryData", reader, data)) return;
  LogLine(FLog, EventLine("Got MemoryData event!  - ", reader, data));
  // The device kind plays no part here: memory data goes to the card lanes whatever is stored for
  // the address.
  if (FConn->ConnectToODBC())
    FCards.MemoryCard(reader, data);
  else if (FCards.Settings().LowSecurity)
    FCards.LowSecurityOpen(reader, data);
}

void TLoop::BarcodeEvent(std::int16_t reader, const std::string& data) {
  if (Stale("Barcode", reader, data)) return;
  LogLine(FLog, EventLine("Got BarcodeEvent event!  - ", reader, data));
  // Without the database a barcode gets no answer, low security or not.
  if (FConn->ConnectToODBC()) FTickets.CheckBarcode(reader, data);
}

// ---- accessors ----

TDeviceTypes TLoop::DeviceKind(int reader) const {
  // A stored 7 comes back as dtCardReader, while DeviceType still returns the 7. Use this one to
  // choose a path and DeviceType for the raw value.
  const int t = DeviceType(reader);
  if (t == dtTicketSpitter) return dtTicketSpitter;
  if (t == dtBarcodeExit) return dtBarcodeExit;
  return dtCardReader;
}

int TLoop::DeviceType(int reader) const { return FSlots.Type(reader); }

int TLoop::DeviceId(int reader) const {
  const TDeviceSlot* slot = FSlots.At(reader);
  // So 0 means either an address outside the table or one without a device row.
  return slot != nullptr ? slot->Id : 0;
}

std::string TLoop::DeviceName(int reader) const {
  const TDeviceSlot* slot = FSlots.At(reader);
  return slot != nullptr ? slot->Name : "";
}

// The slot keeps ownership. The counter is held by unique_ptr, so it stays put when the table
// grows, but the pointer ends with FSlots.Clear.
TCounter* TLoop::CounterAt(int reader) const {
  const TDeviceSlot* slot = FSlots.At(reader);
  return slot != nullptr ? slot->Counter.get() : nullptr;
}

TInput* TLoop::InputAt(int reader) const {
  const TDeviceSlot* slot = FSlots.At(reader);
  return slot != nullptr ? slot->Input.get() : nullptr;
}

// Reading clears the flag, so several changes between two calls are reported as one, and a second
// caller would miss it.
bool TLoop::TakeFireChange() {
  const bool changed = FFireChanged;
  FFireChanged = false;
  return changed;
}

void TLoop::FireStateWritten(std::int16_t reader, bool on) {
  // Set before the callback, so a listener that calls TakeFireChange already sees this change.
  FFireChanged = true;
  if (OnFireChange) OnFireChange(reader, on);
}

}  // namespace halvex
