// Statements on the real SQLite3 and PostgreSQL drivers: the verb rules, the
// reads of every column kind, the memo path, column lists, the log of a
// failed text and the statement wait.
#include "db/ODBCStatement.h"
#include "db/OdbcApi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "support/ClockStepper.h"
#include "support/OdbcHarness.h"

namespace halvex {
namespace {

using test::Backend;
using test::TestDatabase;

// The date part of the test clock, which is also what date reads fall back to when a column is
// absent or of another kind.
const TDateTime Today = EncodeDate(2025, 3, 14);

class StatementTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string why;
    FDb = TestDatabase::Create(GetParam(), &why);
    if (!FDb) HALVEX_NEED(why);
    // The TODBC runs on the manual clock, so waits measured by it pass only when a test advances
    // that clock.
    FOdbc = std::make_unique<TODBC>(FClock);
    // As the connection keeper sets it up.
    FOdbc->SetLog(&FLog.Log());
    FOdbc->SetReportErrors(true);
    ASSERT_TRUE(FDb->Params().Connect(*FOdbc));
    FOdbc->SetBindColumns(true);
  }

  // The statement lives for this call only, so its slot is free again when the test creates its
  // own.
  bool Exec(const std::string& sql) {
    TODBCStatement s(*FOdbc);
    return s.ExecSQL(sql);
  }

  // Row 1 fills each column kind, row 2 has only its id and is null elsewhere. An ASSERT leaves
  // this helper but not the calling test.
  void CreateKinds() {
    ASSERT_TRUE(Exec("CREATE TABLE kinds (id INTEGER, i INTEGER, n NUMERIC(10,2), f DOUBLE PRECISION, "
                     "s VARCHAR(40), d DATE, t TIME, ts TIMESTAMP, b SMALLINT, bad VARCHAR(20))"));
    ASSERT_TRUE(Exec("INSERT INTO kinds VALUES (1, 12, 12.50, 12.5, '  hello  ', '2024-05-17', "
                     "'08:30:15', '2024-05-17 08:30:15.250', -1, '12,5')"));
    ASSERT_TRUE(Exec("INSERT INTO kinds (id) VALUES (2)"));
  }

  bool IsPostgres() const { return GetParam() == Backend::Postgres; }

  // The connection is declared last and so destroyed first, while the database, the log and the
  // clock it uses still exist.
  ManualClock FClock{Today + EncodeTime(10, 0, 0, 0)};
  test::TestLog FLog;
  std::unique_ptr<TestDatabase> FDb;
  std::unique_ptr<TODBC> FOdbc;
};

TEST_P(StatementTest, VerbRulesDecideResultAndEof) {
  ASSERT_TRUE(Exec("CREATE TABLE t (id INTEGER, name VARCHAR(20))"));
  ASSERT_TRUE(Exec("INSERT INTO t VALUES (1, 'a')"));
  struct Case {
    const char* sql;
    bool ok;
    bool eof;
    int id;  // GetInteger("id") afterwards
    bool logged;
  };
  // A SELECT succeeds only if a first row is fetched. An UPDATE or DELETE that touches no row
  // still succeeds, but sets Eof. A refused text fails with Eof false, so a caller can tell "no
  // row" from "did not run".
  const Case cases[] = {
      {"SELECT id FROM t WHERE id = 1", true, false, 1, false},
      {"select id from t where id = 1", true, false, 1, false},
      {"SELECT id FROM t WHERE id = 2", false, true, 0, false},
      // Not spelled in the first six characters: no fetch, nothing to read.
      {" SELECT id FROM t WHERE id = 1", true, false, 0, false},
      {"\nSELECT id FROM t WHERE id = 1", true, false, 0, false},
      {"UPDATE t SET name = 'b' WHERE id = 1", true, false, 0, false},
      {"UPDATE t SET name = 'b' WHERE id = 2", true, true, 0, false},
      {"DELETE FROM t WHERE id = 2", true, true, 0, false},
      {"INSERT INTO t VALUES (3, 'c')", true, false, 0, false},
      {"SELEC id FROM t", false, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TODBCStatement s(*FOdbc);
    // Counts the lines before the run, since the log keeps those of earlier cases.
    const std::size_t before = FLog.Lines().size();
    EXPECT_EQ(s.ExecSQL(c.sql), c.ok);
    EXPECT_EQ(s.Eof(), c.eof);
    EXPECT_EQ(s.GetInteger("id"), c.id);
    EXPECT_EQ(FLog.Lines().size() > before, c.logged);
  }
}

// The third word of "SELECT id INTO t2" is INTO, so success needs no fetch. In "SELECT id, name
// INTO t3" it is "name", and the text is treated like any query that should return rows.
TEST_P(StatementTest, SelectIntoSucceedsWithoutFetchOnlyByItsThirdWord) {
  ASSERT_TRUE(Exec("CREATE TABLE t (id INTEGER, name VARCHAR(20))"));
  ASSERT_TRUE(Exec("INSERT INTO t VALUES (1, 'a')"));
  TODBCStatement s(*FOdbc);
  // SQLite knows no SELECT ... INTO: a refused text.
  EXPECT_EQ(s.DoSQL("SELECT id INTO t2 FROM t"), IsPostgres());
  EXPECT_FALSE(s.Eof());
  if (!IsPostgres()) return;
  // Reading from t2 proves that the first text really created the table.
  EXPECT_TRUE(s.ExecSQL("SELECT id FROM t2"));
  // Third word "name": the fetch is tried and fails.
  EXPECT_FALSE(s.DoSQL("SELECT id, name INTO t3 FROM t"));
  EXPECT_TRUE(s.Eof());
}

TEST_P(StatementTest, ReadsEveryColumnKind) {
  CreateKinds();
  TODBCStatement s(*FOdbc);
  ASSERT_TRUE(s.ExecSQL("SELECT * FROM kinds ORDER BY id"));
  struct Case {
    const char* column;
    std::int32_t integer;
    double number;
    bool boolean;
  };
  // Numbers are not converted across kinds: 12.50 read as an integer gives 0, not 12, and only a
  // nonzero integer counts as true, so -1 is true and 12.5 is false. The text "12,5" is no number
  // for any of the reads. Column names ignore case, as "I" shows.
  const Case row1[] = {
      {"i", 12, 12, true},        {"I", 12, 12, true},   {"n", 0, 12.5, false},
      {"f", 0, 12.5, false},      {"b", -1, -1, true},   {"bad", 0, 0, false},
      {"s", 0, 0, false},         {"missing", 0, 0, false},
  };
  for (const Case& c : row1) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(s.GetInteger(c.column), c.integer);
    EXPECT_DOUBLE_EQ(s.GetFloat(c.column), c.number);
    EXPECT_EQ(s.GetBoolean(c.column), c.boolean);
  }
  // The blanks stored around the text are trimmed on reading.
  EXPECT_EQ(s.GetString("s"), "hello");
  EXPECT_EQ(s.GetString("Missing"), "");
  EXPECT_EQ(s.GetDateTime("d"), EncodeDate(2024, 5, 17));
  EXPECT_EQ(DateTimeToMs(s.GetDateTime("t")), DateTimeToMs(EncodeTime(8, 30, 15, 0)));
  // The stored .250 seconds are dropped, so the expected value has 0 milliseconds.
  EXPECT_EQ(DateTimeToMs(s.GetDateTime("ts")),
            DateTimeToMs(EncodeDateTime(2024, 5, 17, 8, 30, 15, 0)));
  EXPECT_EQ(s.GetDateTime("s"), Today);        // not a date-time column
  EXPECT_EQ(s.GetDateTime("missing"), Today);  // not in the result

  // Moves on to row 2, whose columns are null except for the id.
  ASSERT_TRUE(s.dbSkip(0, 1));
  EXPECT_EQ(s.GetInteger("id"), 2);
  for (const char* column : {"i", "n", "f", "s", "d", "t", "ts", "b"}) {
    SCOPED_TRACE(column);
    EXPECT_EQ(s.GetString(column), "");
    EXPECT_EQ(s.GetInteger(column), 0);
    EXPECT_EQ(s.GetFloat(column), 0);
    EXPECT_FALSE(s.GetBoolean(column));
  }
  // A null date reads as 0, unlike a missing column, which gives today's date.
  EXPECT_EQ(s.GetDateTime("d"), 0);
  EXPECT_EQ(s.GetDateTime("t"), 0);
  EXPECT_EQ(s.GetDateTime("ts"), 0);

  // Going past the last row fails and also clears the values: id reads 0, not the 2 of the last
  // row.
  EXPECT_FALSE(s.dbSkip(0, 1));
  EXPECT_EQ(s.GetInteger("id"), 0);
  EXPECT_FALSE(s.dbSkip(7, 1));
}

TEST_P(StatementTest, SelectWithoutRowReadsDefaultsAndLogsNothing) {
  CreateKinds();
  TODBCStatement s(*FOdbc);
  EXPECT_FALSE(s.ExecSQL("SELECT * FROM kinds WHERE id = 99"));
  EXPECT_TRUE(s.Eof());
  EXPECT_EQ(s.GetString("s"), "");
  EXPECT_EQ(s.GetInteger("i"), 0);
  EXPECT_FALSE(s.GetBoolean("b"));
  // The result has its columns even without a row, so d and ts read as null dates, while the
  // unknown name still gives today.
  EXPECT_EQ(s.GetDateTime("d"), 0);
  EXPECT_EQ(s.GetDateTime("ts"), 0);
  EXPECT_EQ(s.GetDateTime("missing"), Today);
  EXPECT_TRUE(FLog.Lines().empty());
  EXPECT_EQ(FLog.Queued(), 0u);
}

TEST_P(StatementTest, FailedRunLeavesNoValuesOfTheRunBefore) {
  CreateKinds();
  TODBCStatement s(*FOdbc);
  ASSERT_TRUE(s.ExecSQL("SELECT * FROM kinds WHERE id = 1"));
  ASSERT_EQ(s.GetInteger("i"), 12);
  // The failed run discards the earlier result; otherwise the 12 of row 1 could pass for an answer
  // to this text.
  EXPECT_FALSE(s.DoSQL("SELECT nosuchcolumn FROM kinds"));
  EXPECT_EQ(s.GetInteger("i"), 0);
  EXPECT_EQ(s.GetString("s"), "");
}

TEST_P(StatementTest, LongTextsAreReadWhole) {
  // text is a long-text column on PostgreSQL; a display size above the bound
  // limit is read the same way on either driver.
  ASSERT_TRUE(Exec("CREATE TABLE memo (id INTEGER, m TEXT, big VARCHAR(2000000), num TEXT)"));
  std::string text;
  // Numbered pieces make a lost, repeated or swapped part visible, which a run of equal characters
  // would hide. The loop stops at the first length of 20000 or more.
  for (int i = 0; text.size() < 20000; ++i) text += "line " + std::to_string(i) + ";";
  ASSERT_TRUE(Exec("INSERT INTO memo VALUES (1, '" + text + "', '" + text + "', '123')"));
  TODBCStatement s(*FOdbc);
  ASSERT_TRUE(s.ExecSQL("SELECT m, big, num FROM memo"));
  if (IsPostgres()) {
    EXPECT_EQ(s.FieldKind(s.FieldIndex("m")), TColumnKind::ckMemo);
  }
  EXPECT_EQ(s.GetString("m"), text);
  EXPECT_EQ(s.GetString("big"), text);
  // The SQLite driver may report the column as another kind, so the memo rules are checked only
  // where the kind is ckMemo.
  if (s.FieldKind(s.FieldIndex("m")) == TColumnKind::ckMemo) {
    // A second read of the same row needs a cursor that refreshes its row.
    EXPECT_EQ(s.GetString("m"), s.CanRefresh() ? text : "");
    // Long texts are never read as numbers.
    EXPECT_EQ(s.GetInteger("num"), 0);
    EXPECT_EQ(s.GetFloat("num"), 0);
  }
}

TEST_P(StatementTest, ColumnListOfATable) {
  CreateKinds();
  ASSERT_TRUE(Exec("CREATE TABLE spaced (id INTEGER, \"my col\" INTEGER)"));
  struct Case {
    const char* table;
    const char* list;
  };
  // Names come in upper case, separated by commas, in the order of the table. A name with a blank
  // is put in quotes, and an unknown table gives an empty list that replaces the old content.
  const Case cases[] = {
      {"kinds", "ID,I,N,F,S,D,T,TS,B,BAD"},
      {"spaced", "ID,\"MY COL\""},
      {"nosuchtable", ""},
  };
  TODBCStatement s(*FOdbc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    std::string list = "stale";
    s.GetColumnList(c.table, list);
    EXPECT_EQ(list, c.list);
  }
  // The statement runs texts again afterwards.
  EXPECT_TRUE(s.ExecSQL("SELECT id FROM kinds WHERE id = 1"));
  EXPECT_EQ(s.GetInteger("id"), 1);
}

TEST_P(StatementTest, FailedTextIsLoggedWithItsDiagnostics) {
  // The drivers classify the same syntax error differently: PostgreSQL gives it a state of its
  // own, SQLite the general error.
  const std::string state = IsPostgres() ? "42601" : "HY000";
  TODBCStatement s(*FOdbc);
  // DoSQL fails without logging; writing down the text and its diagnostics is what ExecSQL adds.
  EXPECT_FALSE(s.DoSQL("SELEC 1"));
  EXPECT_TRUE(FLog.Lines().empty());

  EXPECT_FALSE(s.ExecSQL("SELEC 1"));
  EXPECT_FALSE(s.Eof());
  std::vector<std::string> lines = FLog.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "SELEC 1");
  // The state ends the line, so only the end is compared; the message before it is the driver's
  // own wording.
  const std::string tail = ". State:  " + state;
  ASSERT_GT(lines[1].size(), tail.size());
  EXPECT_EQ(lines[1].substr(lines[1].size() - tail.size()), tail);
  EXPECT_NE(lines[1].find("SELEC"), std::string::npos);  // the driver's message

  // Logged also while the caller has switched the listing off.
  FOdbc->SetReportErrors(false);
  EXPECT_FALSE(s.ExecSQL("SELEC 2"));
  // The caller's setting is the same after the call, although the failure was logged.
  EXPECT_FALSE(FOdbc->ReportErrors());
  lines = FLog.Lines();
  ASSERT_GE(lines.size(), 4u);
  // Index 2 is right only if the first failure wrote exactly two lines, its text and one
  // diagnostic.
  EXPECT_EQ(lines[2], "SELEC 2");
  // A refused text is no lost connection, so the link must not be marked dead.
  EXPECT_FALSE(FOdbc->IsDead());
}

TEST_P(StatementTest, SqlTraceSeesEveryTextInOrder) {
  std::vector<std::string> seen;
  // The trace gets formatted texts with their values filled in, and it also gets texts the driver
  // then refuses.
  FOdbc->SetSqlTrace([&](const std::string& sql) { seen.push_back(sql); });
  TODBCStatement s(*FOdbc);
  s.ExecSQL("CREATE TABLE t (id INTEGER)");
  s.ExecSQLFmt("INSERT INTO t VALUES (%d)", 7);
  s.DoSQL("SELEC broken");
  s.DoSQLFmt("SELECT id FROM t WHERE id = %d", 7);
  const std::vector<std::string> expected = {"CREATE TABLE t (id INTEGER)", "INSERT INTO t VALUES (7)",
                                             "SELEC broken", "SELECT id FROM t WHERE id = 7"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(s.GetInteger("id"), 7);
}

TEST_P(StatementTest, CommaDecimalLocaleStillSendsPoint) {
  // With a decimal comma, plain C formatting would write 4711,00 and so turn three SQL values into
  // five.
  const std::string locale = test::CommaDecimalLocale();
  if (locale.empty()) HALVEX_NEED("no locale with a decimal comma available");
  ASSERT_TRUE(Exec("CREATE TABLE amounts (id INTEGER, amount NUMERIC(10,2), f DOUBLE PRECISION)"));
  std::vector<std::string> seen;
  FOdbc->SetSqlTrace([&](const std::string& sql) { seen.push_back(sql); });
  // Copied into a string because the buffer setlocale returns may be overwritten by the next call.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(std::setlocale(LC_NUMERIC, locale.c_str()), nullptr);
  TODBCStatement s(*FOdbc);
  // The results are kept in variables until the locale is restored. It applies to the whole
  // process, and an ASSERT that returned early here would leave the comma on for later tests.
  const bool inserted = s.ExecSQLFmt("INSERT INTO amounts VALUES (%d, %f, %f)", 1, 4711.0, 12.5);
  const bool selected = s.ExecSQL("SELECT amount, f FROM amounts WHERE id = 1");
  const double amount = s.GetFloat("amount");
  const double f = s.GetFloat("f");
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_TRUE(inserted);
  ASSERT_EQ(seen.size(), 2u);
  // %f is written with two decimals here, not with the six of printf: 12.5 becomes 12.50.
  EXPECT_EQ(seen[0], "INSERT INTO amounts VALUES (1, 4711.00, 12.50)");
  EXPECT_TRUE(selected);
  EXPECT_DOUBLE_EQ(amount, 4711.0);
  EXPECT_DOUBLE_EQ(f, 12.5);
}

TEST_P(StatementTest, StatementsTakeTheFirstFreeSlot) {
  auto first = std::make_unique<TODBCStatement>(*FOdbc);
  TODBCStatement second(*FOdbc);
  ASSERT_EQ(FOdbc->Statements().size(), 2u);
  EXPECT_EQ(FOdbc->Statements()[0], first.get());
  // Destroying a statement empties its slot but does not shift the others, so second keeps index 1
  // and third moves into index 0.
  first.reset();
  EXPECT_EQ(FOdbc->Statements()[0], nullptr);
  TODBCStatement third(*FOdbc);
  EXPECT_EQ(FOdbc->Statements()[0], &third);
  EXPECT_EQ(FOdbc->Statements().size(), 2u);
}

TEST_P(StatementTest, DisconnectReleasesRegisteredStatements) {
  // Held by pointer so that the statement can outlive the connection, which the end of this test
  // brings about.
  auto s = std::make_unique<TODBCStatement>(*FOdbc);
  ASSERT_TRUE(s->ExecSQL("CREATE TABLE t (id INTEGER)"));
  FOdbc->DisconnectFromDataSource();
  EXPECT_FALSE(FOdbc->Connected());
  // The disconnect frees the driver's handle and cuts the statement's tie to the TODBC, so later
  // calls fail quietly.
  EXPECT_FALSE(s->Allocated());
  EXPECT_EQ(s->ODBC(), nullptr);
  EXPECT_EQ(FOdbc->Statements()[0], nullptr);
  EXPECT_FALSE(s->ExecSQL("SELECT 1"));
  EXPECT_FALSE(s->Eof());
  std::string list;
  s->GetColumnList("t", list);
  EXPECT_EQ(list, "");
  // The creator frees its statement after the connection is gone.
  FOdbc.reset();
  s.reset();
}

// Cases that need a server: one that holds a statement, or a session to end.
class StatementOnServerTest : public StatementTest {};

TEST_P(StatementOnServerTest, StatementTimeOutEndsAStuckText) {
  // Set before the statement is created, because a statement takes the driver's time-out from this
  // setting at that moment.
  FOdbc->SetStatementTimeout(1);
  TODBCStatement s(*FOdbc);
  EXPECT_FALSE(s.ExecSQL("SELECT pg_sleep(60)"));
  EXPECT_FALSE(s.Eof());
  // The driver's time-out ended it; the link serves the next text.
  EXPECT_TRUE(s.ExecSQL("SELECT 1 AS one"));
  EXPECT_EQ(s.GetInteger("one"), 1);
  EXPECT_FALSE(FOdbc->IsDead());
}

TEST_P(StatementOnServerTest, StatementWaitCancelsATextTheDriverDoesNotEnd) {
  // Created under 0, the statement gives the driver no limit. Raising the value afterwards affects
  // only the connection's own wait, so that wait alone can end the text.
  FOdbc->SetStatementTimeout(0);
  TODBCStatement s(*FOdbc);  // no query time-out for the driver
  // The wait runs on the connection's clock: its 30 s and the grace pass
  // in well under a second of real time, long before the text would end.
  FOdbc->SetStatementTimeout(30);
  // ExecSQL blocks, so it runs on a second thread. The stepper lives inside the task and moves the
  // clock exactly as long as the call lasts.
  auto done = std::async(std::launch::async, [&] {
    test::ClockStepper stepper(FClock, 200);
    return s.ExecSQL("SELECT pg_sleep(60)");
  });
  // The 20 seconds are real time and well below the 60 of the sleep, so a text that merely ran to
  // its end fails here. The future comes from std::async, so even then its destructor waits for
  // the task before s and the clock go away.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "not cancelled";
  EXPECT_FALSE(done.get());
  const std::vector<std::string> lines = FLog.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Statement time-out: cancelling the statement");
  EXPECT_EQ(lines[1], "SELECT pg_sleep(60)");
  // The cancel ends the text only; the session remains usable.
  EXPECT_FALSE(FOdbc->IsDead());
  EXPECT_TRUE(s.ExecSQL("SELECT 1 AS one"));
}

TEST_P(StatementOnServerTest, KilledBackendMarksTheLinkDead) {
  TODBCStatement s(*FOdbc);
  ASSERT_TRUE(s.ExecSQL("SELECT 1 AS one"));
  EXPECT_FALSE(FOdbc->IsDead());
  ASSERT_TRUE(test::OdbcHarness::Instance().KillBackends(FDb->Name()));
  EXPECT_FALSE(s.ExecSQL("SELECT 1 AS one"));
  // Marked by the failing text's own diagnostics, not only by asking the driver.
  EXPECT_TRUE(FOdbc->Dead());
  EXPECT_TRUE(FOdbc->IsDead());
  // Disconnecting clears the mark, so the same TODBC can connect again.
  FOdbc->DisconnectFromDataSource();
  EXPECT_FALSE(FOdbc->Dead());
  ASSERT_TRUE(FDb->Params().Connect(*FOdbc));
  // The old statement was released by the disconnect, so the new link needs a new one.
  TODBCStatement again(*FOdbc);
  EXPECT_TRUE(again.ExecSQL("SELECT 1 AS one"));
}

// The listing of diagnostics is off, as on a link without a log: the ended
// session is still recognised by the failing call, and nothing is logged.
TEST_P(StatementOnServerTest, KilledBackendIsRecognisedWithReportingOff) {
  struct Case {
    const char* name;
    bool withLog;
    std::function<void(TODBC&)> use;
  };
  // Each entry is a different first use of the ended session: a plain run, a logged run with no
  // log to write to, and the end of a transaction.
  const Case cases[] = {
      {"text run", true, [](TODBC& odbc) { EXPECT_FALSE(TODBCStatement(odbc).DoSQL("SELECT 1 AS one")); }},
      {"logged text without a log", false,
       [](TODBC& odbc) { EXPECT_FALSE(TODBCStatement(odbc).ExecSQL("SELECT 1 AS one")); }},
      {"end of a unit", true, [](TODBC& odbc) { EXPECT_FALSE(odbc.EndTran(true)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FOdbc->SetLog(c.withLog ? &FLog.Log() : nullptr);
    FOdbc->SetReportErrors(false);
    // Without auto-commit the query below opens a transaction, which gives EndTran something to
    // end on the lost session.
    ASSERT_TRUE(FOdbc->SetAutoCommit(false));
    ASSERT_TRUE(TODBCStatement(*FOdbc).ExecSQL("SELECT 1 AS one"));
    ASSERT_TRUE(test::OdbcHarness::Instance().KillBackends(FDb->Name()));
    c.use(*FOdbc);
    EXPECT_TRUE(FOdbc->Dead());
    EXPECT_TRUE(FLog.Lines().empty());
    // The session of this case is gone, so the next one needs a fresh connection.
    FOdbc->DisconnectFromDataSource();
    ASSERT_TRUE(FDb->Params().Connect(*FOdbc));
  }
}

std::string DriverName(const ::testing::TestParamInfo<Backend>& row) { return test::BackendName(row.param); }

INSTANTIATE_TEST_SUITE_P(Drivers, StatementTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), DriverName);
INSTANTIATE_TEST_SUITE_P(Drivers, StatementOnServerTest, ::testing::Values(Backend::Postgres), DriverName);

TEST(StatementParse, BufferToStringStopsAtTheFirstNulAndTrims) {
  struct Case {
    TodBytes buffer;
    const char* text;
  };
  // The cut comes before the trim: in the first buffer the tab lies just before the NUL and is
  // removed, and the x after it is never seen.
  const Case cases[] = {
      {{' ', 'a', 'b', '\t', '\0', 'x'}, "ab"},
      {{'\0', 'a'}, ""},
      {{'a', ' ', 'b'}, "a b"},  // no NUL: the whole buffer
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BufferToString(c.buffer), c.text);
  }
}

TEST(StatementParse, ThirdWord) {
  struct Case {
    const char* sql;
    const char* word;
  };
  // Only single blanks separate words. Two blanks in a row make an empty second word, so "SELECT
  // a INTO" gives A, and a tab joins "a\tINTO" into one word, so B is third. With just two words
  // the second is returned. The result is in upper case.
  const Case cases[] = {
      {"SELECT MAX(id) INTO x FROM t", "INTO"}, {"select a into b", "INTO"},
      {"SELECT a, b INTO x", "B"},              {"SELECT  a INTO", "A"},
      {"SELECT a", "A"},                        {"SELECT", ""},
      {"SELECT a\tINTO b", "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(TODBCStatement::ThirdWord(c.sql), c.word);
  }
}

TEST(StatementParse, DateAndTimeTexts) {
  struct Case {
    const char* text;
    TDateTime date;
    TDateTime time;
    TDateTime dateTime;
  };
  // An impossible day such as February 30 makes the whole date 0. Hour 24 spoils the combined
  // value but not the date read on its own, and fractions of a second are ignored.
  const Case cases[] = {
      {"2024-05-17", EncodeDate(2024, 5, 17), 0, EncodeDate(2024, 5, 17)},
      {"2024-02-30", 0, 0, 0},
      {"2024-05-17 08:30:15.250", EncodeDate(2024, 5, 17), 0,
       EncodeDateTime(2024, 5, 17, 8, 30, 15, 0)},
      {"2024-05-17 24:00:00", EncodeDate(2024, 5, 17), 0, 0},
      {"", 0, 0, 0},
      // A part that is no number takes its default: year 1899.
      {"xxxx-05-17", EncodeDate(1899, 5, 17), 0, EncodeDate(1899, 5, 17)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TODBCStatement::ParseDate(c.text), c.date);
    EXPECT_EQ(DateTimeToMs(TODBCStatement::ParseDateTime(c.text)), DateTimeToMs(c.dateTime));
  }
  struct TimeCase {
    const char* text;
    TDateTime time;
  };
  // Hour 24 and minute 60 are out of range and give 0. The .999 is cut off, not rounded up to the
  // next second.
  const TimeCase times[] = {
      {"08:30:15", EncodeTime(8, 30, 15, 0)}, {"24:00:00", 0}, {"23:60:00", 0},
      {"23:59:59.999", EncodeTime(23, 59, 59, 0)}, {"", 0},
  };
  for (const TimeCase& c : times) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DateTimeToMs(TODBCStatement::ParseTime(c.text)), DateTimeToMs(c.time));
  }
}

TEST(StatementParse, ColumnKindOfSqlType) {
  struct Case {
    SQLSMALLINT type;
    TColumnKind kind;
  };
  // In the ODBC headers SQL_DATETIME has the same code as the older SQL_DATE, so that code gives
  // ckDateTime and the newer SQL_TYPE_DATE gives ckDate. SQL_VARBINARY is read as text, whereas
  // SQL_BINARY is unknown.
  const Case cases[] = {
      {SQL_CHAR, TColumnKind::ckString},         {SQL_WVARCHAR, TColumnKind::ckString},
      {SQL_VARBINARY, TColumnKind::ckString},    {SQL_BIGINT, TColumnKind::ckInteger},
      {SQL_TINYINT, TColumnKind::ckInteger},     {SQL_DECIMAL, TColumnKind::ckFloat},
      {SQL_REAL, TColumnKind::ckFloat},          {SQL_BIT, TColumnKind::ckBoolean},
      {SQL_TYPE_DATE, TColumnKind::ckDate},      {SQL_TIME, TColumnKind::ckTime},
      {SQL_TYPE_TIME, TColumnKind::ckTime},      {SQL_DATETIME, TColumnKind::ckDateTime},
      {SQL_TYPE_TIMESTAMP, TColumnKind::ckDateTime}, {SQL_LONGVARCHAR, TColumnKind::ckMemo},
      {SQL_WLONGVARCHAR, TColumnKind::ckMemo},   {SQL_BINARY, TColumnKind::ckUnknown},
      {SQL_UNKNOWN_TYPE, TColumnKind::ckUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(ColumnKindOf(c.type), c.kind);
  }
}

TEST(StatementSqlite, LongColumnNamesAreCutTo128Characters) {
  test::SqliteDatabase db;
  TODBC odbc{SystemClock()};
  ASSERT_TRUE(db.Params().Connect(odbc));
  odbc.SetBindColumns(true);
  TODBCStatement s(odbc);
  // The name has 130 characters, two more than are kept; the stored name is also in upper case.
  ASSERT_TRUE(s.ExecSQL("SELECT 1 AS " + std::string(130, 'a')));
  ASSERT_EQ(s.Columns().Count(), 1);
  EXPECT_EQ(s.Columns()[0].Name, std::string(128, 'A'));
}

TEST(StatementNoConnection, EveryRunFailsAndOnlyTheTextIsQueued) {
  // Called only for its effect: the test environment for ODBC has to be in place before a TODBC is
  // used.
  test::OdbcHarness::Instance();
  test::TestLog log;
  TODBC odbc{SystemClock()};
  odbc.SetLog(&log.Log());
  odbc.SetReportErrors(true);
  // Without a connection the statement gets no handle and is not entered in the list of
  // statements.
  TODBCStatement s(odbc);
  EXPECT_FALSE(s.Allocated());
  EXPECT_TRUE(odbc.Statements().empty());
  EXPECT_FALSE(s.ExecSQL("SELECT 1 AS one"));
  EXPECT_FALSE(s.Eof());
  // The failed text is waiting in the log's queue but has not been written as a line, and no
  // diagnostic joins it.
  EXPECT_EQ(log.Queued(), 1u);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(s.GetInteger("one"), 0);
  EXPECT_EQ(s.GetString("one"), "");
  std::string list = "stale";
  s.GetColumnList("t", list);
  EXPECT_EQ(list, "");
  EXPECT_FALSE(s.dbSkip(0, 1));
}

}  // namespace
}  // namespace halvex
