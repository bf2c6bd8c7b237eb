#pragma once
// The far end of a reader loop: up to 16 addressed readers behind a
// pseudo-terminal. The loop under test opens Device() as its serial port.
//
// Every request frame that arrives is recorded. A present reader answers
// each frame addressed to it: a poll ("C", "R", "I") with its next queued
// report, else with a lone acknowledgement 0x06; any other command with
// 0x06. Absent readers stay silent. Faults spoil a reader's next answers.
//
//   ReaderSimulator sim;
//   sim.SetPresent(1);
//   sim.QueueReport(1, 'C', "123");           // card 123 at reader 1
//   sim.WaitFor([](auto& f) { return CountLetter(f, 1, 'B') > 0; });
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvex {
class Pty;
}

namespace halvex::test {

struct SimFrame {
  int reader = 0;        // address byte - 0x30
  std::string data;      // letter, then text
  bool payOnFoot = false;
  bool checkOk = false;
  char Letter() const { return data.empty() ? '\0' : data[0]; }
  std::string Text() const { return data.size() > 1 ? data.substr(1) : std::string(); }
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
};

class ReaderSimulator {
 public:
  ReaderSimulator();
  ~ReaderSimulator();
  ReaderSimulator(const ReaderSimulator&) = delete;
  ReaderSimulator& operator=(const ReaderSimulator&) = delete;

  bool Ok() const;
  // The serial device the loop opens.
  std::string Device() const;

  void SetPresent(int reader, bool present = true);
  void SetPresent(int first, int last, bool present);
  // Answers paced at 9600 baud (about 1.04 ms a byte, the request's own
  // time on the wire first); off by default.
  void SetPaced(bool paced);
  void SetLateMs(int ms);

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

  std::vector<SimFrame> Frames();
  std::size_t FrameCount();
  void ClearFrames();
  // Waits until pred(frames) holds; false after timeoutMs.
  bool WaitFor(const std::function<bool(const std::vector<SimFrame>&)>& pred, int timeoutMs = 20000);

  // Bytes seen on the line both ways (for the wire limit).
  std::uint64_t BytesIn();
  std::uint64_t BytesOut();

  // The registry-file section that maps Device() to "COMn", for a service
  // that opens its loop by port number (HalvexServer.reg beside it).
  std::string SerialCommSection(int comNumber) const;

  // Framed body, for hand-made raw answers.
  static std::string Frame(const std::string& body);

 private:
  struct Reader {
    bool present = false;
    std::deque<std::pair<std::string, std::optional<SimFault>>> reports;  // framed answers
    std::deque<std::pair<SimFault, char>> faults;  // fault, letter or '\0'

  };
  void Run();
  void OnFrame(const std::string& raw);
  std::string Spoil(std::string answer, SimFault fault, bool& silent, bool& late);
  void Send(const std::string& bytes, std::size_t requestBytes, bool late);

  std::unique_ptr<Pty> FPty;  // owned
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  Reader FReaders[17];
  std::vector<SimFrame> FFrames;
  bool FPaced = false;
  int FLateMs = 90;
  bool FStop = false;
  std::uint64_t FBytesIn = 0, FBytesOut = 0;
  std::thread FThread;  // owned
};

// Frames the simulator saw for a reader with a letter.
int CountLetter(const std::vector<SimFrame>& frames, int reader, char letter);
// Letters of the polls ("C", "R", "I") sent to a reader, in order.
std::string PollLetters(const std::vector<SimFrame>& frames, int reader);

}  // namespace halvex::test
