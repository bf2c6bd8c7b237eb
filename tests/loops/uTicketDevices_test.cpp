// Ticket spitters and barcode exits of a loop on a real site, through the
// reader simulator: the acknowledgements, the answers on the wire, the log
// lines, the inventory rows and the counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardSite.h"
#include "loops/uLoopTickets.h"

namespace halvex::test {
namespace {

using namespace std::string_literals;

class LoopTickets : public StartedCardSite {
 protected:
  // A short barcode of `issued` with its two lane characters.
  static std::string Barcode(TDateTime issued, const std::string& lane) {
    const std::int64_t seconds = (DateTimeToMs(issued) - DateTimeToMs(EncodeDate(2026, 1, 1))) / 1000;
    return std::to_string(20'000'000 + seconds) + lane;
  }
};

TEST_P(LoopTickets, SpitterRecordIsAcknowledgedStoredAndCounted) {
  const std::string bar = Barcode(At(10, 0), "03");
  Sim.QueueReport(8, 'C', "0" + bar + "000123");
  ASSERT_TRUE(Await([&] { return Db->Scalar("SELECT COUNT(*) FROM tickinv") == "1" && SoftCount(48) == 1; }));
  ASSERT_TRUE(Await([&] { return Frames(8, 'Y') == 1; }));
  // The card-data acknowledgement, then the spitter's own.
  EXPECT_LT(FrameIndex(8, 'B', ""), FrameIndex(8, 'Y', ""));
  EXPECT_EQ(Answers(8), std::vector<std::string>{"Y"});
  EXPECT_TRUE(LogHas("Got CardData event!  - 8 - |0" + bar + "000123|"));
  EXPECT_TRUE(LogHas("Bar:" + bar + " Date:Dec17/2026 10:00:00 Lane:3 Ticket:123 ... BackOut:N OnLine:Y"));
  const SiteRow row = Db->Row("SELECT * FROM tickinv");
  EXPECT_EQ(row.at("barcode"), bar);
  EXPECT_EQ(row.at("ticket"), "123");
  EXPECT_EQ(row.at("issuerid"), "3");
  EXPECT_EQ(row.at("online"), "1");
  EXPECT_EQ(LotCount(), 11);
  // No trans row and no card decision for a ticket.
  EXPECT_EQ(TransCount(), 0);

  // A record of 16 characters is acknowledged and counted, and stores nothing.
  Sql.clear();
  Sim.QueueReport(8, 'C', "0" + bar + "00012");
  ASSERT_TRUE(Await([&] { return SoftCount(48) == 2; }));
  EXPECT_TRUE(LogHas("Invalid or unknown value?"));
  EXPECT_TRUE(SqlLike("select * from tickinv").empty());
  // The acknowledgement is queued by the handler and sent by the poller.
  EXPECT_TRUE(Await([&] { return Frames(8, 'Y') == 2; }));
}

TEST_P(LoopTickets, BarcodeExitAnswersAsATable) {
  struct Case {
    const char* name;
    char report;          // '#' a barcode event, 'C' card data of the exit
    std::string barcode;
    bool used;            // a used row is on file
    std::string answer;
    std::string logged;   // the GateOpenMsg line
    bool counted;
    bool sql;             // statements ran
  };
  const std::string fresh = Barcode(At(10, 50), "01");
  const std::vector<Case> cases = {
      {"AcceptedBarcodeEvent", '#', fresh, false, "G002Thank you...", "Card1.GateOpenMsg(7, Y, 2, Thank you...)",
       true, true},
      {"AcceptedCardData", 'C', Barcode(At(10, 51), "01"), false, "G002Thank you...",
       "Card1.GateOpenMsg(7, Y, 2, Thank you...)", true, true},
      {"Expired", '#', Barcode(At(10, 44), "01"), false, "BExitPass Expired",
       "Card1.GateOpenMsg(7, N, 2, ExitPass Expired)", false, true},
      {"Used", '#', fresh, true, "BExitPass Used", "Card1.GateOpenMsg(7, N, 2, ExitPass Used)", false, true},
      {"Unreadable", '#', "12345", false, "BRead ERROR;Please Re-try",
       "Card1.GateOpenMsg(7, N, 5, Read ERROR;Please Re-try)", false, false},
      {"LineFeedInside", '#', fresh.substr(0, 9) + "\n", false, "BRead ERROR;Please Re-try",
       "Card1.GateOpenMsg(7, N, 5, Read ERROR;Please Re-try)", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db->Seed("DELETE FROM tickinv; UPDATE device SET count_soft = 0 WHERE id = 47");
    if (c.used) Db->Seed("INSERT INTO tickinv (barcode, issuerid, takerid, status) VALUES ('" + c.barcode + "', 1, 7, 1)");
    Sim.ClearFrames();
    Sql.clear();
    Sim.QueueReport(7, c.report, c.barcode);
    ASSERT_TRUE(Await([&] { return !Answers(7).empty(); }));
    EXPECT_EQ(Answers(7), std::vector<std::string>{c.answer});
    EXPECT_EQ(LogLike("Card1.GateOpenMsg(").back(), c.logged);
    EXPECT_EQ(SoftCount(47), c.counted ? 1 : 0);
    EXPECT_EQ(SqlLike("select * from tickinv").empty(), !c.sql);
    EXPECT_EQ(Loop->Cards().LastPulse(), c.sql ? 2 : 5);
  }
  const std::vector<std::string> log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "Unknown or invalid Barcode!"), log.end());
  // A NUL never reaches SQL: the exit answers without a statement.
  Sim.ClearFrames();
  Sql.clear();
  Loop->Tickets().CheckBarcode(7, fresh.substr(0, 9) + '\0');
  ASSERT_TRUE(Await([&] { return !Answers(7).empty(); }));
  EXPECT_EQ(Answers(7), std::vector<std::string>{"BRead ERROR;Please Re-try"});
  EXPECT_TRUE(Sql.empty());
}

INSTANTIATE_LOOP_SITE(LoopTickets);

}  // namespace
}  // namespace halvex::test
