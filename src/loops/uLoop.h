#pragma once
// TLoop: one serial loop of up to 16 addressed readers and the devices behind
// them. It owns its own connection keeper and connection, its reader link
// (TCard) whose events it routes, its event logger and the table of its
// device slots (kind, id and name, one lot counter and one door and fire
// input object per address). The work itself is done by its parts: the card
// lane (Cards()), the ticket devices (Tickets()), the tick's outputs
// (Outputs()) and the printer status, each with its share of the
// per-computer ini settings. Everything runs on the main thread.
//
// A loop takes its state at construction (State()); only a line that could
// not be opened, or that failed while polling, changes it afterwards: the
// periodic work opens it again (CheckLine). Changes to the loop's rows or to
// the ini file take effect at the next start-up.
//
// Fire inputs: each fire-state change that one of the loop's inputs wrote to
// the database raises FireChanged (TakeFireChange() reads and clears it) and
// calls OnFireChange when set, so that the periodic work can hold or release
// the fire gates at its next tick instead of its next minute.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "loops/uCardLane.h"
#include "loops/uDeviceSlots.h"
#include "loops/uLoopLinks.h"
#include "loops/uLoopOutputs.h"
#include "loops/uPrinter.h"
#include "loops/uTicketDevices.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/Pinger.h"
#include "readers/Card.h"

namespace halvex {

class TCounter;
class TEventLog;
class TFireInputs;
class TInput;
class TMessLog;
class TODBC;
class TODBCConn;
class TODBCStatement;

// The states of a loop (fixed at construction).
enum class TLoopState {
  lsInert,         // the database was unreachable at creation: no reader link
  lsNoLoopRow,     // no row of table loop has the id
  lsDisabled,      // not enabled, not named POE/POF
  lsSoftCounting,  // not enabled, named POE/POF: follows the soft counts
  lsRunning,       // enabled, port open, polling
  lsPortFailed,    // enabled, the port could not be opened
  lsSetupFailed,   // the set-up stopped at an error
};

// "inert", "no loop row", "disabled", "soft counting", "running", "port failed", "set-up failed".
std::string LoopStateText(TLoopState state);

// Test seams; empty or null means the real thing.
struct TLoopSeams {
  TPortOpener PortOpener;     // the loop's line (default: "COMn" through the registry file)
  IPinger* Pinger = nullptr;  // the keeper's pinger (default: the ICMP pinger)
  std::string IniFile;        // the ini file (default: beside the program)
  std::string RegistryFile;   // connection settings and port map (default: beside the program)
  TFireInputs* FireInputs = nullptr;  // the set of fire inputs that are on (default: the process's)
  std::function<void(const std::string& sql)> SqlTrace;  // sees every text of the loop's connection
  const std::atomic<bool>* StopAsked = nullptr;  // set: no reader event is handled any more
};

class TLoop {
 public:
  // A card, memory record or barcode that waited longer than this since its
  // answer came is not decided: its holder has gone or presents again.
  static constexpr std::int64_t kStaleEventMs = 10'000;
  // A port that failed is opened again at most this often.
  static constexpr std::int64_t kReopenMs = 30'000;

  // Connects the loop's own keeper; when the database is reached, upgrades
  // the schema and sets up the reader link, devices and settings. Returns a
  // loop whether or not the database could be reached.
  TLoop(TMessLog* log, int loopId, EventLoop& events, Clock& clock, TLoopSeams seams = {});
  // Stops the reader link before it frees counters, inputs and connection.
  ~TLoop();
  TLoop(const TLoop&) = delete;
  TLoop& operator=(const TLoop&) = delete;

  // ---- set-up (constructor only) ----
  void UpgradeTables();
  void CreateCardInterface();

  // One passage at the reader's address, on its soft count and the lots.
  void CountPassage(std::int16_t reader);

  // ---- reader-event handlers, bound to the TCard events ----
  void CounterEvent(std::int16_t reader, const std::string& data);
  void InputEvent(std::int16_t reader, const std::string& data);
  void PrinterEvent(std::int16_t reader, const std::string& data);
  void OfflineEvent(std::int16_t reader);
  void PowerUpEvent(std::int16_t reader);
  void CardDataEvent(std::int16_t reader, const std::string& data);
  void MemoryDataEvent(std::int16_t reader, const std::string& data);
  void BarcodeEvent(std::int16_t reader, const std::string& data);

  // ---- tick operations of the periodic work ----
  // A running loop whose line failed is closed; a loop whose port failed is
  // opened again once kReopenMs have passed since the last attempt. One log
  // line per change of state.
  void CheckLine();

  // ---- accessors ----
  TMessLog* Log() const { return FLog; }
  TEventLog* EventLog() const { return FEventLog.get(); }
  TODBCConn& Conn() const { return *FConn; }
  TODBC& Db() const { return *FDb; }
  // Null when the database was unreachable at creation.
  TCard* Card() const { return FCard.get(); }
  int LoopId() const { return FLoopId; }
  bool Verbose() const { return FVerbose; }
  TLoopState State() const { return FState; }
  // The loop row's enabled flag (false without a row).
  bool Enabled() const { return FEnabled; }
  bool RfModem() const { return FRfModem; }
  const std::string& Name() const { return FName; }
  int Port() const { return FPort; }
  // The lowest and highest device address found (0 and 0 without devices);
  // the reader range polled is the card's FirstReader/LastReader.
  int Lowest() const { return FLowest; }
  int Highest() const { return FHighest; }
  std::int16_t FirstReader() const { return FCard ? FCard->FirstReader() : 1; }
  std::int16_t LastReader() const { return FCard ? FCard->LastReader() : 0; }
  // The device kind at an address; dtCardReader outside the table and for
  // any stored value other than 1 and 2.
  TDeviceTypes DeviceKind(int reader) const;
  // The device_type as stored at an address (0 outside the table).
  int DeviceType(int reader) const;
  // id and name of the device row at an address (0 and '' without one).
  int DeviceId(int reader) const;
  std::string DeviceName(int reader) const;
  TCounter* CounterAt(int reader) const;
  TInput* InputAt(int reader) const;
  // The device table, addresses 0 to the highest device address.
  const TDeviceSlots& Devices() const { return FSlots; }
  // The set-up marked the lot-full signs and outputs of all its devices for
  // the first tick.
  bool LotFlagsMarked() const { return FLotFlagsMarked; }
  // The ini setting that keeps a POE/POF loop from soft counting.
  bool NoRemoteCounts() const { return FNoRemoteCounts; }
  Clock& GetClock() const { return FClock; }
  EventLoop& Events() const { return FEvents; }
  TCardLane& Cards() { return FCards; }
  TTicketDevices& Tickets() { return FTickets; }
  TLoopOutputs& Outputs() { return FOutputs; }

  // Reads and clears the note that a fire input wrote a change.
  bool TakeFireChange();
  // Called by the loop's inputs after each fire-state change they wrote.
  void FireStateWritten(std::int16_t reader, bool on);
  std::function<void(std::int16_t reader, bool on)> OnFireChange;

 private:
  void SetUpEnabled(int port);
  // Reads the loop's device rows with an address of 0 to maxAddress:
  // Lowest/Highest, and per row `each` (address, row).
  bool ReadDevices(int maxAddress, const std::function<void(int address, TODBCStatement& row)>& each);
  void ReadSettings();
  void OpenPort(int port);
  void SetUpSoftCounters();
  void MarkLotFlags();
  void OnlineFlag(std::int16_t reader, bool online);
  // The event being handled waited too long: says so in one line (true).
  bool Stale(const char* event, std::int16_t reader, const std::string& data);
  void LogState();
  std::string IniFileName() const;

  TMessLog* FLog;                          // not owned
  EventLoop& FEvents;                      // not owned
  Clock& FClock;                           // not owned
  TLoopSeams FSeams;
  std::unique_ptr<TEventLog> FEventLog;    // owned
  std::unique_ptr<TODBC> FDb;              // owned; freed after FConn
  std::unique_ptr<TODBCConn> FConn;        // owned
  std::unique_ptr<TCard> FCard;            // owned
  TFireInputs* FFireInputs;                // not owned
  int FLoopId;
  bool FVerbose = true;
  TLoopState FState = TLoopState::lsInert;
  bool FRetryPort = false;           // a failed port is opened again
  std::int64_t FLastOpenTick = 0;    // the loop's clock at the last attempt
  bool FEnabled = false;
  bool FRfModem = false;
  std::string FName;
  int FPort = 0;
  int FLowest = 0;
  int FHighest = 0;
  TDeviceSlots FSlots;  // per reader address, 0 to the highest device address
  bool FLotFlagsMarked = false;
  bool FNoRemoteCounts = false;
  bool FFireChanged = false;
  TLoopLinks FLinks{FLog, FClock, FLoopId, FVerbose, FDb, FConn, FCard, FEventLog,
                    [this](std::int16_t reader) { CountPassage(reader); }};
  TCardLane FCards{FLinks};
  TTicketDevices FTickets{FLinks, FCards};
  TLoopOutputs FOutputs{FLinks, FSlots};
  TPrinterStatus FPrinter{FLinks};
};

}  // namespace halvex
