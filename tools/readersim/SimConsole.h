#pragma once
// The command interface of halvex-readersim: one text line per command
// (typed, piped or read from a script), and one output line per frame that
// is not a plain poll, readable ("reader 4 <- G 005 Welcome Ann") or as
// JSON. Help() lists every command.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <deque>
#include <string>
#include <thread>

#include "readersim/ReaderSimulator.h"

namespace halvex::sim {

struct ConsoleOptions {
  bool json = false;   // one JSON object a line instead of text
  bool polls = false;  // plain polls and their acknowledgements too
  // Lines are written by a thread of their own, so that a stalled reader of
  // the output never holds up the answers on the line.
  bool async = false;
};

class SimConsole {
 public:
  SimConsole(ReaderSimulator& sim, std::ostream& out, ConsoleOptions options = {});
  ~SimConsole();  // writes what is left
  SimConsole(const SimConsole&) = delete;
  SimConsole& operator=(const SimConsole&) = delete;

  enum class Result { Ok, Error, Quit };
  // Runs one command line (blank lines and "#" comments do nothing).
  Result Execute(const std::string& line);
  int ExitCode() const { return FExitCode; }

  // The simulator's listener: prints the frame and wakes "wait".
  void OnFrame(const SimFrame& frame, const SimAnswer& answer);

  // Prints an information or error line in the output's format.
  void Info(const std::string& text);
  void Fail(const std::string& text);

  static std::string Help();

  // "G 005 Welcome Ann": a request frame's letter and text, readable.
  static std::string RequestText(const SimFrame& frame);
  // "C 1234567": an answer body's type and payload, readable.
  static std::string AnswerText(const std::string& body);
  // The 17-character record of a ticket spitter for an issue at `when`
  // (seconds since the epoch, local time) from `lane`.
  static std::string TicketRecord(std::int64_t when, int lane, int number, int flags);
  // The 10-character barcode of that ticket (record characters 2 to 11).
  static std::string TicketBarcode(std::int64_t when, int lane);

 private:
  void Line(const std::string& text);
  std::string Json(const SimFrame& frame, const SimAnswer* answer, bool request) const;

  ReaderSimulator& FSim;
  std::ostream& FOut;
  ConsoleOptions FOptions;
  std::atomic<bool> FPolls;  // changed by "polls" while frames arrive
  void Writer();

  std::mutex FOutMutex;
  std::condition_variable FOutChanged;
  std::deque<std::string> FPending;  // async lines not yet written
  std::uint64_t FDropped = 0;
  bool FOutStop = false;
  std::thread FWriter;  // owned; async only
  SimClock::time_point FStart;
  int FExitCode = 0;
  int FNextTicket = 1;
  std::string FLastBarcode;

  std::mutex FSeenMutex;
  std::condition_variable FSeenChanged;
  std::map<std::pair<int, char>, std::uint64_t> FSeen;  // frames by reader and letter
  std::map<int, std::string> FLastRecord;               // counter / input record last printed
};

}  // namespace halvex::sim
