/*
 * Drives the log writer against real files in a temporary folder, with a hand-set clock, so stamps
 * and daily file names are exact. Lines first enter a queue; Log writes it out at once, while Add
 * waits for a threshold. The tests follow that queue through day changes, restarts, unwritable
 * paths, overflow and several threads. Destroying the log writes what is left together with "End
 * Log", so several tests end its life before reading the file.
 */
#include "common/MessLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "Version.h"
#include "common/DateTime.h"
#include "platform/ProgramPath.h"
#include "support/TempFolder.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// Gives every test its own folder and a clock that moves only when told to. The log sees later
// changes to Clock, so it must not outlive the fixture.
class MessLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = Tmp.Path();
    // The header line contains the program path; fixing it here lets Header() predict that line
    // exactly.
    OverrideProgramPath(Dir + "/HalvexServer");
    // Thursday 17 December 2026, 09:05:03.042
    Clock.SetNow(EncodeDateTime(2026, 12, 17, 9, 5, 3, 42));
  }
  // Takes the override back so that it does not reach later tests, such as those that compare
  // ProgramPath().
  void TearDown() override { OverrideProgramPath(""); }

  // The caller owns the log. In a statement like Open(...)->Log("x") it dies at the semicolon, so
  // one line makes a complete run from "Start Log" to "End Log".
  std::unique_ptr<TMessLog> Open(const std::string& name, bool deleteOld = true, bool daily = true,
                                 bool noHeader = false) {
    return std::make_unique<TMessLog>(
        Dir + "/" + name, TMessLogSwitches{.DeleteOld = deleteOld, .Daily = daily, .NoHeader = noHeader}, Clock);
  }
  std::string Read(const std::string& name) { return Tmp.Read(name); }
  void Write(const std::string& name, const std::string& text) { Tmp.Write(name, text); }
  // Looks at the name itself without following a link, so a dangling link also counts as existing.
  bool Exists(const std::string& name) { return fs::exists(fs::symlink_status(Dir + "/" + name)); }
  std::string Header() {
    return "..................... - " + Dir + "/HalvexServer   Version - " + HALVEX_FILE_VERSION + "\r\n";
  }
  // Counts CRLF pairs, so a line ended by a bare LF is not counted.
  static std::size_t Lines(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) ++n;
    return n;
  }

  test::TempFolder Tmp{"messlog"};
  std::string Dir;
  ManualClock Clock;
};

TEST_F(MessLogTest, NewDayFileHoldsHeaderStartLogAndLinesWithCrLf) {
  auto log = Open("log/halvexsql.log");
  // Sunday is day 1, so this Thursday's file carries a 5.
  EXPECT_EQ(log->CurrentFile(), Dir + "/log/halvexsql5.log");
  EXPECT_FALSE(Exists("log/halvexsql5.log"));  // nothing written before the first write
  log->Log("first");
  EXPECT_EQ(Read("log/halvexsql5.log"),
            Header() + "09:05:03.042 17/12/26 - Start Log\r\n09:05:03.042 17/12/26 - first\r\n");
  struct stat st;
  ASSERT_EQ(stat((Dir + "/log/halvexsql5.log").c_str(), &st), 0);
  // The owner may read and write, the group may read, others get nothing.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The closing line takes its stamp when the log is destroyed: 03.042 plus 1.5 seconds is 04.542.
  Clock.Advance(1500);
  log.reset();
  EXPECT_EQ(Read("log/halvexsql5.log"),
            Header() + "09:05:03.042 17/12/26 - Start Log\r\n09:05:03.042 17/12/26 - first\r\n" +
                "09:05:04.542 17/12/26 - End Log\r\n");
}

TEST_F(MessLogTest, EmptyLogWithEmptyQueueTouchesNoFile) {
  {
    // The empty second argument leaves out the start line. The block ends the log before the file
    // check, so closing must not create a file either.
    TMessLog log(Dir + "/quiet.log", "", {}, Clock);
    log.Log("");
    EXPECT_EQ(log.Count(), 0u);
  }
  EXPECT_FALSE(Exists("quiet.log"));
}

TEST_F(MessLogTest, AddWritesTheQueueAtTheThreshold) {
  auto log = Open("t.log");
  // Add returns the line's position in the queue, counted from 0. "Start Log" holds position 0, so
  // the first line gets 1.
  for (int i = 1; i < 248; ++i) ASSERT_EQ(log->Add("line " + std::to_string(i)), i) << i;
  EXPECT_EQ(log->Add("line 248"), 248);  // 249 queued with "Start Log"
  EXPECT_FALSE(Exists("t5.log"));
  // This is the 250th queued line; it triggers the write, and -1 says that the line is no longer
  // queued.
  EXPECT_EQ(log->Add("line 249"), -1);
  EXPECT_EQ(log->Count(), 0u);
  const std::string text = Read("t5.log");
  EXPECT_EQ(Lines(text), 251u);  // header + 250
  EXPECT_NE(text.find("- line 249\r\n"), std::string::npos);
  EXPECT_EQ(log->AddNoFlush("x"), 0);
}

TEST_F(MessLogTest, DayChangeRemovesLastWeeksFileOfTheNewDay) {
  Write("halvexsql6.log", "last Friday\r\n");
  auto log = Open("halvexsql.log");
  log->Log("thursday");
  // Only queued, so it is still waiting when the date changes.
  log->Add("before midnight");
  Clock.SetNow(EncodeDateTime(2026, 12, 18, 0, 0, 1, 0));
  // The write picks the file by the current date: last week's Friday file is replaced, and the
  // waiting line goes into the new one with its Thursday stamp.
  log->Log("friday");
  EXPECT_EQ(log->CurrentFile(), Dir + "/halvexsql6.log");
  const std::string friday = Read("halvexsql6.log");
  EXPECT_EQ(friday.find("last Friday"), std::string::npos);
  EXPECT_EQ(friday.rfind(Header(), 0), 0u);
  EXPECT_NE(friday.find("09:05:03.042 17/12/26 - before midnight\r\n"), std::string::npos);
  EXPECT_EQ(Read("halvexsql5.log").find("before midnight"), std::string::npos);
  EXPECT_NE(friday.find("00:00:01.000 18/12/26 - friday\r\n"), std::string::npos);
  EXPECT_NE(Read("halvexsql5.log").find("- thursday\r\n"), std::string::npos);
}

TEST_F(MessLogTest, RestartOnTheSameDayAppendsWithANewHeader) {
  Write("halvexsql5.log", "a week old\r\n");  // a start never removes the day's file
  Open("halvexsql.log")->Log("run 1");
  Open("halvexsql.log")->Log("run 2");
  const std::string text = Read("halvexsql5.log");
  const std::string run = Header() + "09:05:03.042 17/12/26 - Start Log\r\n";
  // Daily mode appends at start even with DeleteOld on, which is why the old text and both runs
  // must all be there.
  EXPECT_EQ(text, "a week old\r\n" + run + "09:05:03.042 17/12/26 - run 1\r\n09:05:03.042 17/12/26 - End Log\r\n" +
                      run + "09:05:03.042 17/12/26 - run 2\r\n09:05:03.042 17/12/26 - End Log\r\n");
}

TEST_F(MessLogTest, NoHeaderSkipsTheHeaderOnlyForAnExistingFile) {
  // An empty file is enough to count as existing; the fresh file below gets its header in spite of
  // the switch.
  Write("plain.log", "");
  Open("plain.log", false, false, true)->Log("x");
  EXPECT_EQ(Read("plain.log").find("....."), std::string::npos);
  Open("fresh.log", false, false, true)->Log("x");
  EXPECT_EQ(Read("fresh.log").rfind(Header(), 0), 0u);
}

TEST_F(MessLogTest, PlainModeWithDeleteOldStartsAFreshFile) {
  Write("old.log", "yesterday\r\n");
  // Without daily names, DeleteOld removes the old content, unlike a restart in daily mode.
  Open("old.log", true, false)->Log("today");
  EXPECT_EQ(Read("old.log").find("yesterday"), std::string::npos);
}

TEST_F(MessLogTest, LogFmtFormatsOrRecordsTheFailure) {
  auto log = Open("f.log", false, false);
  log->LogFmt("%d cards, %s", 3, "ok");
  // A literal like this one does not build; a pattern known only at run time can still not fit.
  log->LogFmt(RuntimePattern("%d items"), "abc");
  const std::string text = Read("f.log");
  EXPECT_NE(text.find("- 3 cards, ok\r\n"), std::string::npos);
  // A pattern that does not fit raises nothing to the caller. It leaves two lines: a fixed notice,
  // then the error text followed by the pattern.
  EXPECT_NE(text.find("09:05:03.042 17/12/26 - TMessLog Format() Exception!\r\n09:05:03.042 17/12/26 -  - "
                      "Format '%d items' invalid or incompatible with argument  %d items\r\n"),
            std::string::npos)
      << text;
}

TEST_F(MessLogTest, ControlBytesCannotStartALine) {
  auto log = Open("c.log", false, false);
  // CR, LF and other control bytes are written as \x and two capital hex digits, so the second
  // stamp stays inside the same line.
  log->Log("card\r\n09:00:00.000 01/01/26 - forged\x01\x7f");
  EXPECT_NE(Read("c.log").find("- card\\x0D\\x0A09:00:00.000 01/01/26 - forged\\x01\\x7F\r\n"),
            std::string::npos);
}

TEST_F(MessLogTest, UnwritablePathLosesNothingOnceWritable) {
  fs::create_directory(Dir + "/busy.log");  // a folder where the file should be
  auto log = Open("busy.log", false, false);
  log->Log("a");
  log->Log("b");
  // "Start Log", "a" and "b" are all kept after the failed write.
  EXPECT_EQ(log->Count(), 3u);
  fs::remove(Dir + "/busy.log");
  log->Log("c");  // within the retry pause: only queued
  EXPECT_FALSE(Exists("busy.log"));
  // One second on the clock is enough to end the pause, and the next Log writes the whole queue.
  Clock.Advance(1000);
  log->Log("d");
  EXPECT_EQ(log->Count(), 0u);
  const std::string t = Read("busy.log");
  EXPECT_EQ(t.substr(0, Header().size()), Header());
  std::size_t pos = 0;
  for (const char* line : {"- Start Log\r\n", "- a\r\n", "- b\r\n", "- c\r\n", "- d\r\n"}) {
    // Searching on from the last hit proves the order as well as the presence of the lines.
    pos = t.find(line, pos);
    ASSERT_NE(pos, std::string::npos) << line;
  }
}

TEST_F(MessLogTest, TheQueueIsCappedAndTheDropIsReported) {
  fs::create_directory(Dir + "/cap.log");
  auto log = Open("cap.log", false, false);
  // AddNoFlush does not write at the threshold, so the queue can grow to its cap.
  for (int i = 0; i < 10005; ++i) log->AddNoFlush("n" + std::to_string(i));
  EXPECT_EQ(log->Count(), TMessLog::MaxQueued);
  fs::remove(Dir + "/cap.log");
  log->Log("");
  const std::string t = Read("cap.log");
  // "Start Log" and 10005 lines make 10006 entries for 10000 places. The oldest six go, "Start
  // Log" and n0 to n4, so n5 is the first one kept. With the header and this report the file has
  // 10002 lines.
  EXPECT_NE(t.find("- TMessLog: 6 lines dropped while the log file could not be written\r\n"),
            std::string::npos);
  EXPECT_EQ(t.find("- n4\r\n"), std::string::npos);
  EXPECT_NE(t.find("- n5\r\n"), std::string::npos);
  EXPECT_EQ(Lines(t), 10002u);
}

TEST_F(MessLogTest, ASymbolicLinkIsNotFollowed) {
  Write("target", "keep");
  fs::create_symlink(Dir + "/target", Dir + "/link.log");
  auto log = Open("link.log", false, false);
  log->Log("x");
  EXPECT_EQ(Read("target"), "keep");
  // "Start Log" and "x" stay queued because the write through the link was refused.
  EXPECT_EQ(log->Count(), 2u);
}

TEST_F(MessLogTest, ConcurrentLinesAreNeverTorn) {
  auto log = Open("mt.log", false, false);
  constexpr int Threads = 8, PerThread = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    // The thread number is copied because the loop variable changes while the threads run; the log
    // is shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < PerThread; ++i) {
        const std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i);
        // Mixes immediate writes with queued ones so that both paths compete for the same queue.
        if (i % 3 == 0) log->Log(text); else log->Add(text);
      }
    });
  }
  // All threads must be done before the log is destroyed, which then writes the remaining lines.
  for (auto& th : threads) th.join();
  log.reset();
  std::istringstream in(Read("mt.log"));
  // getline removes the LF but leaves the CR, so the pattern has to end with it.
  const std::regex line(R"(\d\d:\d\d:\d\d\.\d{3} \d\d/\d\d/\d\d - (thread \d+ line \d+|Start Log|End Log)\r)");
  std::string l;
  int count = 0;
  std::getline(in, l);  // header
  while (std::getline(in, l)) {
    ASSERT_TRUE(std::regex_match(l, line)) << l;
    ++count;
  }
  // 8 times 400 lines plus "Start Log" and "End Log" make 3202; a lost or doubled line changes the
  // count.
  EXPECT_EQ(count, Threads * PerThread + 2);
}

struct DailyCase {
  const char* name;
  bool byDayOfMonth;
  const char* expected;
};

TEST_F(MessLogTest, DailyFileNames) {
  // The number goes before the last extension of the file name. A dot in the folder does not
  // count, so "a.b/x" becomes "a.b/x5". By day of the month the 17th gives 17 instead of 5.
  const DailyCase cases[] = {
      {"halvexsql.log", false, "halvexsql5.log"},
      {"halvexsql.log", true, "halvexsql17.log"},
      {"x", false, "x5"},
      {"a.b/x", false, "a.b/x5"},
      {"a.b/x.tar.log", false, "a.b/x.tar5.log"},
  };
  for (const auto& c : cases) {
    TMessLog log(Dir + "/" + c.name, "", {.Daily = true, .ByDayOfMonth = c.byDayOfMonth}, Clock);
    EXPECT_EQ(log.DailyFileName(), Dir + "/" + c.expected) << c.name;
  }
}

TEST_F(MessLogTest, RemoveFileDeletesOrMovesAside) {
  Write("gone.log", "x");
  RemoveFile(Dir + "/gone.log");
  EXPECT_FALSE(Exists("gone.log"));
  // A name that cannot be unlinked is moved aside, replacing an older ".del".
  fs::create_directory(Dir + "/stuck.log");
  Write("stuck.log.del", "older");
  RemoveFile(Dir + "/stuck.log");
  EXPECT_FALSE(Exists("stuck.log"));
  EXPECT_TRUE(fs::is_directory(Dir + "/stuck.log.del"));
  RemoveFile(Dir + "/never-there.log");  // never fails
}

TEST(MessLogVersion, ProgramVersionAndOtherFiles) {
  EXPECT_EQ(FileVersionText(), HALVEX_FILE_VERSION);
  // Another program has no version to report, yet ExeVersionText still prints the path and the
  // label with nothing after it.
  EXPECT_EQ(FileVersionText("/bin/sh"), "");
  EXPECT_EQ(ExeVersionText("/bin/sh"), "/bin/sh   Version - ");
  EXPECT_EQ(ExeVersionText(), ProgramPath() + "   Version - " + HALVEX_FILE_VERSION);
}

}  // namespace
}  // namespace halvex
