#pragma once
// TCard: one serial loop of up to 16 addressed readers. It holds the line
// and timing settings, each reader's gate state and display messages, the
// events through which reader events reach the main thread, and the command
// builders through which the loop logic talks to its readers. Open starts
// the poller (with its hand-over); Close stops both.
//
// Threads: the main thread sets the properties (before Open), opens and
// closes the card, calls the builders and runs every event handler. The
// polling thread works from its own copy of the settings and re-sends a
// gate state after a power-up answer (marking a clock reader). FCommandLock
// guards the gate states, the clock-reader marks and the messages; it is
// never held during a transaction or a handler. The poller guards its
// command queue and last answer with a lock of its own, taken after this one.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "readers/LineSettings.h"
#include "readers/ReaderEvents.h"

namespace halvex {

class SerialPort;
class TMessLog;
class TPoll;

// Opens the line for a port number; null with the reason in `error`.
using TPortOpener = std::function<std::unique_ptr<SerialPort>(std::int16_t port, int baud, std::string& error)>;

// The reader clock text hhnnssyymmdd of one reading of the clock.
std::string ClockText(Clock& clock);
std::string ClockText(TDateTime moment);

class TCard {
 public:
  static constexpr int kMaxReader = 16;
  static constexpr int kTextLimit = 129;  // characters after the letter of "G"/"B"

  // The event loop is the main thread's; the clock times the line and the
  // hand-over pause (default: the loop's clock).
  explicit TCard(EventLoop& loop, TMessLog* log = nullptr);
  TCard(EventLoop& loop, Clock& clock, TMessLog* log);
  ~TCard();  // Close()
  TCard(const TCard&) = delete;
  TCard& operator=(const TCard&) = delete;

  // Events, fired on the main thread only. Bind them before Open: the
  // poller posts only the kinds whose event was bound when it started.
  // One handler a row of HALVEX_READER_EVENTS: OnCounter, OnData, OnPowerUp...
#define HALVEX_CARD_HANDLER(kind, name, type) type On##name;
  HALVEX_READER_EVENTS(HALVEX_CARD_HANDLER)
#undef HALVEX_CARD_HANDLER

  // Settings; written only while not polling (the poller takes a copy at
  // Open, so a later write counts from the next Open on).
  bool NoInputs() const { return FLine.NoInputs; }
  void SetNoInputs(bool v) { FLine.NoInputs = v; }
  bool NoCounters() const { return FLine.NoCounters; }
  void SetNoCounters(bool v) { FLine.NoCounters = v; }
  std::int16_t Port() const { return FLine.Port; }
  void SetPort(std::int16_t v) { FLine.Port = v; }
  std::int16_t Readers() const { return static_cast<std::int16_t>(FLine.LastReader - FLine.FirstReader + 1); }
  void SetReaders(std::int16_t n);
  std::int16_t FirstReader() const { return FLine.FirstReader; }
  void SetFirstReader(std::int16_t v);
  std::int16_t LastReader() const { return FLine.LastReader; }
  void SetLastReader(std::int16_t v);
  int Baud() const { return FLine.Baud; }
  void SetBaud(int v) { FLine.Baud = v; }
  std::int16_t TurnAround() const { return FLine.TurnAround; }
  void SetTurnAround(std::int16_t v) { FLine.TurnAround = v; }
  bool PayOnFoot() const { return FLine.PayOnFoot; }
  void SetPayOnFoot(bool v) { FLine.PayOnFoot = v; }
  int PollDelay() const { return FLine.PollDelay; }
  void SetPollDelay(int v) { FLine.PollDelay = v; }
  int RespDly() const { return FLine.RespDly; }
  void SetRespDelay(int ms) { FLine.RespDly = ms; }
  int OffLineDly() const { return FLine.OffLineDly; }
  // A copy of the last valid poll answer's payload; empty when not polling.
  std::string CardNo() { return GetCardNo(); }
  std::string GetCardNo();

  // Per-reader texts; a reader outside 0..16 is ignored. The bytes 0x00 to
  // 0x06 become blanks: they would end or restart a frame on the line.
  void SetIdleMessage(int reader, const std::string& text);
  void SetGateUpMessage(int reader, const std::string& text);
  bool GetGateUp(int reader);
  bool ClockReader(int reader);
  void SetClockReader(int reader, bool v);

  // Main thread. Open closes a running poller first and starts afresh.
  bool Open();
  // Main thread, never from inside one of this card's own event handlers:
  // that handler's hand-over could not end.
  void Close();
  bool Polling() const { return FPoll != nullptr; }
  // Main thread: the polling thread ended on a failing line (Close, then
  // Open to try again).
  bool LineFailed() const;
  // Main thread, before a Close that is not a failure: no further report is
  // taken, and the card data, memory records and barcodes already taken are
  // handled now, while `more` says there is time. Returns how many events
  // were fired.
  int ServeReports(const std::function<bool()>& more);
  // Why the last Open failed ("open /dev/ttyS0: No such file or directory").
  const std::string& OpenError() const { return FOpenError; }

  // Command builders; nothing happens while not polling.
  void GateOpenMsg(std::int16_t reader, bool open, int pulse, const std::string& msg);
  void SetGate(std::int16_t reader, bool up);
  void PulseOutput(std::int16_t reader, int output, int time);
  void SetOutputs(std::int16_t reader, bool on, std::uint16_t mask);
  void SendSign(std::int16_t reader, const std::string& text);
  void SendTimeDate(std::int16_t reader, const std::string& text);
  void SendSpitterAck(std::int16_t reader, const std::string& text);

  // The event kinds with an assigned event, one bit a kind (1 << kind);
  // main thread.
  std::uint32_t BoundEvents() const;

  // Firing; the hand-over calls this on the main thread. An unbound or
  // unknown kind fires nothing.
  void Fire(int kind, const TEventValues& v);
  // Inside a handler that Fire called: how long ago the event was posted,
  // by the card's clock. 0 elsewhere and for an event without a stamp.
  std::int64_t FiringAgeMs();
  // While *flag holds, Fire does nothing: a stop is coming and no handler
  // is to begin (the events would be discarded with the card anyway).
  void SetStopFlag(const std::atomic<bool>* flag) { FStopFlag = flag; }

  // Platform seams: the line (default: "COMn" through the registry file
  // beside the program) and the log.
  void SetPortOpener(TPortOpener opener) { FPortOpener = std::move(opener); }
  std::unique_ptr<SerialPort> OpenLine(std::string& error);
  // A poller for the current settings and bound events, its line not yet
  // attached (Open starts it; tests drive its steps).
  std::unique_ptr<TPoll> MakePoller();
  void SetLog(TMessLog* log) { FLog = log; }
  TMessLog* Log() const { return FLog; }
  Clock& GetClock() { return FClock; }
  EventLoop& GetLoop() { return FLoop; }
  // The running poller (tests); null when not polling.
  TPoll* Poller() { return FPoll.get(); }

 private:
  static bool InTable(int reader) { return reader >= 0 && reader <= kMaxReader; }
  void Queue(std::int16_t reader, char letter, const std::string& text);
  // Polling thread: a reader answered with a power-up; its gate state goes
  // out again.
  void RestoreGate(std::int16_t reader, bool clockReader);

  EventLoop& FLoop;   // not owned
  Clock& FClock;      // not owned
  TMessLog* FLog;     // not owned; may be null
  TPortOpener FPortOpener;
  std::mutex FCommandLock;  // never taken twice: the poller's queue has its own
  std::unique_ptr<TPoll> FPoll;  // owned; null while not polling
  std::string FOpenError;
  std::int64_t FFiringArrival = -1;  // main thread: the stamp of the event being fired
  const std::atomic<bool>* FStopFlag = nullptr;  // not owned; may be null

  TLineSettings FLine;

  std::array<bool, kMaxReader + 1> FGateUp{};
  std::array<bool, kMaxReader + 1> FClockReader{};
  std::array<std::string, kMaxReader + 1> FIdleMsg;
  std::array<std::string, kMaxReader + 1> FGateUpMsg;
};

// Blanks the bytes 0x00 to 0x06 of a display text.
std::string SafeDisplayText(const std::string& text);

}  // namespace halvex
