/*
 * Pins down the SQL text that TSql writes, with no database involved. A case typically makes a
 * builder for a driver kind, adds or sets name and value pairs, and compares the finished INSERT
 * or UPDATE with literal text. The driver kind decides how backslashes are escaped and which
 * function gives the current time. Names are matched without regard to case, and a value passed as
 * unquoted is still checked before it goes in bare.
 */
#include "db/SqlBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/DateTime.h"

namespace halvex {
namespace {

// The pairs of a decision row as the access code adds them.
void AddDecisionPairs(TSql& sql) {
  sql.AddFloat("card_no", 1234567);
  sql.AddDateTime("dat_e", EncodeDateTime(2026, 12, 17, 9, 5, 3, 0));
  sql.AddInteger("device_id", 17);
  // One value for both escaping rules: the quote is doubled for each kind in the table below, the
  // backslash for MySQL alone. The empty unquoted value after it must come out as null.
  sql.AddValue("error_desc", "O'Brien\\x", true);
  sql.AddValue("first_name", "", false);
}

struct FamilyCase {
  TDriverKind Kind;
  const char* Insert;
  const char* Update;
};

TEST(Sql, BuildsTheDecisionRowForEachDriverFamily) {
  const FamilyCase cases[] = {
      {TDriverKind::dkMySQL,
       R"(INSERT INTO trans (card_no, dat_e, device_id, error_desc, first_name) Values (1234567, {ts '2026-12-17 09:05:03'}, 17, 'O''Brien\\x', null))",
       R"(UPDATE card set card_no=1234567, dat_e={ts '2026-12-17 09:05:03'}, device_id=17, error_desc='O''Brien\\x', first_name=null WHERE number = 5)"},
      {TDriverKind::dkUnknown,
       R"(INSERT INTO trans (card_no, dat_e, device_id, error_desc, first_name) Values (1234567, {ts '2026-12-17 09:05:03'}, 17, 'O''Brien\x', null))",
       R"(UPDATE card set card_no=1234567, dat_e={ts '2026-12-17 09:05:03'}, device_id=17, error_desc='O''Brien\x', first_name=null WHERE number = 5)"},
      {TDriverKind::dkSQLServer,
       R"(INSERT INTO trans (card_no, dat_e, device_id, error_desc, first_name) Values (1234567, {ts '2026-12-17 09:05:03'}, 17, 'O''Brien\x', null))",
       R"(UPDATE card set card_no=1234567, dat_e={ts '2026-12-17 09:05:03'}, device_id=17, error_desc='O''Brien\x', first_name=null WHERE number = 5)"},
  };
  for (const FamilyCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind));
    TSql sql(c.Kind);
    AddDecisionPairs(sql);
    EXPECT_EQ(sql.BuildInsert("INSERT INTO trans", "Values", ""), c.Insert);
    EXPECT_EQ(sql.BuildUpdate("UPDATE card", "WHERE number = 5"), c.Update);
    // Building does not change the pairs.
    EXPECT_EQ(sql.BuildInsert("INSERT INTO trans", "Values", ""), c.Insert);
  }
}

TEST(Sql, EscapesQuotesAlwaysAndBackslashesForMySqlOnly) {
  struct Case {
    TDriverKind Kind;
    const char* In;
    const char* Out;
  } const cases[] = {
      {TDriverKind::dkMySQL, "a\\'b", "a\\\\''b"},
      {TDriverKind::dkUnknown, "a\\'b", "a\\''b"},
      {TDriverKind::dkOracle, "''", "''''"},
      {TDriverKind::dkMySQL, "C:\\x\\", "C:\\\\x\\\\"},
      {TDriverKind::dkMySQL, "plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(TSql(c.Kind).EscapeValue(c.In), c.Out);
  }
}

// An Add for a known name changes nothing and returns the index of the pair already there. Status
// keeps index 0 and value 1 though 7 and x are offered later, so the order of the Add calls
// decides what is written.
TEST(Sql, FirstValueForANameWinsWhateverItsCase) {
  TSql sql(TDriverKind::dkUnknown);
  EXPECT_EQ(sql.AddInteger("Status", 1), 0);
  EXPECT_EQ(sql.AddInteger("ticket", 2), 1);
  EXPECT_EQ(sql.AddValue("status", "7", false), 0);
  EXPECT_EQ(sql.AddText("STATUS", "x"), 0);
  EXPECT_EQ(sql.IndexOfField("sTaTuS"), 0);
  EXPECT_EQ(sql.IndexOfField("missing"), -1);
  EXPECT_EQ(sql.BuildSQL("tickinv", true, ""), "insert into tickinv (status, ticket) Values (1, 2)");
}

// Trimming comes before the test for empty: three blanks become empty, which gives null unquoted
// and '' quoted.
TEST(Sql, TrimsValuesAndWritesNullOnlyForEmptyUnquotedOnes) {
  TSql sql(TDriverKind::dkUnknown);
  sql.AddValue("a", "   ", false);
  sql.AddValue("b", "   ", true);
  sql.AddValue("c", "\t 12 \r\n", false);
  sql.AddText("d", "  Smith  ");
  sql.AddValue("e", "", true);
  EXPECT_EQ(sql.BuildUpdate("UPDATE card", ""), "UPDATE card set a=null, b='', c=12, d='Smith', e=''");
}

// Unlike the Add calls, the Set calls overwrite. A known name keeps its place, so status stays
// first with 2 in place of 0, and an unknown one goes to the end.
TEST(Sql, SetValueReplacesInPlaceOrAppends) {
  TSql sql(TDriverKind::dkMySQL);
  sql.AddInteger("status", 0);
  sql.AddText("barcode", "123");
  sql.SetInteger("STATUS", 2, false);
  sql.SetValue("barcode", "123*", true);
  sql.SetValue("takerid", "", false);
  sql.SetText("remote_user", "FIRE INPUT!");
  EXPECT_EQ(sql.BuildSQL("tickinv", false, "where barcode='123'"),
            "update tickinv set status=2, barcode='123*', takerid=null, remote_user='FIRE INPUT!' where barcode='123'");
  // Names, values and quote flags describe the same pairs and have to be emptied together, or they
  // would no longer line up.
  sql.ClearFields();
  EXPECT_TRUE(sql.Names().empty());
  EXPECT_TRUE(sql.Values().empty());
  EXPECT_TRUE(sql.Quoted().empty());
  sql.AddBoolean("online", true);
  sql.AddBoolean("mem_flag", false);
  EXPECT_EQ(sql.BuildSQL("tickinv", true, "ignored"), "insert into tickinv (online, mem_flag) Values (1, 0)");
}

// Names are lower-cased, and quoted when they hold a blank or a dash; one that already carries
// quotes is not wrapped again.
TEST(Sql, QuotesNamesWithBlanksOrDashes) {
  struct Case {
    const char* Name;
    const char* Written;
  } const cases[] = {
      {"Dat_E", "dat_e"},
      {"Card No", "\"card no\""},
      {"in-lot", "\"in-lot\""},
      {"\"Already Quoted\"", "\"already quoted\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSql sql(TDriverKind::dkUnknown);
    sql.AddInteger(c.Name, 1);
    EXPECT_EQ(sql.BuildUpdate("UPDATE t", ""), std::string("UPDATE t set ") + c.Written + "=1");
  }
}

// As a double 0.1 + 0.2 is 0.30000000000000004 and must be written as 0.3, while the 15 digits of
// 999999999999999 must survive. NaN and infinity have no number literal to stand for them and
// become null.
TEST(Sql, WritesNumbersInTheirShortestForm) {
  struct Case {
    double X;
    const char* Text;
  } const cases[] = {
      {0.1 + 0.2, "0.3"},
      {1234567.0, "1234567"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {999999999999999.0, "999999999999999"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TSql sql(TDriverKind::dkMySQL);
    sql.AddFloat("card_no", c.X);
    EXPECT_EQ(sql.BuildUpdate("UPDATE card", ""), std::string("UPDATE card set card_no=") + c.Text);
  }
  // Exponent forms stay number literals, never quoted text.
  for (double x : {1e20, -1.5e-7, 1234567890123456789.0}) {
    TSql sql(TDriverKind::dkMySQL);
    sql.AddFloat("card_no", x);
    // Looks only for a quote, so the digits and the style of the exponent are left open.
    EXPECT_EQ(sql.BuildUpdate("UPDATE card", "").find('\''), std::string::npos) << sql.Values().at(0);
  }
  TSql ints(TDriverKind::dkUnknown);
  ints.AddInteger("a", -17);
  ints.AddInteger("b", 2147483647);
  EXPECT_EQ(ints.BuildUpdate("UPDATE x", ""), "UPDATE x set a=-17, b=2147483647");
}

// A TDateTime is a double counting days, so a time can land just short of its second, where plain
// truncation would give 09:05:02. The tolerance stays under a millisecond: 23:59:59.999 must not
// move to the next day, while a value 1e-10 days, about 9 microseconds, before midnight must.
TEST(Sql, TimestampKeepsTheSecondOfAValueStoredJustBelowIt) {
  const TDateTime exact = EncodeDateTime(2026, 12, 17, 9, 5, 3, 0);
  struct Case {
    TDateTime T;
    const char* Text;
  } const cases[] = {
      {exact, "{ts '2026-12-17 09:05:03'}"},
      {std::nextafter(exact, 0.0), "{ts '2026-12-17 09:05:03'}"},
      {exact - 1e-9, "{ts '2026-12-17 09:05:03'}"},  // 86 microseconds early
      {EncodeDateTime(2026, 12, 17, 23, 59, 59, 999), "{ts '2026-12-17 23:59:59'}"},
      {EncodeDateTime(2000, 1, 2, 0, 0, 0, 0) - 1e-10, "{ts '2000-01-02 00:00:00'}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TSql sql(TDriverKind::dkMySQL);
    sql.AddDateTime("dat_e", c.T);
    EXPECT_EQ(sql.Values().at(0), c.Text);
  }
}

// CodeBase gets curdate, which carries no time of day; the other kind tried here gets now.
TEST(Sql, NowFollowsTheDriverFamily) {
  TSql codebase(TDriverKind::dkCodeBase);
  codebase.AddNow("l_date");
  TSql other(TDriverKind::dkUnknown);
  other.AddNow("l_date");
  EXPECT_EQ(codebase.BuildUpdate("UPDATE tickinv", ""), "UPDATE tickinv set l_date={fn curdate()}");
  EXPECT_EQ(other.BuildUpdate("UPDATE tickinv", ""), "UPDATE tickinv set l_date={fn now()}");
}

// The %d marks come through intact, so a caller can still fill in the numbers afterwards. An empty
// where text adds no trailing blank.
TEST(Sql, LeavesTheWhereTextAndItsPlaceholdersAlone) {
  TSql sql(TDriverKind::dkMySQL);
  sql.AddInteger("ptr_paper", 1);
  EXPECT_EQ(sql.BuildUpdate("UPDATE device", "WHERE loop_id = %d and addr_ess = %d"),
            "UPDATE device set ptr_paper=1 WHERE loop_id = %d and addr_ess = %d");
  EXPECT_EQ(sql.BuildSQL("device", false, ""), "update device set ptr_paper=1");
}

// Unquoted values are for the program's own literals; anything else is
// written as a quoted text, so no text can become raw SQL.
TEST(Sql, WritesAnUnquotedValueThatIsNoLiteralAsText) {
  struct Case {
    const char* Value;
    const char* Written;
  } const cases[] = {
      {"12", "12"},
      {"-0.5", "-0.5"},
      {"1E20", "1E20"},
      {"null", "null"},
      {"NULL", "NULL"},
      {"{fn now()}", "{fn now()}"},
      {"{ts '2026-12-17 09:05:03'}", "{ts '2026-12-17 09:05:03'}"},
      {"0); DELETE FROM card; --", "'0); DELETE FROM card; --'"},
      {"{ts '2026-12-17 09:05:03'}, x=1", "'{ts ''2026-12-17 09:05:03''}, x=1'"},
      {"count_soft+1", "'count_soft+1'"},
      {"1.", "'1.'"},
      {"NULL OR 1=1", "'NULL OR 1=1'"},
  };
  // The whole value has to be a literal: a valid {ts ...} followed by a comma and x=1 becomes
  // text, with its inner quotes doubled.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    TSql sql(TDriverKind::dkUnknown);
    sql.AddValue("v", c.Value, false);
    EXPECT_EQ(sql.BuildUpdate("UPDATE t", ""), std::string("UPDATE t set v=") + c.Written);
  }
}

}  // namespace
}  // namespace halvex
