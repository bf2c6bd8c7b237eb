// The connection: connection string, dead-link rules, and
// connects on the real SQLite3, PostgreSQL and MariaDB drivers.
#include "db/ODBC.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/Convert.h"
#include "common/DateTime.h"
#include "db/MySqlCharset.h"
#include "db/ODBCStatement.h"
#include "db/SqlBuilder.h"
#include "support/OdbcHarness.h"
#include "support/TempFolder.h"

namespace halvex {
namespace {

using test::Backend;
using test::TestDatabase;

// Rows are compared as whole strings, so the order of pairs counts: DSN, DRIVER, database, UID,
// PWD, NoCreat, then the custom text. An empty argument leaves its pair out, except the driver:
// with nothing given the result is still "DRIVER={}". The database key follows the family: DBQ for
// Oracle and CodeBase, SourceDB for FoxPro, Database for the others here.
TEST(ConnectionString, PairsByDriverFamily) {
  struct Case {
    const char* dsn;
    const char* driver;
    const char* database;
    const char* user;
    const char* password;
    const char* custom;
    std::string expected;
  };
  // A closing brace inside an enclosed value is doubled and an opening one is not, so "p}w{"
  // becomes {p}}w{}. A semicolon, a closing brace or a leading blank forces the enclosing; "=", a
  // quote or a backslash does not.
  const Case cases[] = {
      {"", "MySQL ODBC 3.51 Driver", "ynd", "velkaro", "pw", "SERVER=127.0.0.1;database=ynd",
       "DRIVER={MySQL ODBC 3.51 Driver};Database=ynd;UID=velkaro;PWD=pw;SERVER=127.0.0.1;database=ynd"},
      {"", "Oracle in XE", "site", "", "", "", "DRIVER={Oracle in XE};DBQ=site"},
      {"", "CodeBase", "site", "", "", "", "DRIVER={CodeBase};DBQ=site"},
      {"", "Microsoft Visual FoxPro Driver", "site", "", "", "",
       "DRIVER={Microsoft Visual FoxPro Driver};SourceDB=site"},
      {"", "Microsoft Access Driver (*.mdb)", "site", "", "", "",
       "DRIVER={Microsoft Access Driver (*.mdb)};Database=site"},
      {"", "", "", "", "", "", "DRIVER={}"},
      {"sitedsn", "SQLite3", "", "u", "", "", "DSN=sitedsn;DRIVER={SQLite3};UID=u;NoCreat=1"},
      // A SQLite site file is never created, unless the custom text says so.
      {"", "SQLite3", "/srv/site.db", "", "", "LoadExt=x", "DRIVER={SQLite3};Database=/srv/site.db;NoCreat=1;LoadExt=x"},
      {"", "SQLite3", "/srv/site.db", "", "", "NoCreat=0", "DRIVER={SQLite3};Database=/srv/site.db;NoCreat=0"},
      // Values that would end their pair early are enclosed.
      {"", "X", "", "u", "a;b", "", "DRIVER={X};UID=u;PWD={a;b}"},
      {"", "X", "", "", "p}w{", "", "DRIVER={X};PWD={p}}w{}"},
      {"", "X", "", " edge", "", "", "DRIVER={X};UID={ edge}"},
      {"", "X", "", "", "a=b'c\\", "", "DRIVER={X};PWD=a=b'c\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const TDriverKind kind = DriverKindOf(c.driver, TDriverKind::dkUnknown);
    EXPECT_EQ(TODBC::BuildConnectionString(c.dsn, c.user, c.password, c.database, c.driver,
                                           c.custom, kind),
              c.expected);
  }
}

// When the file has an [ODBC] section, its pairs take the place of the DSN, driver and database
// arguments; user, password and custom text still follow. Without that section the path itself
// goes in as the DSN, next to "Drv" and "db".
TEST(ConnectionString, FileDataSource) {
  const std::string folder = test::OdbcHarness::Instance().Folder();
  struct Case {
    const char* content;
    std::string expected;  // "<file>" stands for the file's name
  };
  // The section name matches in any letter case, a key with an empty value is kept, and the
  // carriage return of a CRLF line must not end up in a value.
  const Case cases[] = {
      {"[ODBC]\r\nDRIVER=SQL Server\r\nSERVER=db1\r\n", "DRIVER={SQL Server};SERVER=db1;UID=u;PWD=p;X=1"},
      {"[odbc]\nDRIVER={SQL Server}\nEMPTY=\nAPP=a;b\n",
       "DRIVER={SQL Server};EMPTY=;APP={a;b};UID=u;PWD=p;X=1"},
      {"[Other]\nDRIVER=SQL Server\n", "DSN=<file>;DRIVER={Drv};Database=db;UID=u;PWD=p;X=1"},
      // Values read like every ini value: one pair of quotes removed,
      // comments and lines without "=" skipped, the first section counts.
      {"[ODBC]\nDRIVER=\"SQL Server\"\n# SERVER=old\nSERVER='db1'\nnoise\n[Other]\nA=1\n[ODBC]\nB=2\n",
       "DRIVER={SQL Server};SERVER=db1;UID=u;PWD=p;X=1"},
      // Braces the file already gives are its own escaping.
      {"[ODBC]\nDRIVER={SQL Server}\nAPP={a;b}\nPWD2={x}}y}\n",
       "DRIVER={SQL Server};APP={a;b};PWD2={x}}y};UID=u;PWD=p;X=1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = folder + "/source" + std::to_string(++n) + ".dsn";
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before BuildConnectionString opens it.
    std::ofstream(file) << c.content;
    std::string expected = c.expected;
    // The placeholder is six characters long. It can only be filled in here, because the file name
    // depends on the run's folder and the row number.
    if (const auto at = expected.find("<file>"); at != std::string::npos) expected.replace(at, 6, file);
    SCOPED_TRACE(c.content);
    EXPECT_EQ(TODBC::BuildConnectionString(file, "u", "p", "db", "Drv", "X=1", TDriverKind::dkUnknown),
              expected);
  }
}

TEST(DeadState, ConnectionFailureStatesAndPhrase) {
  struct Case {
    const char* state;
    const char* message;
    bool dead;
  };
  // States match exactly and by letter case: "08S01" is dead while "08s01" is not, and neither is
  // the general "08000". The network phrase counts even under HY000, a state that alone leaves the
  // link alive.
  const Case cases[] = {
      {"08001", "", true},
      {"08004", "", true},
      {"08007", "", true},
      {"08S01", "", true},
      {"57P01", "terminating connection due to administrator command", true},
      {"57P02", "", true},
      {"57P03", "the database system is starting up", true},
      {"57P04", "", false},
      {"57014", "canceling statement due to user request", false},
      {"08s01", "", false},
      {"08000", "", false},
      {"HY000", "", false},
      {"HY000", "unable to complete network request to host \"db\"", true},
      {"42000", "syntax error", false},
  };
  test::OdbcHarness::Instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + c.message);
    // One object per row, so that a link marked dead by one row cannot make the next row pass. No
    // connection is opened; the result comes from CheckDeadState alone.
    TODBC odbc{SystemClock()};
    odbc.CheckDeadState(c.state, c.message);
    EXPECT_EQ(odbc.Dead(), c.dead);
    EXPECT_EQ(odbc.IsDead(), c.dead);
  }
}

// Without a connection, committing succeeds and disconnecting does nothing. The refused connect
// leaves no handle, no connection text and, although error reporting is on, no log line.
TEST(OdbcIdle, NothingToConnectToFailsSilently) {
  test::OdbcHarness::Instance();
  test::TestLog log;
  TODBC odbc{SystemClock()};
  odbc.SetLog(&log.Log());
  odbc.SetReportErrors(true);
  // Needed for the rest to mean something: without a loaded driver manager the connect below would
  // fail for that reason instead of for its empty arguments.
  ASSERT_TRUE(odbc.Bound());
  EXPECT_TRUE(odbc.EndTran(true));
  odbc.DisconnectFromDataSource();
  EXPECT_FALSE(odbc.IsDead());
  // No data source and no driver: the manager must not pick a driver itself.
  EXPECT_FALSE(odbc.ConnectToDataSource("", "", "", "", false, "", ""));
  EXPECT_FALSE(odbc.Connected());
  EXPECT_EQ(odbc.Dbc(), nullptr);
  EXPECT_EQ(odbc.ConnInfo(), "");
  EXPECT_TRUE(log.Lines().empty());
}

// The connection parameters are good ones for a new SQLite file, so the failure can only come from
// the library name. A manager that did not load is not a dead link, hence IsDead stays false.
TEST(OdbcUnbound, MissingDriverManagerLeavesEveryConnectFailing) {
  test::OdbcHarness& h = test::OdbcHarness::Instance();
  TODBC odbc(SystemClock(), "libhalvex-no-such-odbc.so.2");
  EXPECT_FALSE(odbc.Bound());
  EXPECT_FALSE(h.SqliteConnectionParams(h.NewSqliteFile()).Connect(odbc));
  EXPECT_FALSE(odbc.Connected());
  EXPECT_FALSE(odbc.IsDead());
}

// Runs each test once per backend, with a database, a log and a connection object of its own.
// SetUp leaves the object unconnected, because the tests differ in how they connect.
class ConnectTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string why;
    FDb = TestDatabase::Create(GetParam(), &why);
    if (!FDb) HALVEX_NEED(why);
    FOdbc = std::make_unique<TODBC>(SystemClock());
    FOdbc->SetLog(&FLog.Log());
    FOdbc->SetReportErrors(true);
  }

  // Shows that the link carries statements and not just that it is flagged open. The value is read
  // only if the statement ran, and the local statement is gone before the caller disconnects.
  bool SelectOne() {
    TODBCStatement s(*FOdbc);
    return s.ExecSQL("SELECT 1 AS one") && s.GetInteger("one") == 1;
  }

  // Members are destroyed in reverse order, so the order here matters: the connection goes first,
  // then the database it is open on, and last the log it was given a pointer to.
  test::TestLog FLog;
  std::unique_ptr<TestDatabase> FDb;
  std::unique_ptr<TODBC> FOdbc;
};

TEST_P(ConnectTest, ByDriver) {
  ASSERT_TRUE(FDb->Params().Connect(*FOdbc));
  EXPECT_TRUE(FOdbc->Connected());
  EXPECT_FALSE(FOdbc->Dead());
  EXPECT_FALSE(FOdbc->IsDead());
  // Neither the SQLite nor the PostgreSQL driver name belongs to a known family, so both backends
  // expect dkUnknown.
  EXPECT_EQ(FOdbc->DriverKind(), TDriverKind::dkUnknown);
  EXPECT_NE(FOdbc->ConnInfo(), "");
  EXPECT_TRUE(SelectOne());
  // An open link is kept whatever the arguments.
  EXPECT_TRUE(FOdbc->ConnectToDataSource("nonsense", "", "", "", false, "nonsense", ""));
  EXPECT_TRUE(SelectOne());
  FOdbc->DisconnectFromDataSource();
  EXPECT_FALSE(FOdbc->Connected());
  // Covers the whole test, including the connect with nonsense arguments: had it reached the
  // manager, a diagnostic would stand here.
  EXPECT_TRUE(FLog.Lines().empty());
}

TEST_P(ConnectTest, ByDataSourceName) {
  ASSERT_TRUE(FDb->DsnParams().Connect(*FOdbc));
  // The second branch stands for PostgreSQL, the only other backend in the instantiation below.
  // Another backend there would need its own driver name here.
  const char* driver = GetParam() == Backend::Sqlite ? test::OdbcHarness::SqliteDriver
                                                     : test::OdbcHarness::PostgresDriver;
  // What the manager lists for that data source: its driver.
  EXPECT_EQ(FOdbc->ConnInfo(), driver);
  EXPECT_TRUE(SelectOne());
  // An open link is kept whatever the arguments, so without this the second Connect would return
  // true and test nothing.
  FOdbc->DisconnectFromDataSource();
  // Found by the manager in another letter case, but not listed under it.
  test::ConnectionParams upper = FDb->DsnParams();
  upper.DSN = UpperCase(upper.DSN);
  ASSERT_TRUE(upper.Connect(*FOdbc));
  // With no listed driver to report, ConnInfo falls back to the data source name as the caller
  // wrote it.
  EXPECT_EQ(FOdbc->ConnInfo(), upper.DSN);
}

TEST_P(ConnectTest, FailedConnectIsLoggedWithoutSecrets) {
  test::ConnectionParams params = FDb->Params();
  // "Oracle" in the name is enough to pick a family, as in the DBQ row of the connection string
  // test. That makes the check for dkUnknown below meaningful: a failed connect must put the kind
  // back.
  params.Driver = "Oracle Driver That Is Not Installed";
  params.Password = "s3cret-pw";
  EXPECT_FALSE(params.Connect(*FOdbc));
  EXPECT_FALSE(FOdbc->Connected());
  // Even though the driver name named a family.
  EXPECT_EQ(FOdbc->DriverKind(), TDriverKind::dkUnknown);
  // The manager's diagnostic, and nothing of the connection string.
  const std::vector<std::string> expected = {
      "[unixODBC][Driver Manager]Can't open lib 'Oracle Driver That Is Not Installed' : file not "
      "found. State:  01000"};
  EXPECT_EQ(FLog.Lines(), expected);
  // The same object connects afterwards.
  ASSERT_TRUE(FDb->Params().Connect(*FOdbc));
  EXPECT_TRUE(SelectOne());
}

INSTANTIATE_TEST_SUITE_P(Drivers, ConnectTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& row) {
                           // The backend name becomes the last part of the test's name, so it has
                           // to be unique and made of letters, digits and underscores, as
                           // GoogleTest demands.
                           return test::BackendName(row.param);
                         });

TEST(ConnectPostgres, WrongPasswordIsLoggedWithoutIt) {
  std::string why;
  auto db = TestDatabase::Create(Backend::Postgres, &why);
  if (!db) HALVEX_NEED(why);
  test::TestLog log;
  TODBC odbc{SystemClock()};
  odbc.SetLog(&log.Log());
  odbc.SetReportErrors(true);
  test::ConnectionParams params = db->Params();
  params.Password = "wrong-" + params.Password;
  EXPECT_FALSE(params.Connect(odbc));
  const std::vector<std::string> lines = log.Lines();
  // Guards the call to back(), and keeps the loop over the lines from passing just because there
  // are none.
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(". State:  "), std::string::npos);
  for (const std::string& line : lines) EXPECT_EQ(line.find(params.Password), std::string::npos);
}

TEST(ConnectPostgres, PasswordWithPairSeparatorsConnects) {
  std::string why;
  auto db = TestDatabase::Create(Backend::Postgres, &why);
  if (!db) HALVEX_NEED(why);
  const std::string role = db->Name() + "_r";
  // Holds what could break a pair: a semicolon, both braces, an equals sign and a trailing blank.
  // By the enclosing rule it travels as PWD={p;w{x}}y=z }. It has no single quote, so it can stand
  // unescaped in the CREATE ROLE text.
  const std::string password = "p;w{x}y=z ";
  ASSERT_TRUE(test::ExecOn(db->Params(), "CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'"));
  test::ConnectionParams params = db->Params();
  params.User = role;
  params.Password = password;
  TODBC odbc{SystemClock()};
  // EXPECT and not ASSERT, so that a failure still reaches the DROP ROLE below. PostgreSQL roles
  // belong to the whole server and not to one database.
  EXPECT_TRUE(params.Connect(odbc));
  odbc.DisconnectFromDataSource();
  test::ExecOn(db->Params(), "DROP ROLE " + role);
}

// A site file whose path holds a family word: the SQLite driver names no
// family, whatever folder the site lives in.
TEST(ConnectSqlite, FolderNamingAFamilyDoesNotPickIt) {
  test::OdbcHarness& h = test::OdbcHarness::Instance();
  for (const char* word : {"access", "dbf", "oracle", "mysql", "excel", "sql server"}) {
    SCOPED_TRACE(word);
    test::TempFolder folder(std::string("halvex-") + word);
    const std::string dir = folder.File(word);
    std::filesystem::create_directories(dir);
    // The file must exist before the connect, because NoCreat=1 keeps the driver from making one.
    // An empty file is a valid, empty SQLite database.
    std::ofstream(dir + "/" + word + "-site.db").flush();
    TODBC odbc{SystemClock()};
    ASSERT_TRUE(h.SqliteConnectionParams(dir + "/" + word + "-site.db").Connect(odbc));
    // Makes sure the word really is in the connection text; otherwise the unknown kind below would
    // prove nothing.
    ASSERT_NE(odbc.ConnInfo().find(std::string("/") + word + "/"), std::string::npos);
    EXPECT_EQ(odbc.DriverKind(), TDriverKind::dkUnknown);
  }
}

TEST(ConnectSqlite, CredentialsNamingAFamilyDoNotPickIt) {
  test::SqliteDatabase db;
  TODBC odbc{SystemClock()};
  test::ConnectionParams params = db.Params();
  params.User = "mysql";
  params.Password = "oracle";
  ASSERT_TRUE(params.Connect(odbc));
  // The word does reach the connection text, so the kind stays unknown although a family name can
  // be found there.
  EXPECT_NE(odbc.ConnInfo().find("oracle"), std::string::npos);
  EXPECT_EQ(odbc.DriverKind(), TDriverKind::dkUnknown);
}

TEST(ConnectSqlite, ExtensionGivesLocalDateAndTime) {
  test::SqliteDatabase db;
  TODBC odbc{SystemClock()};
  ASSERT_TRUE(db.Params().Connect(odbc));
  odbc.SetBindColumns(true);
  TODBCStatement s(odbc);
  const TDateTime before = SystemClock().Now();
  ASSERT_TRUE(s.ExecSQL("SELECT {fn now()} AS n, {fn curdate()} AS d"));
  const TDateTime after = SystemClock().Now();
  const std::string now = s.GetString("n");
  const std::string date = s.GetString("d");
  ASSERT_EQ(now.size(), 19u) << now;
  const TDateTime parsed = TODBCStatement::ParseDateTime(now);
  // The text has whole seconds only, so the lower bound is cut to its second. Started at
  // 12:00:05.700, the test may read "12:00:05", which is earlier than the start but right; 5700 /
  // 1000 * 1000 gives 5000 and lets it pass.
  EXPECT_GE(DateTimeToMs(parsed), DateTimeToMs(before) / 1000 * 1000);
  EXPECT_LE(DateTimeToMs(parsed), DateTimeToMs(after));
  EXPECT_EQ(date, now.substr(0, 10));
}

TEST(ConnectMariaDb, QuotedTextRoundTripsUnchanged) {
  std::string why;
  auto db = TestDatabase::Create(Backend::MariaDb, &why);
  if (!db) HALVEX_NEED(why);
  TODBC odbc{SystemClock()};
  ASSERT_TRUE(db->Params().Connect(odbc));
  odbc.SetBindColumns(true);
  // TSql escapes by this kind. MySQL and MariaDB by default read a backslash in quoted text as an
  // escape, so under another kind the values below could come back changed.
  ASSERT_EQ(odbc.DriverKind(), TDriverKind::dkMySQL);
  TODBCStatement s(odbc);
  ASSERT_TRUE(s.ExecSQL("CREATE TABLE q (id INTEGER, v VARCHAR(100))"));
  // Each value breaks if only quotes are doubled: \n and \t in the path would turn into a line
  // feed and a tab, a lone backslash would swallow the closing quote, and x\' would become x\''
  // and end the text early.
  const std::string values[] = {
      "a\\b'c",
      "C:\\new\\table",
      "x\\'; DROP TABLE q; --",
      "\\",
      "''\\\\''",
  };
  int id = 0;
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    TSql sql(odbc.DriverKind());
    // A new id per value keeps the rows apart, so the SELECT finds just the row written in this
    // round.
    sql.AddInteger("id", ++id);
    sql.AddText("v", value);
    ASSERT_TRUE(s.ExecSQL(sql.BuildSQL("q", true, "")));
    ASSERT_TRUE(s.ExecSQLFmt("SELECT v FROM q WHERE id = %d", id));
    EXPECT_EQ(s.GetString("v"), value);
  }
}

// The escaping of quoted text holds only for single-byte sets and UTF-8:
// a connection of the family gets utf8mb4 unless its options name a safe
// set, and one that names another set, or whose data source does, is refused.
TEST(ConnectMariaDb, ConnectionCharacterSetIsSafeOrRefused) {
  std::string why;
  auto db = TestDatabase::Create(Backend::MariaDb, &why);
  if (!db) HALVEX_NEED(why);
  test::OdbcHarness& h = test::OdbcHarness::Instance();
  struct Case {
    const char* name;
    std::string extra;    // appended to the options
    std::string charset;  // in the data source instead; '' none
    const char* session;  // the session's set; nullptr: refused
  };
  const Case cases[] = {
      {"none named", "", "", "utf8mb4"},
      {"latin1", ";CHARSET=latin1", "", "latin1"},
      {"braced, any case", ";charset={LATIN2}", "", "latin2"},
      {"utf8mb4", ";CHARSET=utf8mb4", "", "utf8mb4"},
      {"gbk", ";CHARSET=gbk", "", nullptr},
      {"big5", ";CHARSET=big5", "", nullptr},
      {"sjis, last pair counts", ";CHARSET=latin1;CHARSET=sjis", "", nullptr},
      {"gbk in the data source", "", "gbk", nullptr},
      {"latin1 in the data source", "", "latin1", "latin1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ConnectionParams params = db->Params();
    // Appended behind the options already there, since the last CHARSET pair is the one that
    // counts.
    params.Custom += c.extra;
    if (!c.charset.empty()) {
      params.DSN = h.AddDataSource(test::OdbcHarness::MariaDbDriver,
                                   {{"SERVER", std::getenv("HALVEX_TEST_MYSQL_HOST")},
                                    {"PORT", std::getenv("HALVEX_TEST_MYSQL_PORT")},
                                    {"DATABASE", db->Name()},
                                    {"CHARSET", c.charset}});
    }
    test::TestLog log;
    TODBC odbc{SystemClock()};
    odbc.SetLog(&log.Log());
    odbc.SetReportErrors(true);
    const bool connected = params.Connect(odbc);
    // A refusal leaves the object as if no connect had been tried: no handle, no family, and a
    // single log line that names the set.
    if (c.session == nullptr) {
      EXPECT_FALSE(connected);
      EXPECT_FALSE(odbc.Connected());
      EXPECT_EQ(odbc.Dbc(), nullptr);
      EXPECT_EQ(odbc.DriverKind(), TDriverKind::dkUnknown);
      const std::vector<std::string> lines = log.Lines();
      ASSERT_EQ(lines.size(), 1u);
      // The name is expected in lower case and taken from behind the last "=":
      // ";CHARSET=latin1;CHARSET=sjis" gives "sjis". For a set named by the data source it is that
      // set.
      EXPECT_EQ(lines[0], UnsafeCharsetLine(c.charset.empty() ? LowerCase(c.extra.substr(c.extra.rfind('=') + 1))
                                                               : c.charset));
      continue;
    }
    ASSERT_TRUE(connected);
    EXPECT_EQ(odbc.DriverKind(), TDriverKind::dkMySQL);
    odbc.SetBindColumns(true);
    TODBCStatement s(odbc);
    // Asks the server itself, because this variable is the set in which it reads the statement
    // text, and so the one the escaping depends on.
    ASSERT_TRUE(s.ExecSQL("SELECT @@character_set_client AS cs"));
    EXPECT_EQ(s.GetString("cs"), c.session);
  }
}

TEST(MySqlCharset, SingleByteSetsAndUtf8AreSafe) {
  for (const char* safe : {"latin1", "LATIN1", "utf8", "utf8mb3", "utf8mb4", "ascii", "cp1252x"}) {
    SCOPED_TRACE(safe);
    // "cp1252x" is the odd one out in this list and must be refused: an unknown name does not
    // count as safe. Letter case makes no difference.
    EXPECT_EQ(IsSafeMySqlCharset(safe), std::string(safe) != "cp1252x");
  }
  // In gbk, for one, the second byte of a character can be 0x5C, the code of the backslash, which
  // upsets escaping done byte by byte. The empty name is not safe either.
  for (const char* unsafe : {"gbk", "big5", "sjis", "cp932", "gb18030", "ucs2", "utf16", ""}) {
    SCOPED_TRACE(unsafe);
    EXPECT_FALSE(IsSafeMySqlCharset(unsafe));
  }
  // Key and value are trimmed and the value is lowered, so "CharSet = GBK " gives "gbk".
  EXPECT_EQ(CharsetOption("SERVER=h;CharSet = GBK ;PORT=1"), "gbk");
  // A semicolon inside braces belongs to the value of APP and starts no new pair, so no set is
  // named here.
  EXPECT_EQ(CharsetOption("SERVER=h;APP={x;CHARSET=gbk}"), "");
  EXPECT_EQ(CharsetOption(""), "");
}

}  // namespace
}  // namespace halvex
