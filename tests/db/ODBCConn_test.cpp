/*
 * Drives the connection keeper through connect checks on fresh SQLite and PostgreSQL databases and
 * compares what it logs, whom it pings and whether the link is open. A fixture creates the
 * database, gives the keeper a TODBC and a log, and sets the connection parameters; ConnectToODBC
 * then does the work. Most tests use a scripted pinger, so failed pings can be produced at will,
 * while the last group pings the local host for real. Reading the new log lines uses them up, so a
 * test drains the log before the step it wants to look at.
 */
#include "db/ODBCConn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "db/ODBCStatement.h"
#include "support/OdbcHarness.h"

namespace halvex::test {
namespace {

// Answers from a script, recording every request; once the script is used
// up every echo is answered.
class ScriptedPinger : public IPinger {
 public:
  struct Throw {  // raise EPingError with this message
    std::string Message;
  };
  struct ThrowOther {};  // raise something that is no std::exception
  using Step = std::variant<TEchoResult, Throw, ThrowOther>;

  struct Request {
    std::string Host;
    int PayloadBytes;
    int TimeoutMs;
  };

  // The request is recorded before the script is looked at, so an echo that ends in an exception
  // is counted too.
  TEchoResult Echo(const std::string& host, int payloadBytes, int timeoutMs) override {
    Requests.push_back({host, payloadBytes, timeoutMs});
    if (Script.empty()) return TEchoResult::Reply;
    // The step is copied because pop_front destroys the element that front refers to.
    const Step step = Script.front();
    Script.pop_front();
    if (const auto* t = std::get_if<Throw>(&step)) throw EPingError(t->Message);
    // An int passes by handlers for std::exception, so only a catch-all in the keeper can stop it.
    if (std::holds_alternative<ThrowOther>(step)) throw 42;
    return std::get<TEchoResult>(step);
  }

  std::deque<Step> Script;
  std::vector<Request> Requests;
};

// The keeper's log as a file of its own, read back without the time stamps.
class LogFile {
 public:
  // The pointer refers into FLog, so this object has to outlive the keeper and the TODBC that
  // write to it.
  TMessLog* Get() { return &FLog.Log(); }
  std::string Text() { return FLog.Text(); }
  // The lines written since the last call.
  std::vector<std::string> NewLines() { return FLog.NewLines(); }

 private:
  test::TestLog FLog;
};

using Lines = std::vector<std::string>;

// Diagnostics of the driver carry ". State:  " and the SQLSTATE.
bool IsDiagnostic(const std::string& line) { return line.find(". State:  ") != std::string::npos; }

// Keeps the order of the remaining lines, so the results can be compared with an exact list of the
// keeper's own messages.
Lines WithoutDiagnostics(const Lines& lines) {
  Lines out;
  for (const std::string& l : lines) {
    if (!IsDiagnostic(l)) out.push_back(l);
  }
  return out;
}

// A keeper set up as its creators do, on a fresh database of one kind, its
// pings scripted.
class KeeperOnDatabase {
 protected:
  // Leaves Db null when the database is missing.
  void Open(Backend backend) {
    std::string why;
    Db = TestDatabase::Create(backend, &why);
    if (!Db) HALVEX_NEED(why);
    Conn.SetODBC(&Odbc);
    Conn.SetLog(Log.Get());
  }
  // Runs a real query and reads its value back, which proves more than the link's own idea of
  // being open.
  bool Works() {
    TODBCStatement stmt(Odbc);
    return stmt.ExecSQL("SELECT 1 AS one") && stmt.GetInteger("one") == 1;
  }

  // Members are destroyed from the bottom up: the keeper first, then the TODBC, the log and the
  // pinger they use, and the database object last.
  std::unique_ptr<TestDatabase> Db;
  ScriptedPinger Pinger;
  LogFile Log;
  TODBC Odbc{SystemClock()};
  TODBCConn Conn{DbHostPingTimeoutMs, "", Pinger};  // destroyed before the TODBC, as in the system
};

class Keeper : public ::testing::TestWithParam<Backend>, protected KeeperOnDatabase {
 protected:
  void SetUp() override {
    Open(GetParam());
    // A macro inside Open can return from Open only, so Db has to be tested here before it is
    // dereferenced.
    if (!Db) return;
    UseParams(Db->Params());
    Conn.SetPingAddress("10.20.30.40");
  }
  // GoogleTest calls TearDown even when SetUp was skipped or failed, so this close may meet a
  // keeper that never connected.
  void TearDown() override { Conn.CloseConnection(); }

  void UseParams(const ConnectionParams& p, const std::string& password) {
    Conn.SetParams(p.DSN, p.Driver, p.Database, p.User, password, p.Custom);
  }
  void UseParams(const ConnectionParams& p) { UseParams(p, p.Password); }
  std::string Connecting() const { return "Connecting to " + Db->Params().Database; }
};

TEST_P(Keeper, FirstCheckConnectsAndASecondOneIsSilent) {
  ASSERT_TRUE(Conn.ConnectToODBC());
  EXPECT_EQ(WithoutDiagnostics(Log.NewLines()),
            (Lines{Connecting(), "Pinging - 10.20.30.40", "Ping OK", "Connected to DataSource!"}));
  ASSERT_EQ(Pinger.Requests.size(), 1u);
  EXPECT_EQ(Pinger.Requests[0].Host, "10.20.30.40");
  EXPECT_EQ(Pinger.Requests[0].PayloadBytes, 24);
  // This is the DbHostPingTimeoutMs the fixture passed to the keeper's constructor.
  EXPECT_EQ(Pinger.Requests[0].TimeoutMs, 700);
  // Connecting also prepares the TODBC: columns are bound, and since the keeper has a log, that
  // log is handed on and error reporting is switched on.
  EXPECT_TRUE(Odbc.BindColumns());
  EXPECT_TRUE(Odbc.ReportErrors());
  EXPECT_EQ(Odbc.Log(), Log.Get());

  // On an open link the check answers true without a ping or a log line; the request count stays
  // at 1.
  EXPECT_TRUE(Conn.ConnectToODBC());
  EXPECT_EQ(Log.NewLines(), Lines{});
  EXPECT_EQ(Pinger.Requests.size(), 1u);
  EXPECT_TRUE(Works());
}

// One scripted attempt: the echoes to answer with, how many of them the keeper should ask for, and
// what it should log.
struct PingCase {
  const char* Name;
  std::vector<ScriptedPinger::Step> Script;
  std::size_t Requests;
  Lines After;  // the lines after "Connecting to ..."
  bool Connected;
};

// Only NoResult is tried again, three echoes at most; Failed ends the ping at once. In "three
// empty answers" the fourth step would be a Reply, but it is never asked for. An EPingError is
// logged and counts as a failed ping, while any other exception ends the whole attempt, so "Ping
// FAIL" is not written.
TEST_P(Keeper, ConnectsOnlyAfterAnAnsweredPing) {
  const PingCase cases[] = {
      {"reply", {TEchoResult::Reply}, 1, {"Pinging - 10.20.30.40", "Ping OK", "Connected to DataSource!"}, true},
      {"no reply",
       {TEchoResult::Failed},
       1,
       {"Pinging - 10.20.30.40", "Ping FAIL", "Could not connect to DataSource, check your setup..."},
       false},
      {"three empty answers",
       {TEchoResult::NoResult, TEchoResult::NoResult, TEchoResult::NoResult, TEchoResult::Reply},
       3,
       {"Pinging - 10.20.30.40", "Ping FAIL", "Could not connect to DataSource, check your setup..."},
       false},
      {"answer at the third try",
       {TEchoResult::NoResult, TEchoResult::NoResult, TEchoResult::Reply},
       3,
       {"Pinging - 10.20.30.40", "Ping OK", "Connected to DataSource!"},
       true},
      {"ping machinery fails",
       {ScriptedPinger::Throw{"open: Operation not permitted"}},
       1,
       {"Pinging - 10.20.30.40", "Ping Exception - open: Operation not permitted", "Ping FAIL",
        "Could not connect to DataSource, check your setup..."},
       false},
      {"unexpected failure in the attempt",
       {ScriptedPinger::ThrowOther{}},
       1,
       {"Pinging - 10.20.30.40", "Exception: ODBC Connect!", "Could not connect to DataSource, check your setup..."},
       false},
  };
  for (const PingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // An open link would make the next check silent, so each case starts closed, with a drained
    // log and no recorded requests.
    Conn.CloseConnection();
    Log.NewLines();
    Pinger.Requests.clear();
    // Replaces the whole script, including steps the previous case left unused.
    Pinger.Script.assign(c.Script.begin(), c.Script.end());
    // Switched off so that the check at the end of the loop can see the keeper switch it on again,
    // even after a failed or aborted attempt.
    Odbc.SetBindColumns(false);

    EXPECT_EQ(Conn.ConnectToODBC(), c.Connected);
    Lines expected{Connecting()};
    expected.insert(expected.end(), c.After.begin(), c.After.end());
    EXPECT_EQ(Log.NewLines(), expected);
    EXPECT_EQ(Pinger.Requests.size(), c.Requests);
    // A failed ping leaves the link closed: no connect was made.
    EXPECT_EQ(Odbc.Connected(), c.Connected);
    EXPECT_TRUE(Odbc.BindColumns());
  }
}

TEST_P(Keeper, PingsOnlyHostsLongerThanSixCharacters) {
  const struct {
    const char* Host;
    bool Pinged;
  } cases[] = {{"", false}, {"db1", false}, {"abcdef", false}, {"1.2.3.4", true}, {"127.0.0.1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Host);
    Conn.CloseConnection();
    Log.NewLines();
    // The script stays empty, so each ping that is sent gets a reply.
    Pinger.Requests.clear();
    Conn.SetPingAddress(c.Host);
    ASSERT_TRUE(Conn.ConnectToODBC());
    const Lines expected = c.Pinged ? Lines{Connecting(), std::string("Pinging - ") + c.Host, "Ping OK",
                                            "Connected to DataSource!"}
                                    : Lines{Connecting(), "Connected to DataSource!"};
    EXPECT_EQ(WithoutDiagnostics(Log.NewLines()), expected);
    EXPECT_EQ(Pinger.Requests.size(), c.Pinged ? 1u : 0u);
  }
}

TEST_P(Keeper, NoPingWithoutAPositiveTimeout) {
  for (int timeout : {0, -1}) {
    Conn.CloseConnection();
    Log.NewLines();
    Conn.SetPingTimeout(timeout);
    ASSERT_TRUE(Conn.ConnectToODBC());
    EXPECT_EQ(WithoutDiagnostics(Log.NewLines()), (Lines{Connecting(), "Connected to DataSource!"}));
  }
  // The requests are not cleared between the rounds, so this covers both timeouts.
  EXPECT_TRUE(Pinger.Requests.empty());
}

TEST_P(Keeper, NamesTheUserWhenNoDatabaseIsGiven) {
  // The data source of odbc.ini names the database itself.
  ConnectionParams p = Db->DsnParams();
  // Without a database name the log falls back to the user name, and without either there is no
  // "Connecting" line at all.
  p.Database = "";
  // An empty address keeps ping lines out of the comparison.
  Conn.SetPingAddress("");
  UseParams(p);
  ASSERT_TRUE(Conn.ConnectToODBC());
  const Lines lines = WithoutDiagnostics(Log.NewLines());
  if (p.User.empty()) {
    EXPECT_EQ(lines, Lines{"Connected to DataSource!"});
  } else {
    EXPECT_EQ(lines, (Lines{"Connecting as " + p.User, "Connected to DataSource!"}));
  }
}

TEST_P(Keeper, WritesNothingWithoutALog) {
  // The test needs its own objects, because the fixture's keeper already has a log. The keeper is
  // declared last and is therefore destroyed before the TODBC and the pinger it refers to.
  TODBC odbc{SystemClock()};
  ScriptedPinger pinger;
  TODBCConn conn(700, "", pinger);
  conn.SetODBC(&odbc);
  const ConnectionParams& p = Db->Params();
  conn.SetParams(p.DSN, p.Driver, p.Database, p.User, p.Password, p.Custom);
  conn.SetPingAddress("10.20.30.40");
  ASSERT_TRUE(conn.ConnectToODBC());
  EXPECT_EQ(odbc.Log(), nullptr);
  // With no log there is nowhere to list errors, so reporting stays off; binding columns and
  // pinging work as usual.
  EXPECT_FALSE(odbc.ReportErrors());
  EXPECT_TRUE(odbc.BindColumns());
  EXPECT_EQ(pinger.Requests.size(), 1u);
}

TEST_P(Keeper, ReadsItsSettingsFromAnIniFileWhenGivenOne) {
  const ConnectionParams& p = Db->Params();
  // The backend's name is part of the file name, so the two instances of this test do not share a
  // file.
  const std::string ini = OdbcHarness::Instance().Folder() + "/keeper-" + BackendName(GetParam()) + ".ini";
  {
    // The block closes the stream, so the settings are on disk before a keeper is given the path.
    std::ofstream out(ini);
    out << "[ODBC]\r\nHost=\r\nDataBase=" << p.Database << "\r\nUser=" << p.User << "\r\nKey=" << p.Password
        << "\r\nDriver=" << p.Driver << "\r\nCustom=" << p.Custom << "\r\n";
  }
  TODBC odbc{SystemClock()};
  // SetParams is not called on this keeper: its database, user, password and driver can come only
  // from the file. The timeout of 0 and the empty Host leave out the ping.
  TODBCConn conn(0, ini, Pinger);
  conn.SetODBC(&odbc);
  conn.SetLog(Log.Get());
  EXPECT_TRUE(conn.ConnectToODBC());
  EXPECT_EQ(WithoutDiagnostics(Log.NewLines()), (Lines{Connecting(), "Connected to DataSource!"}));
  // The driver name is visible from outside, so it shows directly that the file's value was taken
  // over.
  EXPECT_EQ(conn.Driver(), p.Driver);
  std::filesystem::remove(ini);
}

// Keepers without a TODBC of their own share one; the last to let go of it
// frees it, so closing one keeper never frees it under another.
TEST_P(Keeper, SharedConnectionLivesWhileAnyKeeperUsesIt) {
  const ConnectionParams& p = Db->Params();
  // These keepers never get SetODBC, which is what makes them use the shared object.
  auto make = [&] {
    auto conn = std::make_unique<TODBCConn>(700, "", Pinger);
    conn->SetParams(p.DSN, p.Driver, p.Database, p.User, p.Password, p.Custom);
    return conn;
  };
  auto first = make();
  auto second = make();
  ASSERT_TRUE(first->ConnectToODBC());
  ASSERT_TRUE(second->ConnectToODBC());
  ASSERT_NE(first->ODBC(), nullptr);
  // Both keepers point to the same TODBC, which is also the one SharedODBC returns.
  EXPECT_EQ(first->ODBC(), second->ODBC());
  EXPECT_EQ(TODBCConn::SharedODBC().get(), first->ODBC());
  EXPECT_TRUE(first->OwnsSharedODBC());

  // Destroying a keeper closes the shared link but leaves the TODBC object alive as long as
  // another keeper uses it.
  first.reset();
  ASSERT_NE(TODBCConn::SharedODBC(), nullptr);
  // The first keeper's close disconnected the link; the next check reopens it.
  EXPECT_TRUE(second->ConnectToODBC());
  TODBCStatement stmt(*second->ODBC());
  EXPECT_TRUE(stmt.ExecSQL("SELECT 1 AS one"));
  // stmt is still in scope when this frees the shared TODBC. That relies on the disconnect
  // detaching registered statements, so that stmt can be destroyed later without its connection.
  second.reset();
  EXPECT_EQ(TODBCConn::SharedODBC(), nullptr);
}

// Each Keeper test runs once per backend, with the backend's name as the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Databases, Keeper, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& row) { return BackendName(row.param); });

// Against the real server and the real ICMP pinger.
// The SQLite site file: never created when missing, and a file removed or
// replaced under an open link closes that link.
class SqliteKeeper : public ::testing::Test, protected KeeperOnDatabase {
 protected:
  void SetUp() override {
    Open(Backend::Sqlite);
    if (!Db) return;
    const ConnectionParams& p = Db->Params();
    Conn.SetParams(p.DSN, p.Driver, Path(), p.User, p.Password, p.Custom);
    // Switches the ping off, so the log lines compared below are about the file and the connection
    // only.
    Conn.SetPingTimeout(0);
  }
  void TearDown() override { Conn.CloseConnection(); }
  const std::string& Path() const { return Db->Params().Database; }
};

TEST_F(SqliteKeeper, MissingFileIsNeverCreated) {
  // SQLite normally creates a missing database file on opening it, so a mistyped path would yield
  // an empty database. The keeper has to refuse before the driver gets that far, and its log names
  // the path.
  const std::string missing = Path() + ".typo";
  const ConnectionParams& p = Db->Params();
  Conn.SetParams(p.DSN, p.Driver, missing, p.User, p.Password, p.Custom);
  EXPECT_FALSE(Conn.ConnectToODBC());
  EXPECT_FALSE(std::filesystem::exists(missing));
  const Lines lines = WithoutDiagnostics(Log.NewLines());
  EXPECT_EQ(lines, (Lines{"Connecting to " + missing, "Cannot open site file " + missing + ": no such file",
                          "Could not connect to DataSource, check your setup..."}));
}

TEST_F(SqliteKeeper, ReplacedOrRemovedFileClosesTheLink) {
  ASSERT_TRUE(Conn.ConnectToODBC());
  Log.NewLines();
  const std::string gone = "Site file " + Path() + " removed or replaced: its link is closed";
  // A backup put back with a rename over the path.
  const std::string copy = Path() + ".restore";
  // The copy lies next to the original, so the rename stays within one folder and replaces the
  // path in a single step. An open link would otherwise go on using the old file, which no longer
  // has a name.
  std::filesystem::copy_file(Path(), copy);
  std::filesystem::rename(copy, Path());
  // One check does everything: it notices the other file, closes the old link and connects to the
  // new one.
  ASSERT_TRUE(Conn.ConnectToODBC());
  EXPECT_EQ(WithoutDiagnostics(Log.NewLines()),
            (Lines{gone, "Connecting to " + Path(), "Connected to DataSource!"}));
  EXPECT_TRUE(Works());
  // Silence here shows that the keeper now takes the new file for its own and does not report it
  // again.
  EXPECT_TRUE(Conn.ConnectToODBC());
  EXPECT_EQ(Log.NewLines(), Lines{});

  // The file deleted: the link stays dead, nothing is created, until the
  // file is back.
  std::filesystem::rename(Path(), copy);
  EXPECT_FALSE(Conn.ConnectToODBC());
  const Lines closed = WithoutDiagnostics(Log.NewLines());
  ASSERT_FALSE(closed.empty());
  EXPECT_EQ(closed.front(), gone);
  // The loss is reported once in this check, although the attempt to reconnect fails as well.
  EXPECT_EQ(std::count(closed.begin(), closed.end(), gone), 1);
  // A second check fails too and still must not create a file at the path.
  EXPECT_FALSE(Conn.ConnectToODBC());
  EXPECT_FALSE(std::filesystem::exists(Path()));
  std::filesystem::rename(copy, Path());
  EXPECT_TRUE(Conn.ConnectToODBC());
  EXPECT_TRUE(Works());
}

// Uses no scripted pinger: the keeper is built without one and pings through its default. Member
// order matters as in KeeperOnDatabase, with the keeper destroyed before its TODBC and log.
class PostgresKeeper : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    Db = TestDatabase::Create(Backend::Postgres, &why);
    if (!Db) HALVEX_NEED(why);
    Conn.SetODBC(&Odbc);
    Conn.SetLog(Log.Get());
    const ConnectionParams& p = Db->Params();
    Conn.SetParams(p.DSN, p.Driver, p.Database, p.User, p.Password, p.Custom);
    // The local host answers without any network, and its 9 characters are enough for a ping to be
    // sent.
    Conn.SetPingAddress("127.0.0.1");
  }
  std::string Connecting() const { return "Connecting to " + Db->Params().Database; }

  std::unique_ptr<TestDatabase> Db;
  LogFile Log;
  TODBC Odbc{SystemClock()};
  TODBCConn Conn{700, ""};
};

TEST_F(PostgresKeeper, PingsTheHostAndConnects) {
  ASSERT_TRUE(Conn.ConnectToODBC());
  EXPECT_EQ(Log.NewLines(), (Lines{Connecting(), "Pinging - 127.0.0.1", "Ping OK", "Connected to DataSource!"}));
  EXPECT_TRUE(Conn.ConnectToODBC());
  EXPECT_EQ(Log.NewLines(), Lines{});
}

TEST_F(PostgresKeeper, RefusedPasswordIsLoggedWithoutThePassword) {
  const ConnectionParams& p = Db->Params();
  // A text of its own, so that searching the log for it cannot hit anything else.
  const std::string wrong = "Wr0ng-" + p.Password.substr(0, 4) + "-secret";
  Conn.SetParams(p.DSN, p.Driver, p.Database, p.User, wrong, p.Custom);
  EXPECT_FALSE(Conn.ConnectToODBC());
  const Lines lines = Log.NewLines();
  // Three lines up to the answered ping, at least one diagnostic of the driver and the closing
  // message make five.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ((Lines{lines[0], lines[1], lines[2]}), (Lines{Connecting(), "Pinging - 127.0.0.1", "Ping OK"}));
  EXPECT_TRUE(IsDiagnostic(lines[3])) << lines[3];
  EXPECT_EQ(lines.back(), "Could not connect to DataSource, check your setup...");
  EXPECT_FALSE(Odbc.Connected());
  EXPECT_TRUE(Odbc.BindColumns());

  // Nothing retries in the background; the next check tries again.
  Conn.SetParams(p.DSN, p.Driver, p.Database, p.User, p.Password, p.Custom);
  EXPECT_TRUE(Conn.ConnectToODBC());
  // The search covers the refused and the successful attempt. Looking for "PWD" as well catches a
  // logged connection string even if its password were masked.
  const std::string text = Log.Text();
  EXPECT_EQ(text.find(wrong), std::string::npos);
  EXPECT_EQ(text.find(p.Password), std::string::npos);
  EXPECT_EQ(text.find("PWD"), std::string::npos);
}

// Ends every session on the database but the caller's. A DO block rather
// than a SELECT, so that the driver needs no cursor over the catalog view.
bool KillSessions(const std::string& database) {
  // Runs from the "postgres" database, so the caller's own session is not among those on the
  // target. A DO block returns no rows, so the result tells only that it ran, not how many
  // sessions ended.
  return ExecOn(OdbcHarness::Instance().PostgresConnectionParams("postgres"),
                "DO $$BEGIN PERFORM pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                    database + "' AND pid <> pg_backend_pid(); END$$");
}

TEST_F(PostgresKeeper, KilledBackendIsReopenedByTheNextCheck) {
  ASSERT_TRUE(Conn.ConnectToODBC());
  Log.NewLines();
  ASSERT_TRUE(KillSessions(Db->Name()));
  {
    // The first statement that fails on the ended session marks the link
    // dead at once (the server's shut-down state), before anything else is
    // tried on it.
    TODBCStatement stmt(Odbc);
    EXPECT_FALSE(stmt.ExecSQL("SELECT 1 AS one"));
    const Lines failed = Log.NewLines();
    EXPECT_TRUE(std::any_of(failed.begin(), failed.end(),
                            [](const std::string& l) { return l.find("State:  57P01") != std::string::npos; }))
        << ::testing::PrintToString(failed);
    // Dead is set by the failing statement itself; no connect check has run yet.
    EXPECT_TRUE(Odbc.Dead());
  }
  ASSERT_TRUE(Odbc.Dead());
  Log.NewLines();

  // The mark makes the keeper log the dead link and go through the complete connect again, ping
  // included.
  ASSERT_TRUE(Conn.ConnectToODBC());
  EXPECT_EQ(WithoutDiagnostics(Log.NewLines()),
            (Lines{"ODBC Connection 'Dead'!", Connecting(), "Pinging - 127.0.0.1", "Ping OK",
                   "Connected to DataSource!"}));
  TODBCStatement stmt(Odbc);
  EXPECT_TRUE(stmt.ExecSQL("SELECT 1 AS one"));
  EXPECT_EQ(stmt.GetInteger("one"), 1);
}

}  // namespace
}  // namespace halvex::test
