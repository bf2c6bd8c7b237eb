#pragma once
// The one text log of the service: time-stamped lines queued in memory and
// appended to the (daily) file on Log(), or when 250 lines wait. Any thread
// may log; one lock guards the queue and the file.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/Format.h"
#include "platform/Clock.h"

namespace halvex {

class TMessLog {
 public:
  // CreateMsg: full constructor; an empty start text writes no "End Log".
  TMessLog(const std::string& fileName, const std::string& startText, bool deleteOld, bool daily,
           bool byDayOfMonth, bool noHeader, Clock& clock = SystemClock());
  // Create: start text "Start Log".
  TMessLog(const std::string& fileName, bool deleteOld, bool daily, bool byDayOfMonth, bool noHeader,
           Clock& clock = SystemClock());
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
  void LogFmt(std::string_view pattern, const A&... args) {
    LogFmtArgs(pattern, std::vector<FormatArg>{FormatArg(args)...});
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
  // ... implementation fields
  std::string FFileName;
};

// a.b.c.d of the named file (the running program when empty), '' when it has
// none. On this platform the program's own version is the build's version.
std::string FileVersionText(const std::string& fileName = "");
// fileName (the program's path when empty) + "   Version - " + version.
std::string ExeVersionText(const std::string& fileName = "");
// Deletes a file; when that fails renames it to name + ".del". Never fails.
void RemoveFile(const std::string& name);

}  // namespace halvex
