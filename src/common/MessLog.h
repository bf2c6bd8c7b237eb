#pragma once
// The one text log of the service: time-stamped lines queued in memory and
// appended to the (daily) file on Log(), or when 250 lines wait. Any thread
// may log; one lock guards the queue and the file.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/Format.h"
#include "platform/Clock.h"

namespace halvex {

// The log's four switches, all off by default; name them when creating a
// log: {.DeleteOld = true, .Daily = true}.
struct TMessLogSwitches {
  bool DeleteOld = false;     // remove the file before first use (each new day in daily mode)
  bool Daily = false;         // one file per day number
  bool ByDayOfMonth = false;  // the day number is the day of the month, not the weekday
  bool NoHeader = false;      // no header before the first write of a run into an existing file
};

class TMessLog {
 public:
  // CreateMsg: full constructor; an empty start text writes no "End Log".
  TMessLog(const std::string& fileName, const std::string& startText, TMessLogSwitches switches,
           Clock& clock);
  // Create: start text "Start Log".
  TMessLog(const std::string& fileName, TMessLogSwitches switches, Clock& clock);
  ~TMessLog();
  TMessLog(const TMessLog&) = delete;
  TMessLog& operator=(const TMessLog&) = delete;

  // Queues the stamped line; at the threshold writes the queue and returns -1,
  // else returns the line's index in the queue.
  int Add(std::string_view s);
  int AddNoFlush(std::string_view s);
  // Writes the queue and then `s` (stamped); s empty: only the queue.
  void Log(std::string_view s);
  // Log of Format(pattern, args...); never raises.
  template <class... A>
  void LogFmt(FormatPattern<A...> pattern, const A&... args) {
    LogFmtArgs(pattern.Text(), std::vector<FormatArg>{FormatArg(args)...});
  }
  void LogFmtArgs(std::string_view pattern, const std::vector<FormatArg>& args);

  // Queue as a string list (lines already stamped).
  std::size_t Count();
  std::string DailyFileName();  // computes the day number too

  const std::string& FileName() const { return FFileName; }
  std::string CurrentFile();
  int FlushThreshold = 250;

 private:
  void Flush(std::string_view s);  // lock held
  void Write(std::string_view s, bool force);  // lock held
  int Queue(std::string_view text);            // lock held; stamps and caps
  int DayNumber();
  std::string DailyFileNameLocked();
  std::string Stamped(std::string_view text);

  std::string FFileName;
  std::string FCurrentFile;
  Clock& FClock;  // not owned
  std::mutex FLock;
  std::deque<std::string> FQueue;  // stamped lines not yet written
  bool FDeleteOld = false;
  bool FDaily = false;
  bool FByDayOfMonth = false;
  int FCurrentDay = 0;
  bool FEndLogOnClose = false;
  bool FWriteHeader = true;
  // While the file cannot be written, the next attempt waits until this tick.
  std::int64_t FRetryTick = 0;
  bool FFailing = false;
  std::size_t FDropped = 0;  // oldest lines dropped at the queue's cap

 public:
  // Upper bound of the queue while the file stays unwritable.
  static constexpr std::size_t MaxQueued = 10'000;
  static constexpr std::int64_t RetryIntervalMs = 1000;
};

// a.b.c.d of the named file (the running program when empty), '' when it has
// none. On this platform the program's own version is the build's version.
std::string FileVersionText(const std::string& fileName = "");
// fileName (the program's path when empty) + "   Version - " + version.
std::string ExeVersionText(const std::string& fileName = "");
// Deletes a file; when that fails renames it to name + ".del". Never fails.
void RemoveFile(const std::string& name);

}  // namespace halvex
