#include "readers/Card.h"

#include "common/DateTime.h"
#include "common/Format.h"
#include "platform/RegistryFile.h"
#include "platform/SerialPort.h"
#include "readers/Poll.h"

namespace halvex {

std::string ClockText(TDateTime moment) {
  const DateTimeParts p = DecodeDateTime(moment);
  return Format("%.2d%.2d%.2d%.2d%.2d%.2d", p.Hour, p.Minute, p.Second, p.Year - 2000, p.Month, p.Day);
}

std::string ClockText(Clock& clock) { return ClockText(clock.Now()); }

std::string SafeDisplayText(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) <= 0x06) c = ' ';
  }
  return out;
}

TCard::TCard(EventLoop& loop, TMessLog* log) : TCard(loop, loop.GetClock(), log) {}

TCard::TCard(EventLoop& loop, Clock& clock, TMessLog* log) : FLoop(loop), FClock(clock), FLog(log) {}

TCard::~TCard() { Close(); }

void TCard::SetReaders(std::int16_t n) {
  if (n <= 0) return;
  int last = FFirstReader + n - 1;
  if (last > kMaxReader) last = kMaxReader;
  FLastReader = static_cast<std::int16_t>(last);
}

void TCard::SetFirstReader(std::int16_t v) {
  if (v >= 1 && v <= kMaxReader) FFirstReader = v;
}

void TCard::SetLastReader(std::int16_t v) {
  if (v <= kMaxReader) FLastReader = v;
}

std::string TCard::GetCardNo() {
  std::lock_guard<std::recursive_mutex> lock(FCommandLock);
  return FPoll ? FPoll->GetLastData() : std::string();
}

void TCard::SetIdleMessage(int reader, const std::string& text) {
  if (!InTable(reader)) return;
  std::lock_guard<std::recursive_mutex> lock(FCommandLock);
  FIdleMsg[static_cast<std::size_t>(reader)] = SafeDisplayText(text);
}

void TCard::SetGateUpMessage(int reader, const std::string& text) {
  if (!InTable(reader)) return;
  std::lock_guard<std::recursive_mutex> lock(FCommandLock);
  FGateUpMsg[static_cast<std::size_t>(reader)] = SafeDisplayText(text);
}

bool TCard::GetGateUp(int reader) {
  if (!InTable(reader)) return false;
  std::lock_guard<std::recursive_mutex> lock(FCommandLock);
  return FGateUp[static_cast<std::size_t>(reader)];
}

bool TCard::ClockReader(int reader) {
  if (!InTable(reader)) return false;
  std::lock_guard<std::recursive_mutex> lock(FCommandLock);
  return FClockReader[static_cast<std::size_t>(reader)];
}

void TCard::SetClockReader(int reader, bool v) {
  if (!InTable(reader)) return;
  std::lock_guard<std::recursive_mutex> lock(FCommandLock);
  FClockReader[static_cast<std::size_t>(reader)] = v;
}

std::unique_ptr<SerialPort> TCard::OpenLine(std::string& error) {
  if (FPortOpener) return FPortOpener(FPort, FBaud, error);
  RegistryFile registry(RegistryFile::DefaultPath());
  return OpenComPort(FPort, FBaud, registry, error);
}

bool TCard::Open() {
  {
    std::lock_guard<std::recursive_mutex> lock(FCommandLock);
    FGateUp.fill(false);
    FClockReader.fill(false);
  }
  Close();
  if (!OnCounter) FNoCounters = true;
  if (!OnInput) FNoInputs = true;
  FOpenError.clear();
  // Published before the polling thread starts, which reads it.
  FPoll = std::make_unique<TPoll>(*this);
  FPoll->CurReader = FFirstReader;
  if (!FPoll->OpenPort(FPort, FOpenError)) {
    FPoll.reset();
    return false;
  }
  return true;
}

bool TCard::LineFailed() const { return FPoll && FPoll->LineFailed(); }

int TCard::ServeReports(const std::function<bool()>& more) {
  if (!FPoll) return 0;
  FPoll->HoldPolls();
  // Each of these was acknowledged already: the reader does not send it again.
  return FPoll->ProcessInfo().ServeWhile(
      [](int kind) { return kind == ekData || kind == ekMemory || kind == ekBarCode; }, more);
}

void TCard::Close() {
  if (!FPoll) return;
  FPoll->Stop();
  FPoll.reset();  // ends the hand-over; pending events and commands are discarded
}

void TCard::Queue(std::int16_t reader, char letter, const std::string& text) {
  if (FPoll) FPoll->QueueCommand(reader, letter, text);
}

void TCard::GateOpenMsg(std::int16_t reader, bool open, int pulse, const std::string& msg) {
  if (!FPoll || !InTable(reader)) return;
  const std::string safe = SafeDisplayText(msg);
  if (open) {
    Queue(reader, 'G', TPoll::IntToDigits(pulse, 3) + safe.substr(0, kTextLimit - 3));
  } else {
    Queue(reader, 'B', safe.substr(0, kTextLimit));
  }
}

void TCard::SetGate(std::int16_t reader, bool up) {
  std::lock_guard<std::recursive_mutex> lock(FCommandLock);
  if (!FPoll || !InTable(reader)) return;
  const auto r = static_cast<std::size_t>(reader);
  FGateUp[r] = up;
  std::string text;
  char letter;
  if (FClockReader[r]) {
    text = ClockText(FClock);
    letter = up ? 'o' : 'x';
  } else {
    letter = up ? 'O' : 'X';
  }
  text += up ? FGateUpMsg[r] : FIdleMsg[r];
  Queue(reader, letter, text);
}

void TCard::PulseOutput(std::int16_t reader, int output, int time) {
  if (!FPoll || !InTable(reader)) return;
  const int code = output + 63;
  // Below 0x20 the character would be taken for frame control on the line.
  if (code < 0x20 || code > 0xFF) return;
  Queue(reader, 'P', std::string(1, static_cast<char>(code)) + std::to_string(time));
}

void TCard::SetOutputs(std::int16_t reader, bool on, std::uint16_t mask) {
  if (!FPoll || !InTable(reader)) return;
  Queue(reader, on ? 'W' : 'F', std::string(1, static_cast<char>((mask + 0x40) & 0xFF)));
}

void TCard::SendSign(std::int16_t reader, const std::string& text) {
  if (!FPoll || !InTable(reader)) return;
  Queue(reader, 'L', text);
}

void TCard::SendTimeDate(std::int16_t reader, const std::string& text) {
  if (!FPoll || !InTable(reader)) return;
  Queue(reader, 'M', text);
}

void TCard::SendSpitterAck(std::int16_t reader, const std::string& text) {
  if (!FPoll || !InTable(reader)) return;
  Queue(reader, 'Y', text);
}

std::int64_t TCard::FiringAgeMs() {
  if (FFiringArrival < 0) return 0;
  return FClock.TickMs() - FFiringArrival;
}

void TCard::Fire(int kind, const TEventValues& v) {
  if (FStopFlag != nullptr && *FStopFlag) return;
  // Cleared again however the handler ends.
  struct TFiring {
    std::int64_t& Arrival;
    ~TFiring() { Arrival = -1; }
  } firing{FFiringArrival};
  FFiringArrival = v.arrived;
  switch (kind) {
    case ekCounter: DoCounter(v.reader, v.value); break;
    case ekInput: DoInput(v.reader, v.value); break;
    case ekDiscCode: DoDiscCode(v.reader, v.value); break;
    case ekDeposit: DoDeposit(v.reader, v.value); break;
    case ekBarCode: DoBarCode(v.reader, v.value); break;
    case ekData: DoData(v.reader, v.value); break;
    case ekInputOn: DoInputOn(v.reader, v.board, v.input); break;
    case ekInputOff: DoInputOff(v.reader, v.board, v.input); break;
    case ekButtonUp: DoButtonUp(v.reader, v.value); break;
    case ekButtonDown: DoButtonDown(v.reader, v.value); break;
    case ekError: DoError(v.reader); break;
    case ekErrorEx: DoErrorEx(v.reader, v.comstat); break;
    case ekPowerUp: DoPowerUp(v.reader); break;
    case ekEscrowLever: DoEscrowLever(v.reader); break;
    case ekCashBox: DoCashBox(v.reader); break;
    case ekCommStatus: DoCommStatus(v.reader, v.comstat); break;
    case ekPrinter: DoPrinter(v.reader, v.value); break;
    case ekMemory: DoMemory(v.reader, v.value); break;
    default: break;
  }
}

std::uint32_t TCard::BoundEvents() const {
  std::uint32_t bound = 0;
  const auto mark = [&bound](int kind, bool assigned) {
    if (assigned) bound |= 1u << kind;
  };
  mark(ekCounter, bool(OnCounter));
  mark(ekInput, bool(OnInput));
  mark(ekDiscCode, bool(OnDiscCode));
  mark(ekDeposit, bool(OnDeposit));
  mark(ekBarCode, bool(OnBarCode));
  mark(ekData, bool(OnData));
  mark(ekInputOn, bool(OnInputOn));
  mark(ekInputOff, bool(OnInputOff));
  mark(ekButtonUp, bool(OnButtonUp));
  mark(ekButtonDown, bool(OnButtonDown));
  mark(ekError, bool(OnError));
  mark(ekErrorEx, bool(OnErrorEx));
  mark(ekPowerUp, bool(OnPowerUp));
  mark(ekEscrowLever, bool(OnEscrowLever));
  mark(ekCashBox, bool(OnCashBox));
  mark(ekCommStatus, bool(OnCommStatus));
  mark(ekPrinter, bool(OnPrinter));
  mark(ekMemory, bool(OnMemory));
  return bound;
}

void TCard::DoCounter(std::int16_t r, const std::string& v) { if (OnCounter) OnCounter(r, v); }
void TCard::DoInput(std::int16_t r, const std::string& v) { if (OnInput) OnInput(r, v); }
void TCard::DoDeposit(std::int16_t r, const std::string& v) { if (OnDeposit) OnDeposit(r, v); }
void TCard::DoPrinter(std::int16_t r, const std::string& v) { if (OnPrinter) OnPrinter(r, v); }
void TCard::DoDiscCode(std::int16_t r, const std::string& v) { if (OnDiscCode) OnDiscCode(r, v); }
void TCard::DoBarCode(std::int16_t r, const std::string& v) { if (OnBarCode) OnBarCode(r, v); }
void TCard::DoData(std::int16_t r, const std::string& v) { if (OnData) OnData(r, v); }
void TCard::DoMemory(std::int16_t r, const std::string& v) { if (OnMemory) OnMemory(r, v); }
void TCard::DoInputOn(std::int16_t r, std::int16_t b, std::int16_t i) { if (OnInputOn) OnInputOn(r, b, i); }
void TCard::DoInputOff(std::int16_t r, std::int16_t b, std::int16_t i) { if (OnInputOff) OnInputOff(r, b, i); }
void TCard::DoButtonUp(std::int16_t r, const std::string& v) { if (OnButtonUp) OnButtonUp(r, v); }
void TCard::DoButtonDown(std::int16_t r, const std::string& v) { if (OnButtonDown) OnButtonDown(r, v); }
void TCard::DoError(std::int16_t r) { if (OnError) OnError(r); }
void TCard::DoErrorEx(std::int16_t r, bool c) { if (OnErrorEx) OnErrorEx(r, c); }
void TCard::DoPowerUp(std::int16_t r) { if (OnPowerUp) OnPowerUp(r); }
void TCard::DoEscrowLever(std::int16_t r) { if (OnEscrowLever) OnEscrowLever(r); }
void TCard::DoCashBox(std::int16_t r) { if (OnCashBox) OnCashBox(r); }
void TCard::DoCommStatus(std::int16_t r, bool c) { if (OnCommStatus) OnCommStatus(r, c); }

}  // namespace halvex
