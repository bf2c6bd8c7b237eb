#pragma once
// The far end of a reader loop: up to 16 addressed readers behind a
// pseudo-terminal (the loop opens Device() as its serial port), or behind a
// line inside the process on the loop's own clock (OpenLine).
//
// Every request frame that arrives is recorded (unless recording is off)
// and handed to the listener. A present reader answers each frame
// addressed to it: a poll ("C", "R", "I") with its next queued report,
// else an "R" poll with its counter record and an "I" poll with its input
// record when it has one, else with a lone acknowledgement 0x06; any other
// command with 0x06. Absent readers stay silent. Faults spoil a reader's
// next answers.
//
//   ReaderSimulator sim;
//   sim.SetPresent(1);
//   sim.QueueReport(1, 'C', "123");           // card 123 at reader 1
//   sim.WaitFor([](auto& f) { return CountLetter(f, 1, 'B') > 0; });
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace halvex {
class Clock;
class ManualClock;
class Pty;
class SerialPort;
}

namespace halvex::sim {

using SimClock = std::chrono::steady_clock;

struct SimFrame {
  int reader = 0;        // address byte - 0x30
  std::string data;      // letter, then text
  bool payOnFoot = false;
  bool checkOk = false;
  SimClock::time_point first{};  // first byte read
  SimClock::time_point last{};   // check byte read
  char Letter() const { return data.empty() ? '\0' : data[0]; }
  std::string Text() const { return data.size() > 1 ? data.substr(1) : std::string(); }
  bool IsPoll() const { return data == "C" || data == "R" || data == "I"; }
};

enum class SimFault {
  Silent,        // no answer at all
  Noise,         // noise bytes before the 0x01
  WrongCheck,    // check byte off by one
  MissingCheck,  // frame ends after the 0x04
  AckInBody,     // a 0x06 in the middle of the body
  StartInBody,   // the body begins, a 0x01 starts it afresh
  NoEnd,         // 600 body bytes and no 0x04
  Late,          // the answer comes LateMs() after the frame
  OtherAddress,  // the answer carries the address of another reader (the one polled before)
};

// What a reader did with one request frame.
struct SimAnswer {
  enum class Source { None, Ack, Report, Counters, Inputs };
  Source source = Source::None;  // None: no answer (absent, silent, bad frame)
  std::string bytes;             // as sent
  std::string body;              // type and payload of a framed answer, before any fault
  std::optional<SimFault> fault;
  SimClock::time_point first{};  // first byte written
  SimClock::time_point last{};   // last byte written
};

struct SimReaderStats {
  std::uint64_t polls = 0;      // "C", "R", "I" frames
  std::uint64_t commands = 0;   // every other frame
  std::uint64_t badFrames = 0;  // wrong check byte
  std::uint64_t reports = 0;    // queued reports answered
  std::uint64_t faults = 0;     // answers spoilt or left out by a fault
};

class ReaderSimulator {
 public:
  using Listener = std::function<void(const SimFrame&, const SimAnswer&)>;

  ReaderSimulator();
  ~ReaderSimulator();
  ReaderSimulator(const ReaderSimulator&) = delete;
  ReaderSimulator& operator=(const ReaderSimulator&) = delete;

  bool Ok() const;
  std::string Error() const;
  // The serial device the loop opens.
  std::string Device() const;

  void SetPresent(int reader, bool present = true);
  void SetPresent(int first, int last, bool present);
  bool Present(int reader);
  // Answers paced at 9600 baud (about 1.04 ms a byte, the request's own
  // time on the wire first); off by default.
  void SetPaced(bool paced);
  void SetLateMs(int ms);
  // Called on the simulator's thread for every frame, after its answer.
  // Returns once a call of the listener before it has ended.
  void SetListener(Listener listener);
  // Frames() keeps every frame while on (the default).
  void SetRecording(bool on);

  // A report answered to a later poll of the reader: body = address
  // character, type, payload; spoilt by `fault` when one is given.
  void QueueReport(int reader, char type, const std::string& payload,
                   std::optional<SimFault> fault = std::nullopt);
  // Raw answer bytes to a later poll, sent as they are.
  void QueueRaw(int reader, const std::string& bytes, std::optional<SimFault> fault = std::nullopt);
  // The reader's next `count` answers are spoilt: of any frame, or only of
  // frames with the command letter `letter`.
  void QueueFault(int reader, SimFault fault, int count = 1, char letter = '\0');
  std::size_t QueuedReports(int reader);
  // Each answer of the reader is spoilt with `percent` % chance by one of
  // `kinds`, drawn at random (0: off). A report whose answer such a fault
  // keeps from the loop (all but noise and a restarted body; the loop takes
  // no late answer nor one with another reader's address)
  // stays queued and is answered again at the next poll, as a reader
  // repeats a report until it is acknowledged.
  void SetRandomFaults(int reader, int percent, std::vector<SimFault> kinds);
  void SetRandomSeed(std::uint32_t seed);
  // Drops the reader's queued reports and faults.
  void ClearQueue(int reader);

  // The record answered to each "R" / "I" poll that no report takes;
  // nullopt: a lone acknowledgement (the default).
  void SetCounters(int reader, std::optional<std::string> record);
  std::optional<std::string> Counters(int reader);
  void SetInputs(int reader, std::optional<std::string> record);
  std::optional<std::string> Inputs(int reader);

  SimReaderStats Stats(int reader);

  std::vector<SimFrame> Frames();
  std::size_t FrameCount();
  void ClearFrames();
  // Waits until pred(frames) holds; false after timeoutMs.
  bool WaitFor(const std::function<bool(const std::vector<SimFrame>&)>& pred, int timeoutMs = 20000);

  // True while the simulator on its pseudo-terminal is behind its own
  // schedule: a request waits unread, or an answer (or its next byte) is
  // overdue (a crowded machine starving its thread). A fault's lateness is
  // on schedule. A line of OpenLine is never behind.
  bool Behind();

  // Bytes seen on the line both ways (for the wire limit).
  std::uint64_t BytesIn();
  std::uint64_t BytesOut();

  // The registry-file section that maps Device() to "COMn", for a service
  // that opens its loop by port number (HalvexServer.reg beside it).
  std::string SerialCommSection(int comNumber) const;
  static std::string SerialCommSection(const std::string& device, int comNumber);

  // Framed body, for hand-made raw answers.
  static std::string Frame(const std::string& body);

  // A line to the readers inside the process, for a loop on `clock`
  // instead of Device(): a request is answered as it is written, and each
  // answer byte arrives at its time on the clock, paced at 9600 baud after
  // the request's own time on the wire (a late answer LateMs() later). Frame and
  // answer times count the clock's milliseconds. The line must go before
  // the simulator.
  std::unique_ptr<SerialPort> OpenLine(Clock& clock);
  // True when stepping `clock` cannot overtake a line: the thread that
  // writes to each open line waits on the clock for a moment still ahead.
  bool LinesSettled(ManualClock& clock);

 private:
  class Line;
  friend class Line;
  struct Reader {
    bool present = false;
    std::deque<std::pair<std::string, std::optional<SimFault>>> reports;  // framed answers
    std::deque<std::pair<SimFault, char>> faults;  // fault, letter or '\0'
    std::optional<std::string> counters, inputs;
    int randomPercent = 0;
    std::vector<SimFault> randomKinds;
    SimReaderStats stats;
  };
  void Run();
  // `line`: where the answer goes; the pseudo-terminal when null.
  void OnFrame(const std::string& raw, SimClock::time_point first, Line* line = nullptr);
  std::string Spoil(std::string answer, SimFault fault, bool& silent, bool& late);
  void Send(const std::string& bytes, std::size_t requestBytes, bool late, SimAnswer& answer, Line* line);

  std::unique_ptr<Pty> FPty;  // owned
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  Reader FReaders[17];
  std::vector<SimFrame> FFrames;
  std::mutex FListenerMutex;  // held during each call of the listener
  Listener FListener;         // FListenerMutex
  bool FRecording = true;
  std::mt19937 FRandom{1};
  bool FPaced = false;
  int FLateMs = 90;
  bool FStop = false;
  bool FBusy = false;            // bytes read and not yet answered
  SimClock::time_point FDue{};   // when the simulator's next step is due
  std::uint64_t FBytesIn = 0, FBytesOut = 0;
  std::vector<Line*> FLines;  // FMutex; open lines, not owned
  std::thread FThread;  // owned
};

// Frames the simulator saw for a reader with a letter.
int CountLetter(const std::vector<SimFrame>& frames, int reader, char letter);
// Letters of the polls ("C", "R", "I") sent to a reader, in order.
std::string PollLetters(const std::vector<SimFrame>& frames, int reader);

}  // namespace halvex::sim
