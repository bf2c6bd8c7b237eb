// Paper-ticket rules without a loop: the issue record, minutes between two
// moments, unreadable reader text, the statement texts per driver family,
// and the inventory and exit check on a real site database (SQLite,
// PostgreSQL; MariaDB for the backslash escaping).
#include <gtest/gtest.h>

#include "support/RefusedWrite.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "access/AccessSite.h"
#include "common/DateTime.h"
#include "db/ODBCStatement.h"
#include "loops/uLoopTickets.h"

namespace halvex::test {
namespace {

using namespace std::string_literals;

// The expected SQL texts below spell out '2026-12-17 10:00:00', so this date and those strings
// have to change together.
const TDateTime Day = EncodeDate(2026, 12, 17);
// A TDateTime counts days and keeps the time of day as a fraction, so a date and a time add up to
// one moment.
TDateTime At(int h, int n, int s = 0) { return Day + EncodeTime(h, n, s, 0); }
const TDateTime Now = At(11, 0);

// A short barcode of `issued` (the cycle that began 1 January 2026) and its
// two lane characters.
std::string Barcode(TDateTime issued, const std::string& lane) {
  // For 17 December 10:00, 350 days and 10 hours since 1 January are 30240000 + 36000 = 30276000
  // seconds, which with the 20000000 added gives "50276000". The count keeps eight digits through
  // the whole of 2026, and the substr offsets in the tests rely on that. The lane is appended as
  // it is, so it has to be two characters long.
  const std::int64_t seconds = (DateTimeToMs(issued) - DateTimeToMs(EncodeDate(2026, 1, 1))) / 1000;
  return std::to_string(20'000'000 + seconds) + lane;
}

// A record is 17 characters: one flag, ten of barcode, six of ticket number. In the flag digit 1
// means off-line and 2 means back-out, so "3" is both, while "4" has neither bit and reads as a
// plain on-line issue. The ticket number loses its leading zeros, but "000000" still gives "0".
TEST(ParseTicket, RecordsTakenApart) {
  struct Case {
    const char* name;
    std::string data;
    int result;
    std::string bar;
    int lane;
    TDateTime date;
    std::string ticket;
    // A refused record is reported as backOut true and onLine false, along with an empty barcode
    // and ticket, lane 0 and date 0.
    bool backOut, onLine;
  };
  const std::string bar = Barcode(At(10, 0), "03");
  // The records of 16 and 18 characters fail on their length. The other refused ones keep 17, for
  // example "0" + 8 + 8 characters for the bad count, so they fail on their content. A lane of
  // letters is no error: it reads as lane 0 and the barcode keeps the "ab".
  const std::vector<Case> cases = {
      {"OnLine", "0" + bar + "000123", 0, bar, 3, At(10, 0), "123", false, true},
      {"OffLine", "1" + bar + "000123", 0, bar, 3, At(10, 0), "123", false, false},
      {"OnLineBackOut", "2" + bar + "000123", 0, bar, 3, At(10, 0), "123", true, true},
      {"OffLineBackOut", "3" + bar + "000123", 0, bar, 3, At(10, 0), "123", true, false},
      {"FlagNotADigitIsZero", "x" + bar + "000000", 0, bar, 3, At(10, 0), "0", false, true},
      {"OtherFlagBitsIgnored", "4" + bar + "120000", 0, bar, 3, At(10, 0), "120000", false, true},
      {"LaneNotANumber", "0" + bar.substr(0, 8) + "ab000007", 0, bar.substr(0, 8) + "ab", 0, At(10, 0), "7",
       false, true},
      {"SixteenCharacters", "0" + bar + "00012", -1, "", 0, 0, "", true, false},
      {"EighteenCharacters", "0" + bar + "0001234", -1, "", 0, 0, "", true, false},
      {"CountNotANumber", "0" + "50x76000"s + "03000123", -1, "", 0, 0, "", true, false},
      {"NulInsideTheTicketNumber", "0" + bar + "00"s + '\0' + "123", -1, "", 0, 0, "", true, false},
      {"LineFeedInsideTheLane", "0" + bar.substr(0, 9) + "\n000123", -1, "", 0, 0, "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every output starts with a value other than the expected one, the two flags by negation, so
    // an output that ParseTicket leaves untouched fails its comparison instead of matching by
    // luck.
    std::string gotBar = "junk", gotTicket = "junk";
    int gotLane = -9;
    TDateTime gotDate = -9;
    bool gotBackOut = !c.backOut, gotOnLine = !c.onLine;
    EXPECT_EQ(ParseTicket(c.data, gotBar, gotLane, gotDate, gotTicket, gotBackOut, gotOnLine, Now), c.result);
    EXPECT_EQ(gotBar, c.bar);
    EXPECT_EQ(gotLane, c.lane);
    // Whole milliseconds are compared, since two day fractions worked out in different ways need
    // not be equal to the last bit.
    EXPECT_EQ(DateTimeToMs(gotDate), DateTimeToMs(c.date));
    EXPECT_EQ(gotTicket, c.ticket);
    EXPECT_EQ(gotBackOut, c.backOut);
    EXPECT_EQ(gotOnLine, c.onLine);
  }
}

// The result is later minus earlier. Cutting toward zero lets 59 seconds ahead count as 0 and a
// full 60 seconds as -1. The grace limits build on this: 15 minutes 59 seconds still reads as 15,
// and 16 minutes is the first value over it.
TEST(MinutesSince, SignedWholeMinutesCutTowardZero) {
  struct Case {
    const char* name;
    TDateTime later, earlier;
    int minutes;
  };
  const std::vector<Case> cases = {
      {"FifteenFiftyNine", Now, At(10, 44, 1), 15},
      {"Sixteen", Now, At(10, 44, 0), 16},
      {"UnderAMinuteAheadIsZero", At(10, 59, 1), Now, 0},
      {"OneMinuteAhead", At(10, 59, 0), Now, -1},
      {"FifteenFiftyNineAhead", At(10, 44, 1), Now, -15},
      {"AcrossMidnight", Day + 1 + EncodeTime(0, 5, 0, 0), At(23, 50), 15},
      // 14:59.999 counted on whole milliseconds, not on the day fraction.
      {"JustUnderFifteen", Now + EncodeTime(0, 14, 59, 999), Now, 14},
      {"Days", Now + 2, Now, 2 * 1440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MinutesSince(c.later, c.earlier), c.minutes);
  }
}

TEST(ExitPassTime, UnreadableBarcodesGiveNoTime) {
  const std::string good = Barcode(At(10, 0), "01");
  // The unaltered barcode has to read first, so that the refusals in the loop come from the
  // changed character and not from the text it was put into.
  EXPECT_EQ(DateTimeToMs(ExitPassTime(good, false, Now)), DateTimeToMs(At(10, 0)));
  // The first four keep the length of ten and swap one character for NUL, line feed, DEL or a byte
  // above ASCII; the last two are too short. The s suffix matters: the braced list needs one
  // element type, and the others are std::string already.
  for (const std::string& bad : {good.substr(0, 9) + '\0', good.substr(0, 9) + '\n', good.substr(0, 4) + "\x7f" +
                                     good.substr(5), good.substr(0, 9) + "\xe9", "12345"s, ""s}) {
    SCOPED_TRACE(bad);
    // The contract is a time of zero or less for "no time", so callers have to test for a value
    // above 0.
    EXPECT_LE(ExitPassTime(bad, false, Now), 0);
  }
}

TEST(ExitTimeState, GraceTimesAndFutureTolerance) {
  TExitSettings s;
  s.GraceTime = 15;
  s.GraceFuture = 15;
  // An entry of 3 lengthens the grace of lane 53, not of lane 3, which keeps the ordinary 15
  // minutes. The last case checks this with a pass 20 minutes old.
  s.ExtGraceLanes = {3};
  s.ExtGraceTime = 60;
  struct Case {
    const char* name;
    int lane;
    TDateTime issued;
    int state;
  };
  // Each pair sits on either side of a whole minute. At 10:44:01 a pass is 15:59 old, counts 15
  // and is accepted; at 10:44:00 it counts 16 and is expired. Ahead of the clock 11:15:59 counts
  // -15 and 11:16:00 counts -16. On lane 53, 9:59:01 counts 60 and 9:59:00 counts 61.
  const std::vector<Case> cases = {
      {"GraceJustInside", 1, At(10, 44, 1), esAccepted},
      {"GraceJustOver", 1, At(10, 44, 0), esExpired},
      {"FutureJustInside", 1, At(11, 15, 59), esAccepted},
      {"FutureJustOver", 1, At(11, 16, 0), esExpired},
      {"ExtendedLaneJustInside", 53, At(9, 59, 1), esAccepted},
      {"ExtendedLaneJustOver", 53, At(9, 59, 0), esExpired},
      {"ExtendedNumberItselfIsNotExtended", 3, At(10, 40), esExpired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExitTimeState(s, c.lane, c.issued, Now), c.state);
  }
}

TEST(TicketTexts, QuotedTextEscapedByFamily) {
  // The two characters after the count are a quote and one backslash, so a single barcode
  // exercises both escaping rules.
  const std::string bar = "50276000'\\";
  struct Case {
    TDriverKind kind;
    std::string escaped;
  };
  // The quote is doubled for each of these families, the backslash for MySQL alone. A doubled
  // backslash elsewhere would be stored as two characters and the barcode would no longer match.
  for (const Case& c : {Case{TDriverKind::dkUnknown, "50276000''\\"}, Case{TDriverKind::dkMySQL, "50276000''\\\\"},
                        Case{TDriverKind::dkSQLServer, "50276000''\\"}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // The where text goes into the later calls ready-made, so it must be escaped already; the
    // texts built around it append it unchanged.
    const std::string where = "where barcode='" + c.escaped + "'";
    EXPECT_EQ(BarcodeWhere(c.kind, bar), where);
    EXPECT_EQ(SetAsideBarcodeText(c.kind, bar, where), "update tickinv set barcode='" + c.escaped + "*' " + where);
    // The pass gets its issue time from the caller but its l_date from the database clock. Issuer
    // 0 and status 0 mark a row that the exit made itself and that is still unused.
    EXPECT_EQ(ExitPassInsertText(c.kind, bar, At(10, 0)),
              "insert into tickinv (barcode, issuerid, status, in_date, l_date) Values ('" + c.escaped +
                  "', 0, 0, {ts '2026-12-17 10:00:00'}, {fn now()})");
    EXPECT_EQ(ExitPassUseText(c.kind, 2, where),
              "update tickinv set takerid=2, status=1, out_date={fn now()}, l_date={fn now()} " + where);
    // Lane 0, ticket 123, a back-out, off-line. The back-out turns the insert into status 2 with
    // out_date equal to the issue time and the lane as takerid, because such a ticket is used up
    // the moment it is issued.
    TTicketRecord r{bar, 0, At(10, 0), 123, true, false};
    EXPECT_EQ(TicketRowText(c.kind, r, false, where),
              "insert into tickinv (status, security, out_date, takerid, barcode, ticket, in_date, issuerid, online, "
              "l_date) Values (2, 1, {ts '2026-12-17 10:00:00'}, 0, '" +
                  c.escaped + "', 123, {ts '2026-12-17 10:00:00'}, 0, 0, {fn now()})");
  }
  // CodeBase has no now(): the database's date stands in.
  EXPECT_EQ(ExitPassUseText(TDriverKind::dkCodeBase, 2, "where barcode='x'"),
            "update tickinv set takerid=2, status=1, out_date={fn curdate()}, l_date={fn curdate()} where barcode='x'");
  // The sign is written through as it is, so a negative number, the form a set-aside ticket takes,
  // can be searched for as well.
  EXPECT_EQ(TicketNumberWhere(-5), "where ticket=-5 and issuerid is null");
  // Negating the number keeps the old row on file while 123 becomes free for the new ticket.
  EXPECT_EQ(SetAsideTicketText(TDriverKind::dkUnknown, 123, TicketNumberWhere(123)),
            "update tickinv set ticket=-123 where ticket=123 and issuerid is null");
}

// ---- on a site database ----

class TicketSiteTest : public ::testing::TestWithParam<Backend> {
 protected:
  // The clock is set to the same Now that the tests pass in. The trace is cleared last, so it
  // starts empty for the statements of the test itself.
  void SetUp() override {
    std::string why;
    FSite = std::make_unique<AccessSite>();
    if (!FSite->Open(GetParam(), &why)) HALVEX_NEED(why);
    FSite->Clock().SetNow(Now);
    // The device sits on loop 1 at address 2, the pair that the exit checks ask for. Its pulse has
    // a fraction on purpose, to show that 2.9 is cut to 2 and not rounded to 3.
    FSite->Seed({"INSERT INTO device (id, loop_id, addr_ess, name, open_pulse) VALUES (20, 1, 2, 'Exit', 2.9)"});
    FSite->ClearTrace();
  }
  std::vector<SiteRow> Rows() {
    return FSite->Db().Rows("SELECT * FROM tickinv ORDER BY barcode, ticket");
  }

  std::unique_ptr<AccessSite> FSite;
};

// This is built through At() from Day while the program starts. Constants of one source file are
// set up from top to bottom, so it has to stay below Day.
const std::string Bar = Barcode(At(10, 0), "03");
const std::string In = "{ts '2026-12-17 10:00:00'}";

// The barcode is looked up first, and the ticket number only when no row has that barcode. What is
// found is then treated by the flag: an on-line record moves the old row aside and inserts a new
// one, an off-line record completes the old row in place.
TEST_P(TicketSiteTest, IssueRecordsAsATable) {
  struct Case {
    const char* name;
    std::vector<std::string> seed;  // tickinv rows before the record
    std::string data;
    // Unreadable records count too, though they run no SQL. False is the answer to a statement
    // that fails, as the tests further down show.
    bool counted;
    std::vector<std::string> sql;
    std::string logged;            // a line the log must hold ('' none)
    // barcode|ticket|issuerid|takerid|status|security|online of every row after
    std::vector<std::string> rows;
  };
  const std::string barWhere = "where barcode='" + Bar + "'";
  // A row that already has an issuer does not match, so a number that comes round again leaves the
  // finished tickets of earlier use alone.
  const std::string numberWhere = "where ticket=123 and issuerid is null";
  const std::string insertOnLine = "insert into tickinv (status, security, barcode, ticket, in_date, issuerid, "
                                   "online, l_date) Values (0, 1, '" + Bar + "', 123, " + In + ", 3, 1, {fn now()})";
  // This is the row an exit leaves when the pass is used before its issue record arrives: issuer
  // 0, taker 4, status 1. The off-line update overwrites its 10:05 in_date and its issuer but must
  // keep the taker and the status, hence "3|4|1" in the expected row.
  const std::string takenByExit =
      "INSERT INTO tickinv (barcode, issuerid, takerid, status, in_date) VALUES ('" + Bar + "', 0, 4, 1, "
      "'2026-12-17 10:05:00')";
  const std::vector<Case> cases = {
      {"OnLineNewTicket", {}, "0" + Bar + "000123", true,
       {"select * from tickinv " + barWhere, "select * from tickinv " + numberWhere, insertOnLine},
       "Lane:3 Ticket:123 ... BackOut:N OnLine:Y",
       {Bar + "|123|3||0|1|1"}},
      {"OffLineBackOut", {}, "3" + Bar + "000123", true,
       {"select * from tickinv " + barWhere, "select * from tickinv " + numberWhere,
        "insert into tickinv (status, security, out_date, takerid, barcode, ticket, in_date, issuerid, online, "
        "l_date) Values (2, 1, " + In + ", 3, '" + Bar + "', 123, " + In + ", 3, 0, {fn now()})"},
       "BackOut:Y OnLine:N",
       {Bar + "|123|3|3|2|1|0"}},
      {"OffLineCompletesTheExitsRow", {takenByExit}, "1" + Bar + "000123", true,
       {"select * from tickinv " + barWhere,
        "update tickinv set barcode='" + Bar + "', ticket=123, in_date=" + In +
            ", issuerid=3, online=0, l_date={fn now()} " + barWhere},
       "TickInv Record Found! Updating: " + barWhere,
       {Bar + "|123|3|4|1||0"}},
      {"OnLineSetsTheOldRowAside", {takenByExit}, "0" + Bar + "000123", true,
       {"select * from tickinv " + barWhere, "update tickinv set barcode='" + Bar + "*' " + barWhere, insertOnLine},
       "",
       {Bar + "|123|3||0|1|1", Bar + "*||0|4|1||"}},
      {"SameNumberSetAside",
       {"INSERT INTO tickinv (barcode, ticket, status) VALUES ('4000000001', 123, 0)"},
       "0" + Bar + "000123", true,
       {"select * from tickinv " + barWhere, "select * from tickinv " + numberWhere,
        "update tickinv set ticket=-123 " + numberWhere, insertOnLine},
       "",
       {"4000000001|-123|||0||", Bar + "|123|3||0|1|1"}},
      {"OffLineCompletesTheRowOfItsNumber",
       {"INSERT INTO tickinv (barcode, ticket, takerid, status) VALUES ('4000000001', 123, 5, 1)"},
       "1" + Bar + "000123", true,
       {"select * from tickinv " + barWhere, "select * from tickinv " + numberWhere,
        "update tickinv set barcode='" + Bar + "', ticket=123, in_date=" + In +
            ", issuerid=3, online=0, l_date={fn now()} " + numberWhere},
       "TickInv Record Found! Updating: " + numberWhere,
       {Bar + "|123|3|5|1||0"}},
      {"SixteenCharacters", {}, "0" + Bar + "00012", true, {}, "Invalid or unknown value?", {}},
      {"CountNotANumber", {}, "0" + "5027x000"s + "03000123", true, {}, "Invalid or unknown value?", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one table, so each begins by emptying it; a row left over would be found by
    // the lookups and change the path taken.
    FSite->Exec("DELETE FROM tickinv");
    FSite->Seed(c.seed);
    FSite->ClearTrace();
    EXPECT_EQ(StoreTicketRecord(FSite->Odbc(), FSite->Log(), c.data, Now), c.counted);
    EXPECT_EQ(FSite->Trace(), c.sql);
    if (!c.logged.empty()) {
      EXPECT_NE(FSite->LogText().find(c.logged), std::string::npos) << FSite->LogText();
    }
    std::vector<std::string> rows;
    // NULL and an empty text both print as nothing between the bars, so "||" stands for a column
    // that was not set. The row is not const because operator[] may insert.
    for (SiteRow& r : Rows())
      rows.push_back(r["barcode"] + "|" + r["ticket"] + "|" + r["issuerid"] + "|" + r["takerid"] + "|" + r["status"] +
                     "|" + r["security"] + "|" + r["online"]);
    // Both lists are sorted here, so the comparison does not hang on how a database collates the
    // "*" in a set-aside barcode.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> expected = c.rows;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
  }
  // The issue time stored is the barcode's, the back-out's use time too.
  FSite->Exec("DELETE FROM tickinv");
  ASSERT_TRUE(StoreTicketRecord(FSite->Odbc(), FSite->Log(), "3" + Bar + "000123", Now));
  // The record is handled at 11:00, so 10:00 in both columns shows that neither took the time of
  // processing.
  EXPECT_EQ(DateTimeToMs(FSite->Time("SELECT * FROM tickinv", "in_date")), DateTimeToMs(At(10, 0)));
  EXPECT_EQ(DateTimeToMs(FSite->Time("SELECT * FROM tickinv", "out_date")), DateTimeToMs(At(10, 0)));
}

// With the table gone the lookups fail as well, but the result has to tell that nothing was
// stored, unlike an unreadable record, which gives true.
TEST_P(TicketSiteTest, AFailingFinalStatementIsNotCounted) {
  FSite->Exec("DROP TABLE tickinv");
  EXPECT_FALSE(StoreTicketRecord(FSite->Odbc(), FSite->Log(), "0" + Bar + "000123", Now));
}

TEST_P(TicketSiteTest, ExitCheckAtItsBoundaries) {
  // GraceTime and GraceFuture are not set here, so the cases at 15:59 and 16:00 minutes also pin
  // their defaults to 15.
  TExitSettings s;
  s.ExtGraceLanes = {3};
  s.ExtGraceTime = 60;
  struct Case {
    const char* name;
    std::string barcode;
    bool flatRate;
    bool used;  // a used row of the barcode is on file
    int state;
  };
  // Flat rate lifts the time limit from lane 51 but not from lane 50, so a pass four hours old is
  // accepted on one and expired on the other.
  const std::vector<Case> cases = {
      {"GraceJustInside", Barcode(At(10, 44, 1), "01"), false, false, esAccepted},
      {"GraceJustOver", Barcode(At(10, 44, 0), "01"), false, false, esExpired},
      {"FutureJustInside", Barcode(At(11, 15, 59), "01"), false, false, esAccepted},
      {"FutureJustOver", Barcode(At(11, 16, 0), "01"), false, false, esExpired},
      {"ExtendedLaneJustInside", Barcode(At(10, 0, 0), "53"), false, false, esAccepted},
      {"ExtendedLaneJustOver", Barcode(At(9, 59, 0), "53"), false, false, esExpired},
      {"LaneOfTheListItselfNotExtended", Barcode(At(10, 30), "03"), false, false, esExpired},
      {"FlatRateLane51", Barcode(At(7, 0), "51"), true, false, esAccepted},
      {"FlatRateLane50StillTimed", Barcode(At(7, 0), "50"), true, false, esExpired},
      {"UsedPass", Barcode(At(10, 50), "01"), false, true, esUsed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FSite->Exec("DELETE FROM tickinv");
    if (c.used)
      FSite->Exec("INSERT INTO tickinv (barcode, issuerid, takerid, status) VALUES ('" + c.barcode + "', 1, 2, 1)");
    FSite->ClearTrace();
    // The settings object is shared by the cases, so the flag is set anew in each round.
    s.FlatRate = c.flatRate;
    const TExitCheck check = CheckExitPass(FSite->Odbc(), FSite->Log(), s, 1, 2, c.barcode, Now);
    EXPECT_EQ(check.State, c.state);
    EXPECT_EQ(check.Pulse, 2);  // 2.9 cut on every driver
    const std::string where = "where barcode='" + c.barcode + "'";
    std::vector<std::string> sql = {"select * from tickinv " + where};
    // An unknown pass is inserted first and then selected again, and the check goes on from the
    // row it reads back. This happens for an expired pass too.
    if (!c.used) {
      // The dkUnknown text fits both backends, because a barcode of digits has nothing to escape.
      sql.push_back(ExitPassInsertText(TDriverKind::dkUnknown, c.barcode, ExitPassTime(c.barcode, false, Now)));
      sql.push_back("select * from tickinv " + where);
    }
    // Booking the use comes after the time check, so an expired pass leaves no update in the
    // trace. The device row is read last, whatever the state.
    if (c.state == esAccepted)
      sql.push_back("update tickinv set takerid=2, status=1, out_date={fn now()}, l_date={fn now()} " + where);
    sql.push_back("SELECT * FROM device WHERE loop_id=1 and addr_ess=2");
    EXPECT_EQ(FSite->Trace(), sql);
    const SiteRow row = FSite->Db().Row("SELECT * FROM tickinv");
    // An expired pass stays at status 0 with no taker, while a used one keeps the seeded taker 2
    // and issuer 1. Rows made by the exit carry issuer 0.
    EXPECT_EQ(row.at("status"), c.state == esAccepted || c.used ? "1" : "0");
    EXPECT_EQ(row.at("takerid"), c.state == esAccepted || c.used ? "2" : "");
    EXPECT_EQ(row.at("issuerid"), c.used ? "1" : "0");
  }
}

TEST_P(TicketSiteTest, UnreadableBarcodesRunNoStatement) {
  const std::string good = Barcode(At(10, 50), "01");
  // The fourth text has ten digits and still fails: "1027900001" holds a count of 10279000, below
  // the 20000000 from which the 2026 cycle counts.
  for (const std::string& bad : {"12345"s, good.substr(0, 9) + '\0', good.substr(0, 5) + "\n" + good.substr(6),
                                 "1" + good.substr(1), ""s}) {
    SCOPED_TRACE(bad);
    FSite->ClearTrace();
    const TExitCheck check = CheckExitPass(FSite->Odbc(), FSite->Log(), TExitSettings{}, 1, 2, bad, Now);
    EXPECT_EQ(check.State, esUnreadable);
    // The device is not read for an unreadable pass, so the pulse stays at its default 5 and not
    // the 2 of the device row.
    EXPECT_EQ(check.Pulse, 5);
    EXPECT_TRUE(FSite->Trace().empty());
  }
  EXPECT_NE(FSite->LogText().find("Unknown or invalid Barcode!"), std::string::npos);
  EXPECT_EQ(FSite->Db().Scalar("SELECT COUNT(*) FROM tickinv"), "0");
}

// A failing insert leaves no row to find: "System ERROR!", nothing booked.
TEST_P(TicketSiteTest, NoInventoryRowEvenAfterTheInsertIsASystemError) {
  FSite->Exec("DROP TABLE tickinv");
  const std::string barcode = Barcode(At(10, 50), "01");
  const TExitCheck check = CheckExitPass(FSite->Odbc(), FSite->Log(), TExitSettings{}, 1, 2, barcode, Now);
  EXPECT_EQ(check.State, esSystemError);
  EXPECT_EQ(ExitStateText(check.State), "System ERROR!");
  EXPECT_EQ(check.Pulse, 2);
  const std::string select = "select * from tickinv where barcode='" + barcode + "'";
  // The second select runs even though the insert failed; its empty result is what leads to the
  // error. The device table still exists, so the pulse is read as usual.
  EXPECT_EQ(FSite->Trace(), (std::vector<std::string>{select,
                                                      ExitPassInsertText(TDriverKind::dkUnknown, barcode, At(10, 50)),
                                                      select, "SELECT * FROM device WHERE loop_id=1 and addr_ess=2"}));
}

// A pass whose use cannot be booked does not open, and stays unused.
TEST_P(TicketSiteTest, RefusedUseOfAPassDoesNotOpen) {
  const std::string barcode = Barcode(At(10, 50), "01");
  // Updates alone are refused, so the check can still insert its inventory row, and it is the
  // booking that fails.
  RefuseWrites(FSite->Db(), "UPDATE", "tickinv");
  EXPECT_EQ(CheckExitPass(FSite->Odbc(), FSite->Log(), TExitSettings{}, 1, 2, barcode, Now).State, esSystemError);
  AllowWrites(FSite->Db(), "UPDATE", "tickinv");
  EXPECT_EQ(FSite->Db().Scalar("SELECT status FROM tickinv"), "0");
  // The failed attempt left the row at status 0, so the same pass opens once now and is reported
  // as used the next time.
  EXPECT_EQ(CheckExitPass(FSite->Odbc(), FSite->Log(), TExitSettings{}, 1, 2, barcode, Now).State, esAccepted);
  EXPECT_EQ(CheckExitPass(FSite->Odbc(), FSite->Log(), TExitSettings{}, 1, 2, barcode, Now).State, esUsed);
}

TEST_P(TicketSiteTest, RefusedTicketIssueIsLoggedAsFailed) {
  // The lookups still work here, unlike with a dropped table, so the failure is that of the insert
  // alone.
  RefuseWrites(FSite->Db(), "INSERT", "tickinv");
  EXPECT_FALSE(StoreTicketRecord(FSite->Odbc(), FSite->Log(), "0" + Bar + "000123", Now));
  EXPECT_NE(FSite->LogText().find("Ticket record failed, not stored: " + Bar), std::string::npos);
}

TEST_P(TicketSiteTest, MissingDeviceRowLeavesPulseFive) {
  // Address 9 has no device row. The pass is accepted and booked all the same, since the device
  // supplies just the pulse.
  const TExitCheck check =
      CheckExitPass(FSite->Odbc(), FSite->Log(), TExitSettings{}, 1, 9, Barcode(At(10, 50), "01"), Now);
  EXPECT_EQ(check.State, esAccepted);
  EXPECT_EQ(check.Pulse, 5);
}

// The backend name becomes part of the test name, so it may hold only letters, digits and
// underscores and has to differ between the two.
INSTANTIATE_TEST_SUITE_P(Sites, TicketSiteTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& p) { return BackendName(p.param); });

// MariaDB doubles backslashes inside quotes: a barcode holding "\" and "'"
// must be stored and found exactly as read.
TEST(TicketMariaDb, QuoteAndBackslashStoredExactly) {
  std::string why;
  std::unique_ptr<TestDatabase> db = TestDatabase::Create(Backend::MariaDb, &why);
  if (!db) HALVEX_NEED(why);
  ManualClock clock(Now);
  TODBC odbc(clock);
  ASSERT_TRUE(db->Params().Connect(odbc));
  // Without this kind the backslash would not be doubled, and the test would be checking another
  // family's escaping.
  ASSERT_EQ(odbc.DriverKind(), TDriverKind::dkMySQL);
  {
    // The block ends this statement before the calls below run their own on the same connection.
    TODBCStatement stmt(odbc);
    ASSERT_TRUE(stmt.ExecSQL(
        "CREATE TABLE tickinv (barcode VARCHAR(32), ticket INTEGER, issuerid INTEGER, status INTEGER DEFAULT 0, "
        "security INTEGER, in_date DATETIME NULL, out_date DATETIME NULL, l_date DATETIME NULL, takerid INTEGER, "
        "online INTEGER, tran_id INTEGER)"));
    ASSERT_TRUE(stmt.ExecSQL("CREATE TABLE device (id INTEGER, loop_id INTEGER, addr_ess INTEGER, "
                             "open_pulse NUMERIC(8,2))"));
    ASSERT_TRUE(stmt.ExecSQL("INSERT INTO device VALUES (20, 1, 2, 3)"));
  }
  // The lane characters are a quote and a backslash. They are printable, so the record is accepted
  // although they name no lane.
  const std::string bar = Barcode(At(10, 0), "'\\");
  ASSERT_TRUE(StoreTicketRecord(odbc, nullptr, "0" + bar + "000123", Now));
  // The exit finds the stored row by the same barcode and books it.
  TExitSettings settings;
  // The pass is 60 minutes old at Now, which the default of 15 would refuse; 90 leaves the lookup
  // as the thing under test.
  settings.GraceTime = 90;
  const TExitCheck check = CheckExitPass(odbc, nullptr, settings, 1, 2, bar, Now);
  EXPECT_EQ(check.State, esAccepted);
  EXPECT_EQ(check.Pulse, 3);
  // A second record of the barcode sets the first aside with "*".
  ASSERT_TRUE(StoreTicketRecord(odbc, nullptr, "0" + bar + "000124", Now));
  TODBCStatement read(odbc);
  // Sorting by ticket puts the set-aside row 123 first and the new row 124 second.
  ASSERT_TRUE(read.ExecSQL("SELECT barcode, status, ticket FROM tickinv ORDER BY ticket"));
  EXPECT_EQ(read.GetString("barcode"), bar + "*");
  // Setting a row aside changes its barcode and nothing of its booking, so the use recorded by the
  // exit is still there.
  EXPECT_EQ(read.GetInteger("status"), 1);
  ASSERT_TRUE(read.dbSkip(0, 1));
  EXPECT_EQ(read.GetString("barcode"), bar);
  EXPECT_EQ(read.GetInteger("ticket"), 124);
  // The C++ literal has three characters between its quotes but stands for two, so the barcode has
  // the normal length of ten.
  EXPECT_EQ(bar.size(), 10u);
}

}  // namespace
}  // namespace halvex::test
