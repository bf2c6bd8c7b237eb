// Printer status records and the on-line flag of power-up and off-line
// events, through the loop's handlers.
#include <gtest/gtest.h>

#include "db/SqlBuilder.h"
#include "loops/uLoop.h"
#include "loops/uPrinter.h"
#include "support/LoopSite.h"

namespace halvex::test {
namespace {

// Drives a loop's printer, power-up and off-line handlers against a seeded database and checks
// what they leave in it, in the SQL trace and in the log. Both fixtures build on LoopSite, whose
// Sql, Db, Sim and log helpers are shared by the tests. Rows are seeded first, then the loop is
// made, then events arrive either by a direct handler call or as a simulated reader report that
// RunUntil carries through. Sql is cleared just before the step under test, since statements are
// compared as exact lists or counts.
class PrinterStatusRecords : public LoopSite {
 protected:
  void SetUp() override {
    LoopSite::SetUp();
    // A skip in the base SetUp only returns from the base, so without this check the seeding below
    // would still run.
    if (IsSkipped()) return;
    AddLoop(7);
    AddDevice(73, 7, 3, {{"name", "'Spitter 3'"}, {"device_type", "1"}});
  }
};

// Arguments follow the column order of the statement, the first printer value's four columns and
// then the second's.
std::string Update(int paper, int hdwr, int fail, int stat, int paper2, int hdwr2, int fail2, int stat2) {
  return "UPDATE device set ptr_paper=" + std::to_string(paper) + ", ptr_hdwr=" + std::to_string(hdwr) +
         ", ptr_fail=" + std::to_string(fail) + ", ptr_stat=" + std::to_string(stat) +
         ", ptr_paper2=" + std::to_string(paper2) + ", ptr_hdwr2=" + std::to_string(hdwr2) +
         ", ptr_fail2=" + std::to_string(fail2) + ", ptr_stat2=" + std::to_string(stat2) +
         " WHERE loop_id = 7 and addr_ess = 3";
}

// Bits 2 and 4 set ptr_paper to 2 and 1, so record 6 gives 3. Paper jam (128) also gives 2 and
// keeps the other two flags at 0: 129 has the offline bit yet ptr_fail stays 0, and 4080 leaves
// ptr_hdwr at 0, while 3936, the same bits less 16 and 128, sets it to 1. The raw number goes to
// ptr_stat even when no text matches, as with 4096. Text that is no number counts as 0, and in
// "4,2,1" the second value comes out as 0.
TEST_P(PrinterStatusRecords, RecordsGiveTheirTextsAndTheEightColumns) {
  struct Case {
    const char* record;
    std::string line;
    std::string update;
  };
  // The time is a constant, so the site's clock has to stand at 09:00:00 while the cases run.
  const std::string at = " Reader: 3 Date:Dec17/2026 09:00:00 ... Status:";
  const Case cases[] = {
      {"6", "PStat:6" + at + "paper out;low paper;", Update(3, 0, 0, 6, 0, 0, 0, 0)},
      {"1,16", "PStat:1 16" + at + "offline; 2nd: cover open;", Update(0, 0, 1, 1, 0, 1, 0, 16)},
      {"129", "PStat:129" + at + "offline;paper jam;", Update(2, 0, 0, 129, 0, 0, 0, 0)},
      {"8", "PStat:8" + at + "Ok", Update(0, 0, 0, 8, 0, 0, 0, 0)},
      {"0", "PStat:0" + at + "Ok", Update(0, 0, 0, 0, 0, 0, 0, 0)},
      {"x", "PStat:0" + at + "Ok", Update(0, 0, 0, 0, 0, 0, 0, 0)},
      {"4,2,1", "PStat:4 0" + at + "low paper; 2nd: Ok", Update(1, 0, 0, 4, 0, 0, 0, 0)},
      {"4080", "PStat:4080" + at + "cover open;temp error;power error;paper jam;cutter error;ram error;eprom error;emitter error;",
       Update(2, 0, 0, 4080, 0, 0, 0, 0)},
      {"3936", "PStat:3936" + at + "temp error;power error;cutter error;ram error;eprom error;emitter error;",
       Update(0, 1, 0, 3936, 0, 0, 0, 0)},
      {"4096", "PStat:4096" + at + "Ok", Update(0, 0, 0, 4096, 0, 0, 0, 0)},
  };
  Loop = MakeLoop(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    Sql.clear();
    Loop->PrinterEvent(3, c.record);
    // Comparing the whole list also proves that a record costs one statement, with no SELECT ahead
    // of it.
    EXPECT_EQ(Sql, (std::vector<std::string>{c.update}));
    EXPECT_EQ(LogLines().back(), c.line);
  }
  const auto row = Db->Row("SELECT * FROM device WHERE id = 73");
  EXPECT_EQ(row.at("ptr_stat"), "4096");
  EXPECT_EQ(row.at("ptr_paper"), "0");
  // The last record but one left a hardware fault.
  Loop->PrinterEvent(3, "1,16");
  const auto two = Db->Row("SELECT * FROM device WHERE id = 73");
  EXPECT_EQ(two.at("ptr_fail"), "1");
  EXPECT_EQ(two.at("ptr_hdwr2"), "1");
  EXPECT_EQ(two.at("ptr_stat2"), "16");
}

TEST_P(PrinterStatusRecords, NothingWhileTheDatabaseIsDownAndNoRowNoChange) {
  Loop = MakeLoop(7);
  TakeDatabaseDown();
  Sql.clear();
  Loop->PrinterEvent(3, "6");
  EXPECT_TRUE(Sql.empty());
  EXPECT_TRUE(LogLike("PStat:").empty());
  BringDatabaseBack();
  Loop->PrinterEvent(5, "6");  // no device row: touches nothing
  // Sql was not cleared after the outage, so a count of one also shows that the record for reader
  // 3 was dropped, not kept and written later.
  EXPECT_EQ(Sql.size(), 1U);
  EXPECT_EQ(Db->Scalar("SELECT ptr_stat FROM device WHERE id = 73"), "");
}

TEST_P(PrinterStatusRecords, RecordFromTheReaderIsStored) {
  Loop = MakeLoop(7);
  Sim.QueueReport(3, 'J', "2,4");
  // ptr_stat2 is the last column of the single UPDATE, so once it reads 4 the paper columns
  // checked below are written too.
  ASSERT_TRUE(RunUntil([&] { return Db->Scalar("SELECT ptr_stat2 FROM device WHERE id = 73") == "4"; }));
  EXPECT_EQ(Db->Scalar("SELECT ptr_paper FROM device WHERE id = 73"), "2");
  EXPECT_EQ(Db->Scalar("SELECT ptr_paper2 FROM device WHERE id = 73"), "1");
}

TEST(PrinterStatusText, BitsInTableOrder) {
  EXPECT_EQ(PrinterStatusText(0), "Ok");
  EXPECT_EQ(PrinterStatusText(8), "Ok");
  EXPECT_EQ(PrinterStatusText(0x1000), "Ok");
  EXPECT_EQ(PrinterStatusText(0x81), "offline;paper jam;");
  // Twelve bits give eleven texts, because bit 8 has none.
  EXPECT_EQ(PrinterStatusText(0xFFF),
            "offline;paper out;low paper;cover open;temp error;power error;paper jam;cutter error;ram error;"
            "eprom error;emitter error;");
}

INSTANTIATE_LOOP_SITE(PrinterStatusRecords);

// ---- on-line flag ----

class LinkEvents : public LoopSite {};

TEST_P(LinkEvents, PowerUpAndOfflineWriteTheOnlineFlag) {
  SeedStandard();
  Loop = MakeLoop(5);
  // Every polled reader answers its first poll: power-up.
  ASSERT_TRUE(RunUntil([&] { return LogLike("PowerUp Event, Device: ").size() >= 5; }));
  EXPECT_TRUE(LogHas("PowerUp Event, Device: Entry 3"));
  EXPECT_TRUE(LogHas("PowerUp Event, Device: Exit 7"));
  EXPECT_EQ(Db->Scalar("SELECT online_flag FROM device WHERE id = 31"), "1");
  EXPECT_EQ(Db->Scalar("SELECT online_flag FROM device WHERE id = 37"), "1");
  // A reader that falls silent is declared off-line.
  Sim.SetPresent(7, false);
  ASSERT_TRUE(RunUntil([&] { return LogHas("Offline, Device: Exit 7"); }, 50));
  EXPECT_EQ(Db->Scalar("SELECT online_flag FROM device WHERE id = 37"), "0");
  // The flag of the reader that still answers must survive the other one's off-line event.
  EXPECT_EQ(Db->Scalar("SELECT online_flag FROM device WHERE id = 31"), "1");
}

TEST_P(LinkEvents, ExactStatementsAndTheMissingRow) {
  SeedStandard();
  Loop = MakeLoop(5);
  Sql.clear();
  Loop->OfflineEvent(5);
  Loop->PowerUpEvent(3);
  // Both handlers read the device row before writing the flag, and differ only in the address and
  // the value written.
  EXPECT_EQ(Sql, (std::vector<std::string>{"SELECT * FROM device WHERE loop_id = 5 and addr_ess = 5",
                                           "UPDATE device SET online_flag = 0 WHERE loop_id = 5 and addr_ess = 5",
                                           "SELECT * FROM device WHERE loop_id = 5 and addr_ess = 3",
                                           "UPDATE device SET online_flag = 1 WHERE loop_id = 5 and addr_ess = 3"}));
  EXPECT_TRUE(LogHas("Offline, Device: "));
  TakeDatabaseDown();
  Sql.clear();
  Loop->OfflineEvent(3);
  Loop->PowerUpEvent(3);
  // With the database down, not even the SELECT is tried.
  EXPECT_TRUE(Sql.empty());
}

INSTANTIATE_LOOP_SITE(LinkEvents);

}  // namespace
}  // namespace halvex::test
