// A granted decision books all of its writes or none: a write refused on a
// live link (a trigger, a read-only session, a full file) leaves the card,
// its pool and the trans table as they were.
#include <gtest/gtest.h>

#include "DecisionFixture.h"
#include "access/CardDecision.h"
#include "db/ODBCStatement.h"
#include "support/RefusedWrite.h"

namespace halvex::test {
namespace {

class DecisionUnitTest : public DecisionTest {
 protected:
  void SetUp() override {
    DecisionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    FSite->Seed({"UPDATE card_type SET debit_flg = 1, pathway_id = 1",
                 "INSERT INTO card_pool (id, max_inlot, cur_inlot) VALUES (1, 5, 2)",
                 "INSERT INTO pathway_ft (pathway_id, from_device, to_device, time_limit) VALUES (1, 10, 11, 15)",
                 "UPDATE card SET debit_left = 3, start_dt = '2026-01-01 00:00:00', group_id = 1, in_lot = 2, "
                 "trans_dt = " + Ts(At(10, 50))});
  }
  // What a decision may change, in one text.
  std::string State() {
    return "left " + std::to_string(CardInt("debit_left")) + " in_lot " + std::to_string(CardInt("in_lot")) +
           " in_gate " + std::to_string(CardInt("in_gate")) + " trans_dt " +
           FormatDateTime("hh:nn", CardTime("trans_dt")) + " pool " +
           std::to_string(FSite->Int("SELECT * FROM card_pool", "cur_inlot")) + " rows " +
           std::to_string(TransCount());
  }
  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

const char* const Before = "left 3 in_lot 2 in_gate -1 trans_dt 10:50 pool 2 rows 0";
const char* const NotBooked = "nothing of the decision kept, taken as without database";

struct Refused {
  const char* name;
  const char* op;
  const char* table;
};

class RefusedWriteTest : public DecisionUnitTest {};

// Each write of the unit refused in turn: the first, one in the middle, the
// last (the trans row).
TEST_P(RefusedWriteTest, NoneOfTheWritesStays) {
  const Refused cases[] = {
      {"debit", "UPDATE", "card"},
      {"pool", "UPDATE", "card_pool"},
      {"trans row", "INSERT", "trans"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    RefuseWrites(FSite->Db(), c.op, c.table);
    FOut = Unset();
    const std::size_t logged = FSite->LogText().size();
    EXPECT_EQ(Decide(), arAccepted);
    EXPECT_TRUE(FOut.BookingFailed);
    EXPECT_EQ(State(), Before);
    const std::string log = FSite->LogText().substr(logged);
    EXPECT_EQ(Count(log, NotBooked), 1u) << log;
    EXPECT_NE(log.find("write refused"), std::string::npos) << log;
    AllowWrites(FSite->Db(), c.op, c.table);
  }
  // Once the writes are taken again, the same card is booked in full.
  FOut = Unset();
  EXPECT_EQ(Decide(), arAccepted);
  EXPECT_FALSE(FOut.BookingFailed);
  EXPECT_EQ(State(), "left 2 in_lot 1 in_gate 10 trans_dt 11:00 pool 3 rows 1");
}

TEST_P(RefusedWriteTest, ARefusalWhoseRowFailsIsLoggedAndStaysARefusal) {
  RefuseWrites(FSite->Db(), "INSERT", "trans");
  FOut = Unset();
  EXPECT_EQ(Decide(9999), arNotOnFile);
  EXPECT_FALSE(FOut.BookingFailed);
  const std::string log = FSite->LogText();
  EXPECT_NE(log.find("Refusal not booked, Card 9999"), std::string::npos) << log;
  EXPECT_EQ(Count(log, NotBooked), 0u);
}

// The loop's session ends between the card's updates and the trans row: the
// server drops the unit with the session, the card is not left inside.
// Cases that need a server back-end whose session can be ended (PostgreSQL).
class RefusedWriteOnServerTest : public RefusedWriteTest {};

TEST_P(RefusedWriteOnServerTest, LinkCutBeforeTheTransRowLeavesNothing) {
  TODBCStatement pid(FSite->Odbc());
  ASSERT_TRUE(pid.ExecSQL("SELECT pg_backend_pid() AS pid"));
  const int backend = pid.GetInteger("pid");
  FSite->Odbc().SetSqlTrace([&](const std::string& sql) {
    if (sql.rfind("INSERT INTO trans", 0) != 0) return;
    TODBCStatement kill(FSite->Db().Connection());
    EXPECT_TRUE(kill.ExecSQL("SELECT pg_terminate_backend(" + std::to_string(backend) + ") AS done"));
    // Until the session is gone.
    for (int i = 0; i < 500; ++i) {
      if (!kill.ExecSQL("SELECT 1 AS one FROM pg_stat_activity WHERE pid = " + std::to_string(backend))) break;
    }
  });
  FOut = Unset();
  EXPECT_EQ(ProcessCard({FSite->Log(), FSite->Odbc(), FSite->Clock(), true},
                        {Loop, EntryAddr, TCardNumber(Card), false, "0000", false}, FOut),
            arAccepted);
  EXPECT_TRUE(FOut.BookingFailed);
  EXPECT_TRUE(FSite->Odbc().Dead());
  EXPECT_EQ(State(), Before);
}

INSTANTIATE_TEST_SUITE_P(Sites, RefusedWriteTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         BackendTestName);
INSTANTIATE_TEST_SUITE_P(Sites, RefusedWriteOnServerTest, ::testing::Values(Backend::Postgres),
                         BackendTestName);

// The SQLite file itself refuses: a read-only session, a full file.
class SqliteRefusalTest : public DecisionUnitTest {
 protected:
  void OnTheLoopsConnection(const std::string& sql) {
    TODBCStatement stmt(FSite->Odbc());
    ASSERT_TRUE(stmt.ExecSQL(sql)) << sql;
  }
};

TEST_P(SqliteRefusalTest, ReadOnlyFile) {
  OnTheLoopsConnection("PRAGMA query_only = 1");
  EXPECT_EQ(Decide(), arAccepted);
  EXPECT_TRUE(FOut.BookingFailed);
  EXPECT_EQ(State(), Before);
  EXPECT_NE(FSite->LogText().find("readonly"), std::string::npos);
}

TEST_P(SqliteRefusalTest, FullFile) {
  // The file may not grow, and rows fill it until one does not fit.
  TODBCStatement stmt(FSite->Odbc());
  ASSERT_TRUE(stmt.ExecSQL("PRAGMA page_count"));
  OnTheLoopsConnection("PRAGMA max_page_count = " + std::to_string(stmt.GetInteger("page_count") + 2));
  int filled = 0;
  for (std::size_t size : {500, 50, 1}) {
    const std::string pad(size, 'x');
    int n = 0;
    while (n < 1000 && stmt.DoSQL("INSERT INTO trans (card_no, error_desc) VALUES (1, '" + pad + "')")) ++n;
    ASSERT_LT(n, 1000);
    filled += n;
  }
  const std::string full = "left 3 in_lot 2 in_gate -1 trans_dt 10:50 pool 2 rows " + std::to_string(filled);
  ASSERT_EQ(State(), full);
  EXPECT_EQ(Decide(), arAccepted);
  EXPECT_TRUE(FOut.BookingFailed);
  EXPECT_EQ(State(), full);
  EXPECT_NE(FSite->LogText().find("full"), std::string::npos);
  // The full file ended the unit under the driver, which then cannot end it
  // itself: the link is given up, so that its keeper opens it anew instead
  // of letting the next decision's writes be committed one by one.
  EXPECT_TRUE(FSite->Odbc().Dead());
}

INSTANTIATE_TEST_SUITE_P(Sites, SqliteRefusalTest, ::testing::Values(Backend::Sqlite), BackendTestName);

}  // namespace
}  // namespace halvex::test
