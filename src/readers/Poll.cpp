#include "readers/Poll.h"

#include <exception>

#include "common/MessLog.h"
#include "platform/SerialPort.h"
#include "platform/ThreadName.h"
#include "readers/Framing.h"

namespace halvex {
namespace {
// Counter polls ("R") every 11th poll of a reader, input polls ("I") every
// 21st poll that was not a counter poll.
constexpr int kCounterPollEvery = 10;
constexpr int kInputPollEvery = 20;
}  // namespace

TPoll::TPoll(const TLineSettings& settings, TPollLinks links)
    : FLine(settings), FClock(links.LineClock), FLog(links.Log), FPoweredUp(std::move(links.PoweredUp)),
      FBound(links.Bound) {
  FOnline.fill(true);
  FFirstPoll.fill(true);
  FFirstCount.fill(true);
  FProcessInfo = std::make_unique<TProcessInfo>(std::move(links.Fire), links.Loop, FClock, FLog);
}

TPoll::~TPoll() {
  // Withdraw a pending hand-over first: the main thread may be the one
  // destroying us and does not serve requests meanwhile.
  FProcessInfo->Stop();
  Stop();
  FProcessInfo.reset();
  if (FPort) FPort->Close();
}

bool TPoll::Start(std::unique_ptr<SerialPort> line, std::string& error) {
  if (!line->PurgeInput()) {
    error = line->ErrorText();
    line->Close();
    return false;
  }
  FPort = std::move(line);
  FThread = std::thread([this] { Execute(); });
  return true;
}

void TPoll::AttachPort(std::unique_ptr<SerialPort> port) { FPort = std::move(port); }

void TPoll::Stop() {
  {
    std::lock_guard<std::mutex> lock(FStopMutex);
    FStop = true;
  }
  FStopWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

bool TPoll::Pause(std::int64_t ms, bool forCommand) {
  std::unique_lock<std::mutex> lock(FStopMutex);
  const std::int64_t until = FClock.TickMs() + ms;
  while (!FStop && !(forCommand && FCommandArrived) && FClock.TickMs() < until)
    FClock.WaitUntil(lock, FStopWake, until);
  return !FStop;
}

void TPoll::Execute() {
  SetCurrentThreadName("halvex-poll");
  try {
    while (!FStop && !FLineFailed) Step();
    if (FLineFailed && FLog)
      FLog->LogFmt("Reader loop on port %d stopped: %s", static_cast<int>(FLine.Port), FLineError);
  } catch (const std::exception& e) {
    if (FLog)
      FLog->LogFmt("Reader loop on port %d stopped: %s", static_cast<int>(FLine.Port), std::string(e.what()));
  } catch (...) {
    if (FLog)
      FLog->LogFmt("Reader loop on port %d stopped: %s", static_cast<int>(FLine.Port),
                   std::string("unknown error"));
  }
  FPort->Close();
}

void TPoll::Step() {
  if (FStop) return;
  {
    // A command queued from here on ends the idle pause of this step.
    std::lock_guard<std::mutex> lock(FStopMutex);
    FCommandArrived = false;
  }
  const bool sent = CommandStep();
  if (FStop) return;
  const bool polled = !FPollsHeld && PollStep();
  // No separate yield: every transaction gives the processor up while it
  // waits for the line.
  if (FLine.PollDelay > 0) {
    Pause(FLine.PollDelay);
  } else if (!sent && !polled) {
    // An empty reader range, or polls held: do not spin a core on a loop
    // with nothing to do, but send a command as soon as one comes.
    Pause(kIdlePauseMs, true);
  }
}

bool TPoll::CommandStep() {
  TCommand cmd;
  {
    std::lock_guard<std::mutex> lock(FCommandMutex);
    if (FCommands.empty()) return false;
    cmd = FCommands.front();
  }
  std::string response;  // the answer's content is not examined
  const bool ok = Transact(1, cmd.CmdReader, cmd.Cmd, response);
  std::lock_guard<std::mutex> lock(FCommandMutex);
  // Only this thread removes, so the front is still our command.
  if (ok || !FOnline[cmd.CmdReader]) {
    FCommands.pop_front();
    if (FCommands.size() < kCommandCap) FOverflowLogged = false;
  }
  return true;
}

bool TPoll::PollStep() {
  ++CurReader;
  if (CurReader > FLine.LastReader) CurReader = FLine.FirstReader;
  if (CurReader > FLine.LastReader) return false;  // nothing to poll
  const std::int16_t reader = CurReader;
  const char letter = NextPollLetter(reader);
  std::string response;
  if (!Transact(1, reader, std::string(1, letter), response)) return true;
  {
    std::lock_guard<std::mutex> lock(FCommandMutex);
    FLastData = ResponsePayload(response);
  }
  HandleResponse(reader, response);
  return true;
}

char TPoll::NextPollLetter(std::int16_t reader) {
  if (!FLine.NoCounters && ++FCounterPollCount[reader] > kCounterPollEvery) {
    FCounterPollCount[reader] = 0;
    return 'R';
  }
  if (!FLine.NoInputs && ++FInputPollCount[reader] > kInputPollEvery) {
    FInputPollCount[reader] = 0;
    return 'I';
  }
  return 'C';
}

bool TPoll::Transact(int retries, std::int16_t reader, const std::string& cmd, std::string& response) {
  bool ok = false;
  FIoFailed = false;
  for (int attempt = 0; attempt < retries && !ok; ++attempt) {
    // The receive side is emptied in SendFrame, right before the write.
    SendFrame(reader, cmd);  // a failed write still waits for an answer
    ok = ReceiveFrame(response) && !FromAnotherReader(reader, response);
  }
  // A line that fails transaction after transaction is gone: the thread
  // ends, so that the loop can open it again.
  FLineFailures = FIoFailed && !ok ? FLineFailures + 1 : 0;
  if (FLineFailures >= kLineFailLimit) FLineFailed = true;
  if (reader < 0 || reader >= kReaders) return ok;
  if (FFirstPoll[reader]) {
    FirstTransaction(reader, ok);
  } else if (FOnline[reader]) {
    OnlineTransaction(reader, ok);
  } else {
    OfflineTransaction(reader, ok);
  }
  FFirstPoll[reader] = false;
  return ok;
}

bool TPoll::FromAnotherReader(std::int16_t reader, const std::string& body) {
  // Readers that put no address in front of their answer are taken at their
  // word; one that names another reader is a late answer to an earlier
  // poll. What is left of it is purged before the next frame goes out.
  if (body.empty()) return false;
  const auto first = static_cast<unsigned char>(body[0]);
  return first >= kFirstAddressChar && first <= kLastAddressChar && first != 0x30 + reader;
}

void TPoll::FirstTransaction(std::int16_t reader, bool ok) {
  if (ok) {
    FOnline[reader] = true;
    FFailCount[reader] = 0;
    Post(ekPowerUp, reader);
    Post(ekErrorEx, reader, "", true);
  } else {
    FOnline[reader] = false;
    Post(ekError, reader);
  }
}

void TPoll::OnlineTransaction(std::int16_t reader, bool ok) {
  if (ok) {
    FFailCount[reader] = 0;
    return;
  }
  if (++FFailCount[reader] >= kFailLimit) {
    FOnline[reader] = false;
    Post(ekError, reader);
  }
}

void TPoll::OfflineTransaction(std::int16_t reader, bool ok) {
  if (!ok) return;
  FOnline[reader] = true;
  FFailCount[reader] = 0;
  Post(ekPowerUp, reader);
  Post(ekErrorEx, reader, "", false);
}

bool TPoll::SendFrame(std::int16_t reader, const std::string& data) {
  const std::string frame = BuildRequestFrame(reader, data, FLine.PayOnFoot);
  if (FLine.TurnAround > 0) Pause(FLine.TurnAround);
  // Emptied right before the write, after the turn-around: an answer that
  // came in late, also during the pause, must not pass for this one's.
  PurgeInput();
  const int written = FPort->Write(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
  if (written < 0) LineFailure();
  const bool ok = written == static_cast<int>(frame.size());
  if (ok) {
    RespDeadline = FClock.TickMs() + static_cast<std::int64_t>(frame.size()) + FLine.RespDly;
  }
  Post(ekCommStatus, reader, "", ok);
  return ok;
}

bool TPoll::ReadByte(std::uint8_t& b) {
  std::int64_t now = FClock.TickMs();
  if (RespDeadline == 0) RespDeadline = now;
  const std::int64_t limit = RespDeadline + FLine.OffLineDly;
  bool got = false;
  for (;;) {
    if (FInPos < FInLen) {
      b = FIn[FInPos++];
      got = true;
      break;
    }
    // Wait for a byte rather than looking every millisecond; a byte that is
    // there when the time is up still counts.
    const int r = FPort->WaitReadable(now >= limit ? 0 : static_cast<int>(limit - now));
    if (r > 0) {
      const int n = FPort->Read(FIn.data(), FIn.size());
      if (n > 0) {
        FInPos = 0;
        FInLen = static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0) LineFailure();
    } else if (r < 0) {
      LineFailure();
    }
    // Nothing came. A failing line, or a wait that ended early (a hang-up,
    // a signal), is waited out like a silent one, a millisecond at a time,
    // so that a dead line does not spin a core.
    now = FClock.TickMs();
    if (now >= limit) break;
    if (!Pause(1)) break;
    now = FClock.TickMs();
  }
  RespDeadline = 0;
  return got;
}

void TPoll::LineFailure() {
  FIoFailed = true;
  FLineError = FPort->ErrorText();
}

void TPoll::PurgeInput() {
  FInPos = FInLen = 0;
  FPort->PurgeInput();
}

bool TPoll::ReceiveFrame(std::string& response) {
  response.clear();
  const std::int64_t start = FClock.TickMs();
  TResponseParser parser;
  std::size_t count = 0;
  std::uint8_t b = 0;
  while (ReadByte(b)) {
    switch (parser.Feed(b)) {
      case ParseResult::Complete:
        response = parser.Body();
        return true;
      case ParseResult::BadCheck:
        return false;
      case ParseResult::NeedMore:
        break;
    }
    // A line that keeps talking must not hold the poller, nor the closing
    // of the loop.
    if (++count >= kMaxResponseBytes || FClock.TickMs() - start >= kMaxResponseMs) return false;
  }
  return false;
}

void TPoll::Post(int kind, std::int16_t reader, const std::string& value, bool comstat) {
  TEventValues v;
  v.reader = reader;
  v.comstat = comstat;
  v.value = value;
  Post(kind, v);
}

void TPoll::Post(int kind, const TEventValues& values) {
  if (kind <= ekNone || kind > kLastEventKind || (FBound & (1u << kind)) == 0) return;
  FProcessInfo->Post(kind, values);
}

void TPoll::HandleResponse(std::int16_t reader, const std::string& body) {
  const std::string payload = ResponsePayload(body);
  const char type = ResponseType(body);
  switch (type) {
    case '#': QueueCommand(reader, 'A', ""); Post(ekBarCode, reader, payload); break;
    case 'C': QueueCommand(reader, 'B', ""); Post(ekData, reader, payload); break;
    case 'D': QueueCommand(reader, 'D', ""); Post(ekDiscCode, reader, payload); break;
    case 'E': QueueCommand(reader, 'E', ""); Post(ekEscrowLever, reader); break;
    case 'I': Post(ekInput, reader, payload); break;
    case 'J': QueueCommand(reader, 'J', ""); Post(ekPrinter, reader, payload); break;
    case 'K': {
      const std::string button = payload.substr(0, 1);
      QueueCommand(reader, 'K', button);
      const bool up = payload.size() >= 2 && payload[1] == '1';
      Post(up ? ekButtonUp : ekButtonDown, reader, button);
      break;
    }
    case 'L': HandleInputBoard(reader, payload); break;
    case 'M': QueueCommand(reader, 'M', ""); Post(ekMemory, reader, payload); break;
    case 'p':
    case 'P':
      RestoreReader(reader, type == 'p');
      Post(ekPowerUp, reader);
      break;
    case 'R': HandleCounters(reader, payload); break;
    case 'U': QueueCommand(reader, 'U', ""); Post(ekCashBox, reader); break;
    case 'Z': QueueCommand(reader, 'Z', ""); Post(ekDeposit, reader, payload); break;
    default: break;  // "*" and unknown types: only the last data changes
  }
}

void TPoll::HandleInputBoard(std::int16_t reader, const std::string& payload) {
  const std::string boardChar = payload.substr(0, 1);
  QueueCommand(reader, 'L', boardChar);
  const auto board = static_cast<std::int16_t>(boardChar.empty() ? 0 : (static_cast<unsigned char>(boardChar[0]) & 0x0F));
  for (std::size_t i = 0; i < 64 && i + 1 < payload.size(); ++i) {
    const char state = payload[i + 1];
    if (state != '1' && state != '2') continue;
    TEventValues v;
    v.reader = reader;
    v.board = board;
    v.input = static_cast<std::int16_t>(i);
    Post(state == '1' ? ekInputOff : ekInputOn, v);
  }
}

void TPoll::HandleCounters(std::int16_t reader, const std::string& payload) {
  if (FFirstCount[reader]) {
    FFirstCount[reader] = false;  // a baseline only
  } else if (payload != FLastCounters[reader]) {
    Post(ekCounter, reader, payload);
  }
  FLastCounters[reader] = payload;
}

void TPoll::QueueCommand(std::int16_t reader, char letter, const std::string& text) {
  if (reader < FLine.FirstReader || reader > FLine.LastReader) return;
  std::lock_guard<std::mutex> lock(FCommandMutex);
  if (FCommands.size() >= kCommandCap) {
    // Never overwrite what waits; the newcomer is refused, and said so once.
    if (!FOverflowLogged && FLog)
      FLog->LogFmt("Reader command queue full on port %d - command %s for reader %d dropped",
                   static_cast<int>(FLine.Port), std::string(1, letter), static_cast<int>(reader));
    FOverflowLogged = true;
    return;
  }
  FCommands.push_back(TCommand{std::string(1, letter) + text, reader});
  {
    std::lock_guard<std::mutex> stop(FStopMutex);
    FCommandArrived = true;
  }
  FStopWake.notify_all();
}

void TPoll::RestoreReader(std::int16_t reader, bool clockReader) {
  if (FPoweredUp) FPoweredUp(reader, clockReader);
  FFirstCount[reader] = true;
}

std::string TPoll::GetLastData() {
  std::lock_guard<std::mutex> lock(FCommandMutex);
  return FLastData;
}

std::size_t TPoll::PendingCommands() {
  std::lock_guard<std::mutex> lock(FCommandMutex);
  return FCommands.size();
}

std::string TPoll::IntToDigits(int value, int count) {
  // A negative value is written as zero; callers pass pulse times.
  long long v = value < 0 ? 0 : value;
  std::string digits(static_cast<std::size_t>(count < 0 ? 0 : count), '0');
  for (int i = count - 1; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return digits;
}

}  // namespace halvex
