#pragma once
// TPoll: the polling thread of one reader loop. It owns the line and speaks
// the reader protocol: one transaction at a time, a request frame and at
// most one response frame. Each step sends the oldest queued command, then
// polls the next reader; it keeps each reader's link state, queues its own
// acknowledgements and posts reader events into the hand-over.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "readers/LineSettings.h"
#include "readers/ProcessInfo.h"
#include "readers/ReaderEvents.h"

namespace halvex {

class SerialPort;
class TMessLog;

// What a poller is given besides its settings by the loop it serves.
struct TPollLinks {
  EventLoop& Loop;        // the main thread's; not owned
  Clock& LineClock;       // times the line and the hand-over; not owned
  TMessLog* Log;          // not owned; may be null
  std::uint32_t Bound;    // the event kinds to post, one bit a kind (1 << kind)
  TFireEvent Fire;        // main thread: fires a handed-over event
  // Polling thread: a reader answered with a power-up ("p": one that shows
  // the clock); its gate state is to go out again.
  std::function<void(std::int16_t reader, bool clockReader)> PoweredUp;
};

class TPoll {
 public:
  static constexpr int kReaders = 17;             // entry 0 belongs to no reader
  static constexpr std::size_t kCommandCap = 1024;
  static constexpr std::size_t kMaxResponseBytes = 512;
  static constexpr std::int64_t kMaxResponseMs = 2000;
  static constexpr int kFailLimit = 4;
  // Transactions in a row whose line reported a failure (a hang-up, EIO, a
  // failed write) after which the polling thread ends: the line is gone.
  static constexpr int kLineFailLimit = 10;
  static constexpr std::int64_t kIdlePauseMs = 10;
  // The address characters of readers 1 to 16 at the front of an answer.
  static constexpr unsigned char kFirstAddressChar = 0x31;
  static constexpr unsigned char kLastAddressChar = 0x40;

  struct TCommand {
    std::string Cmd;            // letter, then text
    std::int16_t CmdReader = 0;
  };

  // Created suspended; the hand-over starts at once. The settings are taken
  // as they are now; only the kinds in links.Bound are posted.
  TPoll(const TLineSettings& settings, TPollLinks links);
  ~TPoll();  // stops the hand-over, then the polling thread; closes the line
  TPoll(const TPoll&) = delete;
  TPoll& operator=(const TPoll&) = delete;

  // Takes an opened line, empties its receive side and starts the polling
  // thread; false with the reason in `error` (the line is closed then).
  bool Start(std::unique_ptr<SerialPort> line, std::string& error);
  // Takes an opened line without starting the thread (tests drive the steps).
  void AttachPort(std::unique_ptr<SerialPort> port);
  // Tells the polling thread to stop and waits for it; the line is closed.
  void Stop();
  // Any thread: from the next step on only queued commands go out, so no
  // further report is taken (and acknowledged) from a loop about to close.
  void HoldPolls() { FPollsHeld = true; }
  // Any thread: the polling thread ended because the line failed; the
  // line is closed, the card has to be opened again.
  bool LineFailed() const { return FLineFailed; }

  // One step of the cycle: the command step, then the poll of the next reader.
  void Step();
  bool Transact(int retries, std::int16_t reader, const std::string& cmd, std::string& response);
  bool SendFrame(std::int16_t reader, const std::string& data);
  bool ReadByte(std::uint8_t& b);
  bool ReceiveFrame(std::string& response);

  // Any thread. Drops a reader outside FirstReader..LastReader.
  void QueueCommand(std::int16_t reader, char letter, const std::string& text);
  // After a power-up answer: the gate state goes out again, the next
  // counter answer is a baseline.
  void RestoreReader(std::int16_t reader, bool clockReader);
  std::string GetLastData();  // a copy
  static std::string IntToDigits(int value, int count);
  // The poll letter for the reader's next poll (counts the poll).
  char NextPollLetter(std::int16_t reader);

  std::int16_t CurReader = 1;
  TProcessInfo& ProcessInfo() { return *FProcessInfo; }
  // Polling thread (or a test driving the steps).
  bool Online(int reader) const { return FOnline[reader]; }
  int FailCount(int reader) const { return FFailCount[reader]; }
  std::size_t PendingCommands();

 private:
  void Execute();
  bool CommandStep();  // true when a command went out
  bool PollStep();     // true when a reader was polled
  void HandleResponse(std::int16_t reader, const std::string& body);
  // The answer begins with the address character of a reader other than the one asked.
  static bool FromAnotherReader(std::int16_t reader, const std::string& body);
  void HandleInputBoard(std::int16_t reader, const std::string& payload);
  void HandleCounters(std::int16_t reader, const std::string& payload);
  void Post(int kind, std::int16_t reader, const std::string& value = "", bool comstat = false);
  // Into the hand-over, unless nobody listens: an unbound event would only
  // hold the next one up for a pause.
  void Post(int kind, const TEventValues& values);
  // Link-state rules, one per state before the transaction.
  void FirstTransaction(std::int16_t reader, bool ok);
  void OnlineTransaction(std::int16_t reader, bool ok);
  void OfflineTransaction(std::int16_t reader, bool ok);
  // The line reported a failure in this transaction.
  void LineFailure();
  // Empties the receive side, bytes already taken from the line included.
  void PurgeInput();
  // Sleeps on the loop's clock; false when told to stop meanwhile. With
  // forCommand, a command queued meanwhile ends it too.
  bool Pause(std::int64_t ms, bool forCommand = false);

  const TLineSettings FLine;                    // as taken at creation
  Clock& FClock;                                // not owned
  TMessLog* FLog;                               // not owned; may be null
  std::function<void(std::int16_t, bool)> FPoweredUp;
  std::unique_ptr<SerialPort> FPort;           // owned
  std::unique_ptr<TProcessInfo> FProcessInfo;  // owned
  const std::uint32_t FBound;                   // the kinds posted
  // Taken after the card's lock, never before it: the card queues
  // a gate state while it holds its own.
  std::mutex FCommandMutex;
  std::deque<TCommand> FCommands;               // under FCommandMutex
  bool FOverflowLogged = false;                 // under FCommandMutex
  std::string FLastData;                        // under FCommandMutex
  std::int64_t RespDeadline = 0;                // 0: timing starts at the next read
  // Bytes taken from the line and not yet handed out by ReadByte.
  std::array<std::uint8_t, 64> FIn{};
  std::size_t FInPos = 0, FInLen = 0;

  std::array<bool, kReaders> FOnline;
  std::array<int, kReaders> FFailCount{};
  std::array<bool, kReaders> FFirstPoll;
  std::array<bool, kReaders> FFirstCount;
  std::array<std::string, kReaders> FLastCounters;
  std::array<int, kReaders> FCounterPollCount{};
  std::array<int, kReaders> FInputPollCount{};

  std::mutex FStopMutex;
  std::condition_variable FStopWake;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FPollsHeld{false};
  std::atomic<bool> FLineFailed{false};
  bool FIoFailed = false;     // polling thread: the transaction's line reported a failure
  int FLineFailures = 0;      // polling thread: transactions in a row with one
  std::string FLineError;     // polling thread: the last failure's text
  bool FCommandArrived = false;  // under FStopMutex
  std::thread FThread;  // owned; joined by Stop()
};

}  // namespace halvex
