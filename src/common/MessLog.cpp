/*
 * Collects stamped lines in a bounded queue and appends them to a log file in one block. Add
 * queues and flushes at a threshold, AddNoFlush only queues, and Log writes at once; these writes,
 * and the last one in the destructor, all end in Write. The queue, the current file and the
 * failure state are shared under FLock. Public methods take the lock, while Queue, Flush, Write
 * and DailyFileNameLocked expect it to be held. A failed write keeps the queue and starts a pause
 * before the next attempt.
 */
#include "common/MessLog.h"

#include <cstdio>

#include "Version.h"
#include "common/DateTime.h"
#include "platform/LogFile.h"
#include "platform/ProgramPath.h"

namespace halvex {

namespace {

constexpr std::string_view StampPattern = "hh:nn:ss.zzz dd/mm/yy";

// One entry, one line: control bytes of a text (reader data, database
// texts) are written as \xNN so that no entry can start a line of its own.
std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      // A backslash, "x", two digits and the closing zero fill the five bytes exactly.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Gives an empty text both for a name without a slash and for a file directly under "/"; in either
// case there is no folder to create.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

TMessLog::TMessLog(const std::string& fileName, const std::string& startText, TMessLogSwitches switches,
                   Clock& clock)
    : FClock(clock) {
  // An absolute path keeps the log in its place if the working directory changes later.
  FFileName = AbsolutePath(fileName.empty() ? std::string("Messages.log") : fileName);
  const std::string folder = FolderOf(FFileName);
  if (!folder.empty()) CreateFolders(folder);
  FDeleteOld = switches.DeleteOld;
  FDaily = switches.Daily;
  FByDayOfMonth = switches.ByDayOfMonth;
  std::lock_guard<std::mutex> hold(FLock);
  if (FDaily) {
    // No removal here: a start on a day whose file exists appends to it.
    FCurrentFile = DailyFileNameLocked();
  } else {
    FCurrentFile = FFileName;
    if (FDeleteOld && PathExists(FCurrentFile)) RemoveFile(FCurrentFile);
  }
  FWriteHeader = !switches.NoHeader;
  // An empty start text also leaves out "End Log", so the two lines appear as a pair or not at
  // all.
  FEndLogOnClose = !startText.empty();
  if (FEndLogOnClose) {
    Queue(startText);
    if (FlushThreshold > 0 && FQueue.size() >= static_cast<std::size_t>(FlushThreshold)) Flush("");
  }
}

TMessLog::TMessLog(const std::string& fileName, TMessLogSwitches switches, Clock& clock)
    : TMessLog(fileName, "Start Log", switches, clock) {}

TMessLog::~TMessLog() {
  std::lock_guard<std::mutex> hold(FLock);
  // The last write is tried whatever the retry pause says.
  Write(FEndLogOnClose ? std::string_view("End Log") : std::string_view(), true);
}

// The time is that of the call, so a queued line keeps its own stamp however late it is written.
std::string TMessLog::Stamped(std::string_view text) {
  return FormatDateTime(StampPattern, FClock.Now()) + " - " + OneLine(text);
}

int TMessLog::Queue(std::string_view text) {
  FQueue.push_back(Stamped(text));
  // When the queue is full the oldest lines go first, and their number is kept for a notice in the
  // file. The returned index is the new line's place after that.
  while (FQueue.size() > MaxQueued) {
    FQueue.pop_front();
    ++FDropped;
  }
  return static_cast<int>(FQueue.size()) - 1;
}

int TMessLog::Add(std::string_view s) {
  std::lock_guard<std::mutex> hold(FLock);
  const int index = Queue(s);
  // A threshold of zero or less turns automatic flushing off. The result -1 says that a flush was
  // tried, not that it succeeded. While writes fail, the queue stays above the threshold and each
  // call gets here again; the retry pause in Write keeps the file from being opened every time.
  if (FlushThreshold > 0 && FQueue.size() >= static_cast<std::size_t>(FlushThreshold)) {
    Flush("");
    return -1;
  }
  return index;
}

int TMessLog::AddNoFlush(std::string_view s) {
  std::lock_guard<std::mutex> hold(FLock);
  return Queue(s);
}

// An empty text adds no line but still flushes what is queued.
void TMessLog::Log(std::string_view s) {
  std::lock_guard<std::mutex> hold(FLock);
  Flush(s);
}

// Must not be called with FLock held: formatting runs without the lock, and Log and AddNoFlush
// take it themselves.
void TMessLog::LogFmtArgs(std::string_view pattern, const std::vector<FormatArg>& args) {
  std::string message;
  try {
    const std::string text = FormatArgs(pattern, args);
    Log(text);
    return;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown error";
  }
  try {
    const std::string detail = " - " + message + "  " + std::string(pattern);
    // The 16 characters are the length of "Cannot open file". After such an error the report is
    // only queued, since Log would go straight back to the file.
    if (message.compare(0, 16, "Cannot open file") == 0) {
      AddNoFlush("TMessLog Format() Exception!");
      AddNoFlush(detail);
    } else {
      Log("TMessLog Format() Exception!");
      Log(detail);
    }
  } catch (...) {
  }
}

std::size_t TMessLog::Count() {
  std::lock_guard<std::mutex> hold(FLock);
  return FQueue.size();
}

std::string TMessLog::DailyFileName() {
  std::lock_guard<std::mutex> hold(FLock);
  return DailyFileNameLocked();
}

std::string TMessLog::CurrentFile() {
  std::lock_guard<std::mutex> hold(FLock);
  return FCurrentFile;
}

// The number repeats, by weekday from 1 to 7 or by day of the month, so daily files are reused
// after a week or a month.
int TMessLog::DayNumber() {
  const TDateTime now = FClock.Now();
  if (FByDayOfMonth) {
    int y = 0, m = 0, d = 0;
    DecodeDate(now, y, m, d);
    return d;
  }
  return DayOfWeek(now);
}

std::string TMessLog::DailyFileNameLocked() {
  FCurrentDay = DayNumber();
  // The extension is the last dot of the file's own name, not of a folder.
  const std::size_t slash = FFileName.rfind('/');
  const std::size_t dot = FFileName.rfind('.');
  // "/logs/Messages.log" on day 3 becomes "/logs/Messages3.log". In "/logs.d/Messages" the dot
  // belongs to the folder, so the number goes at the end.
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string base = hasExt ? FFileName.substr(0, dot) : FFileName;
  const std::string ext = hasExt ? FFileName.substr(dot) : std::string();
  return base + std::to_string(FCurrentDay) + ext;
}

void TMessLog::Flush(std::string_view s) { Write(s, false); }

void TMessLog::Write(std::string_view s, bool force) {
  if (FQueue.empty() && s.empty() && FDropped == 0) return;
  if (FDaily && DayNumber() != FCurrentDay) {
    // Lines queued before midnight go to the new day's file as well.
    FCurrentFile = DailyFileNameLocked();
    // The file of that number dates from an earlier round. Without DeleteOld the new day is
    // appended to it.
    if (FDeleteOld && PathExists(FCurrentFile)) RemoveFile(FCurrentFile);
  }
  const std::int64_t tick = FClock.TickMs();
  // During the pause a new line is queued and the file is left alone, unless the destructor forces
  // the write.
  if (FFailing && !force && tick < FRetryTick) {
    if (!s.empty()) Queue(s);
    return;
  }
  LogFile file;
  bool created = false;
  bool written = false;
  if (file.Open(FCurrentFile, created)) {
    // A new file gets the version line even if an earlier write has cleared the flag.
    if (created) FWriteHeader = true;
    std::string block;
    if (FWriteHeader) block += std::string(21, '.') + " - " + ExeVersionText() + "\r\n";
    // The notice comes before the queue because the dropped lines were older than those still in
    // it.
    if (FDropped > 0) {
      block += Stamped("TMessLog: " + std::to_string(FDropped) +
                       " lines dropped while the log file could not be written") +
               "\r\n";
    }
    for (const std::string& line : FQueue) block += line + "\r\n";
    if (!s.empty()) block += Stamped(s) + "\r\n";
    written = file.Append(block);
    file.Close();
  }
  if (!written) {
    // The line stays queued; the queue waits for the next write.
    FFailing = true;
    FRetryTick = tick + RetryIntervalMs;
    if (!s.empty()) Queue(s);
    return;
  }
  // This state is cleared only after a successful append, so after a failure the header, the drop
  // count and the queued lines are still there for the next try.
  FFailing = false;
  FWriteHeader = false;
  FDropped = 0;
  FQueue.clear();
}

std::string FileVersionText(const std::string& fileName) {
  // Only the program itself carries a version on this platform.
  if (fileName.empty() || fileName == ProgramPath()) return HALVEX_FILE_VERSION;
  return "";
}

std::string ExeVersionText(const std::string& fileName) {
  const std::string name = fileName.empty() ? ProgramPath() : fileName;
  return name + "   Version - " + FileVersionText(name);
}

void RemoveFile(const std::string& name) {
  if (DeletePath(name)) return;
  // A file that cannot be deleted is moved aside to free its name. An older ".del" file is deleted
  // first to make room. This is a best effort, and the caller is not told the outcome.
  const std::string aside = name + ".del";
  DeletePath(aside);
  RenamePath(name, aside);
}

}  // namespace halvex
