#include "readers/Card.h"

#include "common/DateTime.h"
#include "common/Format.h"
#include "platform/RegistryFile.h"
#include "platform/SerialPort.h"
#include "readers/Poll.h"

namespace halvex {

std::string ClockText(TDateTime moment) {
  const DateTimeParts p = DecodeDateTime(moment);
  // 5 March 2024, 14:07:09 gives "140709240305": the time comes first, then the year counted from
  // 2000.
  return Format("%.2d%.2d%.2d%.2d%.2d%.2d", p.Hour, p.Minute, p.Second, p.Year - 2000, p.Month, p.Day);
}

std::string ClockText(Clock& clock) { return ClockText(clock.Now()); }

std::string SafeDisplayText(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Each byte is replaced by one blank, so the text keeps its length.
    if (static_cast<unsigned char>(c) <= 0x06) c = ' ';
  }
  return out;
}

TCard::TCard(EventLoop& loop, TMessLog* log) : TCard(loop, loop.GetClock(), log) {}

TCard::TCard(EventLoop& loop, Clock& clock, TMessLog* log) : FLoop(loop), FClock(clock), FLog(log) {}

// The poller must stop here, in the body: the message tables and settings are declared after FPoll
// and would otherwise be destroyed before it.
TCard::~TCard() { Close(); }

void TCard::SetReaders(std::int16_t n) {
  if (n <= 0) return;
  int last = FLine.FirstReader + n - 1;
  if (last > kMaxReader) last = kMaxReader;
  FLine.LastReader = static_cast<std::int16_t>(last);
}

void TCard::SetFirstReader(std::int16_t v) {
  if (v >= 1 && v <= kMaxReader) FLine.FirstReader = v;
}

void TCard::SetLastReader(std::int16_t v) {
  if (v <= kMaxReader) FLine.LastReader = v;
}

std::string TCard::GetCardNo() {
  std::lock_guard<std::mutex> lock(FCommandLock);
  return FPoll ? FPoll->GetLastData() : std::string();
}

void TCard::SetIdleMessage(int reader, const std::string& text) {
  if (!InTable(reader)) return;
  std::lock_guard<std::mutex> lock(FCommandLock);
  FIdleMsg[static_cast<std::size_t>(reader)] = SafeDisplayText(text);
}

void TCard::SetGateUpMessage(int reader, const std::string& text) {
  if (!InTable(reader)) return;
  std::lock_guard<std::mutex> lock(FCommandLock);
  FGateUpMsg[static_cast<std::size_t>(reader)] = SafeDisplayText(text);
}

bool TCard::GetGateUp(int reader) {
  if (!InTable(reader)) return false;
  std::lock_guard<std::mutex> lock(FCommandLock);
  return FGateUp[static_cast<std::size_t>(reader)];
}

bool TCard::ClockReader(int reader) {
  if (!InTable(reader)) return false;
  std::lock_guard<std::mutex> lock(FCommandLock);
  return FClockReader[static_cast<std::size_t>(reader)];
}

void TCard::SetClockReader(int reader, bool v) {
  if (!InTable(reader)) return;
  std::lock_guard<std::mutex> lock(FCommandLock);
  FClockReader[static_cast<std::size_t>(reader)] = v;
}

std::unique_ptr<SerialPort> TCard::OpenLine(std::string& error) {
  if (FPortOpener) return FPortOpener(FLine.Port, FLine.Baud, error);
  RegistryFile registry(RegistryFile::DefaultPath());
  return OpenComPort(FLine.Port, FLine.Baud, registry, error);
}

bool TCard::Open() {
  {
    std::lock_guard<std::mutex> lock(FCommandLock);
    FGateUp.fill(false);
    FClockReader.fill(false);
  }
  Close();
  if (!OnCounter) FLine.NoCounters = true;
  if (!OnInput) FLine.NoInputs = true;
  FOpenError.clear();
  // Published before the polling thread starts, which reads it.
  FPoll = MakePoller();
  FPoll->CurReader = FLine.FirstReader;
  auto line = OpenLine(FOpenError);
  if (!line || !FPoll->Start(std::move(line), FOpenError)) {
    FPoll.reset();
    return false;
  }
  return true;
}

std::unique_ptr<TPoll> TCard::MakePoller() {
  TPollLinks links{.Loop = FLoop,
                   .LineClock = FClock,
                   .Log = FLog,
                   .Bound = BoundEvents(),
                   .Fire = [this](int kind, const TEventValues& v) { Fire(kind, v); },
                   .PoweredUp = [this](std::int16_t reader, bool clockReader) { RestoreGate(reader, clockReader); }};
  return std::make_unique<TPoll>(FLine, std::move(links));
}

void TCard::RestoreGate(std::int16_t reader, bool clockReader) {
  if (clockReader) SetClockReader(reader, true);
  SetGate(reader, GetGateUp(reader));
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
  // Makes a second Close harmless, such as the destructor's after an explicit one.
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
    // The three places for the pulse count against the limit, which leaves 126 characters for the
    // message.
    Queue(reader, 'G', TPoll::IntToDigits(pulse, 3) + safe.substr(0, kTextLimit - 3));
  } else {
    Queue(reader, 'B', safe.substr(0, kTextLimit));
  }
}

void TCard::SetGate(std::int16_t reader, bool up) {
  std::lock_guard<std::mutex> lock(FCommandLock);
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
  // Output 1 becomes code 64, '@', and with time 5 the text is "@5".
  const int code = output + 63;
  // Below 0x20 the character would be taken for frame control on the line.
  if (code < 0x20 || code > 0xFF) return;
  Queue(reader, 'P', std::string(1, static_cast<char>(code)) + std::to_string(time));
}

void TCard::SetOutputs(std::int16_t reader, bool on, std::uint16_t mask) {
  if (!FPoll || !InTable(reader)) return;
  // Just the low byte of the mask has an effect: 0x05 becomes 0x45, 'E', and so does 0x0105.
  Queue(reader, on ? 'W' : 'F', std::string(1, static_cast<char>((mask + 0x40) & 0xFF)));
}

void TCard::SendSign(std::int16_t reader, const std::string& text) {
  if (!FPoll || !InTable(reader)) return;
  // The text is passed on as given, with no blanking or cutting at this point, unlike in
  // GateOpenMsg.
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
#define HALVEX_FIRE_CASE(kind, name, type) \
  case ek##name:                            \
    if (On##name) FireHandler(On##name, v); \
    break;
    HALVEX_READER_EVENTS(HALVEX_FIRE_CASE)
#undef HALVEX_FIRE_CASE
    default: break;
  }
}

std::uint32_t TCard::BoundEvents() const {
  std::uint32_t bound = 0;
#define HALVEX_MARK_BOUND(kind, name, type) \
  if (On##name) bound |= 1u << kind;
  HALVEX_READER_EVENTS(HALVEX_MARK_BOUND)
#undef HALVEX_MARK_BOUND
  return bound;
}

}  // namespace halvex
