// A server that stops answering in the middle of a connection: the statement
// wait cancels, then gives the text up, marks the link dead and returns, and
// the connection can be opened again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "db/ODBCStatement.h"
#include "support/ClockStepper.h"
#include "support/CuttableRelay.h"
#include "support/OdbcHarness.h"

namespace halvex {
namespace {

using test::Backend;
using test::TestDatabase;

TEST(StuckServer, StatementIsGivenUpAndTheLinkMarkedDead) {
  std::string why;
  auto db = TestDatabase::Create(Backend::Postgres, &why);
  if (!db) HALVEX_NEED(why);
  auto relay = test::CuttableRelay::ToTestPostgres();
  ASSERT_NE(relay->Port(), 0);
  test::ConnectionParams params = db->Params();
  params.Custom = relay->ConnectionOptions();

  test::TestLog log;
  ManualClock clock;
  auto odbc = std::make_unique<TODBC>(clock);
  odbc->SetLog(&log.Log());
  odbc->SetReportErrors(true);
  ASSERT_TRUE(params.Connect(*odbc));
  odbc->SetBindColumns(true);
  odbc->SetStatementTimeout(30);
  auto s = std::make_unique<TODBCStatement>(*odbc);
  TODBCStatement other(*odbc);
  ASSERT_TRUE(s->ExecSQL("SELECT 1 AS one"));
  ASSERT_TRUE(other.ExecSQL("SELECT 1 AS one"));
  relay->Freeze();

  // Everything from here on must come back; a hang fails the test.
  auto done = std::async(std::launch::async, [&] {
    // The time-out, the cancel's grace and the give-up pass on the clock.
    const bool ran = [&] {
      test::ClockStepper stepper(clock, 200);
      return s->ExecSQL("SELECT 2 AS two");
    }();
    const bool dead = odbc->IsDead();
    const bool allocated = s->Allocated();
    s.reset();
    // Nothing more goes to the driver on that link.
    const bool noNewStatement = !TODBCStatement(*odbc).Allocated();
    const bool noCommit = !odbc->EndTran(true);
    // Closes nothing of the link the stuck text still holds.
    odbc->DisconnectFromDataSource();
    const bool otherReleased = !other.Allocated();
    const bool reconnected = db->Params().Connect(*odbc);
    TODBCStatement again(*odbc);
    const bool after = again.ExecSQL("SELECT 3 AS three") && again.GetInteger("three") == 3;
    return std::vector<bool>{ran,           dead,        allocated, noNewStatement,
                             noCommit,      otherReleased, reconnected, after};
  });
  // A hang guard, shorter than the time-out in real time.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(done.get(), (std::vector<bool>{false, true, false, true, true, true, true, true}));
  const std::vector<std::string> lines = log.Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Statement time-out: cancelling the statement");
  EXPECT_EQ(lines[1], "Statement time-out: statement given up, connection marked dead");
  EXPECT_EQ(lines[2], "SELECT 2 AS two");  // the failed text
  EXPECT_EQ(lines[3], "Connection left behind: a statement on it did not end");
}

}  // namespace
}  // namespace halvex
