// Start-up and shut-down of the running system on both database back-ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loops/uLoop.h"
#include "service/ServiceSite.h"

namespace halvex::test {
namespace {

// Adds one helper to the shared site fixture. The tests below are value-parameterized, so each
// body runs once per parameter given by the instantiation at the end.
class Startup : public ServiceSite {
 protected:
  // Keeps the order of the system's own list, so a comparison with a literal checks the order of
  // the loops as well as which ones were chosen. System must exist when this is called.
  std::vector<int> LoopIds() const {
    std::vector<int> ids;
    for (const auto& loop : System->Loops()) ids.push_back(loop->LoopId());
    return ids;
  }
};

// Six rows against the name "CTRL": 3 and 7 match it, 4 and 11 do not, and 9 and 10 come in
// through the second query whatever the case of their name. All four selected loops are run, but
// the id list names only 3 and 7.
TEST_P(Startup, SelectsTheLoopsOfItsComputerAndEveryPoePofLoop) {
  AddLoop(3, "ctrl", false);
  AddLoop(4, "other", false);
  AddLoop(7, "ctrl", false);
  AddLoop(9, "POE/pof", false);
  AddLoop(10, "poe/pof", false);
  AddLoop(11, "ctrl-2", false);
  // Given in upper case on purpose: the name handed back and the one in the query must both be the
  // lower-case "ctrl".
  ComputerNameValue = "CTRL";

  ASSERT_TRUE(Start());
  EXPECT_TRUE(System->IsRunning());
  EXPECT_TRUE(TimMain.Enabled());
  EXPECT_EQ(ComputerNameOut, "ctrl");
  // Loop 11, "ctrl-2", stays out because the query compares the whole name and not its beginning.
  EXPECT_EQ(LoopIds(), (std::vector<int>{3, 7, 9, 10}));
  EXPECT_EQ(System->LoopIdList(), "(3,7)");
  EXPECT_EQ(ServiceSqlLike("SELECT * FROM loop"),
            (std::vector<std::string>{"SELECT * FROM loop WHERE name = 'ctrl'",
                                      "SELECT * FROM loop WHERE UPPER(name) = 'POE/POF'"}));
  EXPECT_TRUE(InOrder(ServiceLog(), {"Start Log", "Starting server, Reading Registry",
                                     "Connecting to: 127.0.0.1, Database: " + Db->Params().Database,
                                     "Connecting to " + Db->Params().Database, "Pinging - 127.0.0.1", "Ping OK",
                                     "Loops FOUND for computer name \"ctrl\"", "Started!"}));
}

// One round of the test below: the rows to seed as id and name, and the exact list text expected.
// The name only labels a failure message.
struct IdListCase {
  const char* name;
  std::vector<std::pair<int, std::string>> loops;
  std::string list;
};

// A POE/POF loop is enough for a start to succeed, yet it never shows in the id list. With no own
// loop the list is an empty string, not an empty pair of brackets.
TEST_P(Startup, LoopIdListOfTheOwnLoopsOnly) {
  const IdListCase cases[] = {
      {"one own loop", {{5, "ctrl"}}, "(5)"},
      {"two own loops and a POE/POF loop", {{3, "ctrl"}, {8, "POE/POF"}, {7, "ctrl"}}, "(3,7)"},
      {"only a POE/POF loop", {{8, "Poe/Pof"}}, ""},
  };
  for (const auto& c : cases) {
    // The database is shared by the rounds, so loops left from the round before would be selected
    // again and change the list.
    Db->Seed("DELETE FROM loop");
    for (const auto& [id, name] : c.loops) AddLoop(id, name, false);
    EXPECT_TRUE(Start()) << c.name;
    EXPECT_EQ(System->LoopIdList(), c.list) << c.name;
    System->ShutDown(TimMain);
  }
  // The log adds up over the three rounds. The count of 3 shows that the line is also written when
  // only a POE/POF loop was found.
  EXPECT_EQ(ServiceLogCount("Loops FOUND for computer name \"ctrl\""), 3);
}

// The name is lower-cased first and then quoted for SQL: Lane\O'Brien becomes lane\o'brien, and in
// the statement lane\o''brien, with the quote doubled. The log line carries the unescaped form.
TEST_P(Startup, AComputerNameWithAQuoteAndABackslashIsEscapedByTheConnectionsFamily) {
  ComputerNameValue = "Lane\\O'Brien";
  AddLoop(6, "lane\\o'brien", false);
  ASSERT_TRUE(Start());
  EXPECT_EQ(ComputerNameOut, "lane\\o'brien");
  // Neither back-end is of the MySQL family: the backslash stays single.
  EXPECT_EQ(ServiceSqlLike("SELECT * FROM loop WHERE name"),
            (std::vector<std::string>{"SELECT * FROM loop WHERE name = 'lane\\o''brien'"}));
  EXPECT_EQ(LoopIds(), (std::vector<int>{6}));
  EXPECT_TRUE(InOrder(ServiceLog(), {"Loops FOUND for computer name \"lane\\o'brien\""}));
}

// With no row in the table the first start inserts one holding 0; the second finds it and updates
// it instead. The count of 1 at the end proves that no second row came in.
TEST_P(Startup, TheSettingsRowIsInsertedOnceOverTwoStarts) {
  AddLoop(5, "ctrl", false);
  ASSERT_EQ(Db->Scalar("SELECT count(*) FROM settings"), "0");
  ASSERT_TRUE(Start());
  EXPECT_EQ(ServiceSqlLike("INSERT into settings"),
            (std::vector<std::string>{"INSERT into settings (reset_halvexsql) values (0)"}));
  System->ShutDown(TimMain);
  // Drops the statements of the first start. Its INSERT would otherwise still be listed, and the
  // check that the second start inserts nothing would fail.
  ServiceSql.clear();
  ASSERT_TRUE(Start());
  EXPECT_EQ(ServiceSqlLike("UPDATE settings"),
            (std::vector<std::string>{"UPDATE settings SET reset_halvexsql = 0"}));
  EXPECT_TRUE(ServiceSqlLike("INSERT").empty());
  EXPECT_EQ(Db->Scalar("SELECT count(*) FROM settings"), "1");
  EXPECT_EQ(Db->Scalar("SELECT reset_halvexsql FROM settings"), "0");
}

// The request flag goes from 1 to 0 although the only loop belongs to another computer and the
// start fails. Clearing it therefore must not depend on finding a loop.
TEST_P(Startup, ARestartRequestIsClearedAlsoWhenNoLoopIsFound) {
  Db->Seed("INSERT INTO settings (reset_halvexsql) VALUES (1)");
  AddLoop(5, "another", false);
  EXPECT_FALSE(Start());
  EXPECT_FALSE(System->IsRunning());
  EXPECT_FALSE(TimMain.Enabled());
  EXPECT_TRUE(System->Loops().empty());
  // The failed attempt has already given up its log object; the lines checked below are those it
  // wrote before that.
  EXPECT_EQ(System->Log(), nullptr);
  EXPECT_EQ(Db->Scalar("SELECT reset_halvexsql FROM settings"), "0");
  EXPECT_EQ(Db->Scalar("SELECT count(*) FROM settings"), "1");
  EXPECT_TRUE(InOrder(ServiceLog(), {"Starting server, Reading Registry",
                                     "No loops found for this computer name \"ctrl\"", "ShutDown...", "End Log"}));
  EXPECT_EQ(ServiceLogCount("Started!"), 0);
}

// The counterpart of the test above: here no connection is made, so the flag keeps its 1 and the
// request is still there for a later attempt.
TEST_P(Startup, AnUnreachableDatabaseEndsTheAttemptAndLeavesTheRestartFlag) {
  Db->Seed("INSERT INTO settings (reset_halvexsql) VALUES (1)");
  AddLoop(5, "ctrl", false);
  // The registry is written and the system built step by step here, because the driver name has to
  // be changed between the two.
  WriteSystemRegistry();
  // A driver that is not installed: the connect fails at once.
  std::string reg = Tmp.Read("HalvexServer.reg");
  const std::string driver = "\"ODBCDriver\"=\"" + Db->Params().Driver + "\"";
  const auto at = reg.find(driver);
  // The search must have hit: replacing at npos would throw and hide the real reason.
  ASSERT_NE(at, std::string::npos);
  reg.replace(at, driver.size(), "\"ODBCDriver\"=\"No Such Driver\"");
  reg = reg.replace(reg.find("\"DSNName\"="), std::string("\"DSNName\"=").size(), "\"DSNName\"=");
  Tmp.Write("HalvexServer.reg", reg);
  System = std::make_unique<TStartup>(Events, Clock, SystemSeams());
  // A marker value: a start that fails at the connect must leave the caller's string as it was.
  ComputerNameOut = "unchanged";
  EXPECT_FALSE(System->StartUp(TimMain, ComputerNameOut));

  EXPECT_EQ(ComputerNameOut, "unchanged");
  EXPECT_FALSE(System->IsRunning());
  EXPECT_FALSE(TimMain.Enabled());
  EXPECT_EQ(System->ServiceConn(), nullptr);
  EXPECT_EQ(Db->Scalar("SELECT reset_halvexsql FROM settings"), "1");
  const auto lines = ServiceLog();
  EXPECT_TRUE(InOrder(lines, {"Start Log", "Starting server, Reading Registry",
                              "Connecting to: 127.0.0.1, Database: " + Db->Params().Database,
                              "Connecting to " + Db->Params().Database, "Pinging - 127.0.0.1", "Ping OK",
                              "Could not connect to DataSource, check your setup...",
                              "Failed connection, check ODBC install and parameters, retrying in 20 seconds",
                              "ShutDown...", "End Log"}));
  EXPECT_EQ(ServiceLogCount("Started!"), 0);
  EXPECT_EQ(ServiceLogCount("Loops FOUND for computer name \"ctrl\""), 0);
}

// The registry file names the library that the driver loads into this
// process: a file that others may change, or one that is no settings file
// at all, ends the attempt with one line before anything is connected.
TEST_P(Startup, ARegistryFileThatOthersMayChangeOrTooLargeIsRefused) {
  AddLoop(5, "ctrl", false);
  const std::string path = Tmp.File("HalvexServer.reg");
  struct Case {
    const char* name;
    std::function<void()> spoil;  // after the file was written
    std::string refusal;          // "" when the start goes ahead
  };
  // The first two cases each break one rule: mode 0666 gives write access to everyone, and the
  // resize makes the file one byte larger than 16 MiB. The third sets only the group's write bit
  // on a file of the test's own account, which is accepted.
  const Case cases[] = {
      {"WritableByOthers", [&] { ::chmod(path.c_str(), 0666); },
       "it is writable by others; make it writable by its owner only"},
      {"Over16MiB", [&] { std::filesystem::resize_file(path, 16 * 1024 * 1024 + 1); }, "it is larger than 16 MiB"},
      {"OwnFileWritableByItsGroup", [&] { ::chmod(path.c_str(), 0664); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh contents and mode 0644, so the damage done by the case before
    // does not carry over.
    WriteSystemRegistry();
    ::chmod(path.c_str(), 0644);
    c.spoil();
    System = std::make_unique<TStartup>(Events, Clock, SystemSeams());
    EXPECT_EQ(System->StartUp(TimMain, ComputerNameOut), c.refusal.empty());
    const std::string line = "Registry file " + path + " refused: " + c.refusal + ", retrying in 20 seconds";
    if (c.refusal.empty()) {
      EXPECT_TRUE(System->IsRunning());
      EXPECT_EQ(ServiceLogCount("Started!"), 1);
    } else {
      EXPECT_FALSE(System->IsRunning());
      EXPECT_FALSE(TimMain.Enabled());
      EXPECT_TRUE(InOrder(ServiceLog(), {"Start Log", "Starting server, Reading Registry", line, "ShutDown...",
                                         "End Log"}));
      EXPECT_EQ(ServiceLogCount("Connecting to: 127.0.0.1, Database: " + Db->Params().Database), 0);
    }
    // The system goes first, because a running one still writes its shut-down lines as it is
    // destroyed. Removing the log folder after that lets the next case count and match only its
    // own lines.
    System.reset();
    std::filesystem::remove_all(Tmp.File("log"));
  }
}

// Group write is let pass only on a file of the account running the
// service; a file of another account must not be writable by its group.
TEST_P(Startup, AGroupWritableRegistryFileOfAnotherAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the file another owner";
  AddLoop(5, "ctrl", false);
  const std::string path = Tmp.File("HalvexServer.reg");
  WriteSystemRegistry();
  // Same mode as the accepted case in the test above, 0664; only the owner differs, so the refusal
  // can come from nothing else.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  System = std::make_unique<TStartup>(Events, Clock, SystemSeams());
  EXPECT_FALSE(System->StartUp(TimMain, ComputerNameOut));
  EXPECT_EQ(ServiceLogCount("Registry file " + path +
                            " refused: it is writable by its group and owned by another account than the one "
                            "running the service; make it writable by its owner only, retrying in 20 seconds"),
            1);
  // Writable by its owner only, the other account's file is read.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // The same object is started again after its refusal: a refused attempt must leave it fit for
  // another one.
  EXPECT_TRUE(System->StartUp(TimMain, ComputerNameOut));
}

TEST_P(Startup, ShutDownTwiceLogsOnceAndLeavesTheTimerOff) {
  AddLoop(5, "ctrl", false);
  ASSERT_TRUE(Start());
  System->ShutDown(TimMain);
  EXPECT_FALSE(System->IsRunning());
  EXPECT_EQ(System->Log(), nullptr);
  EXPECT_EQ(System->ServiceConn(), nullptr);
  EXPECT_EQ(System->ServiceDb(), nullptr);
  EXPECT_TRUE(System->Loops().empty());
  // Switched on by hand, to show that the second call still turns the timer off although there is
  // nothing left to shut down or log.
  TimMain.SetEnabled(true);
  System->ShutDown(TimMain);
  EXPECT_FALSE(TimMain.Enabled());
  EXPECT_EQ(ServiceLogCount("ShutDown..."), 1);
  EXPECT_EQ(ServiceLogCount("End Log"), 1);
}

// Without a start no log has been opened, so neither call may leave a line; the timer is turned
// off all the same.
TEST_P(Startup, AShutDownBeforeAnyStartFindsNothing) {
  System = std::make_unique<TStartup>(Events, Clock, SystemSeams());
  TimMain.SetEnabled(true);
  System->ShutDown(TimMain);
  System->ShutDown(TimMain);
  EXPECT_FALSE(TimMain.Enabled());
  EXPECT_TRUE(ServiceLog().empty());
}

TEST_P(Startup, TheObjectGoingShutsARunningSystemDown) {
  AddLoop(5, "ctrl", false);
  ASSERT_TRUE(Start());
  // No ShutDown call here: the destructor has to do it, and log it once.
  System.reset();
  EXPECT_TRUE(InOrder(ServiceLog(), {"Started!", "ShutDown...", "End Log"}));
  EXPECT_EQ(ServiceLogCount("ShutDown..."), 1);
}

TEST_P(Startup, AStartOnARunningSystemTakesTheOldOneDownFirst) {
  AddLoop(5, "ctrl", false);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Start());
  // One entry, not two: the loops of the first start are gone before the second start adds its
  // own.
  EXPECT_EQ(LoopIds(), std::vector<int>{5});
  EXPECT_TRUE(InOrder(ServiceLog(), {"Started!", "ShutDown...", "End Log", "Start Log", "Started!"}));
}

// Clearing the flag is not a shut-down: the log and the loops stay until ShutDown or the
// destructor takes them away.
TEST_P(Startup, ClearRunningOnlyClearsTheFlag) {
  AddLoop(5, "ctrl", false);
  ASSERT_TRUE(Start());
  System->ClearRunning();
  EXPECT_FALSE(System->IsRunning());
  EXPECT_NE(System->Log(), nullptr);
  EXPECT_EQ(System->Loops().size(), 1u);
}

// Supplies the parameters; without it none of the TEST_P bodies above would run.
INSTANTIATE_LOOP_SITE(Startup);

}  // namespace
}  // namespace halvex::test
