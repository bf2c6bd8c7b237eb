/*
 * Checks a test site's database against the code that queries it: first that its tables hold
 * exactly the expected columns, then that seeded values come back through TODBCStatement with the
 * right kind and content. The fixture asks SiteDb for a database of the backend and layout in its
 * parameter, and the cases run statements over that ODBC connection. One of them sends text built
 * by TSql, so the builder meets a real database. A last case needs no database and covers how seed
 * text is cut into statements.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/Convert.h"
#include "common/DateTime.h"
#include "db/ODBCStatement.h"
#include "db/SqlBuilder.h"
#include "support/SiteDb.h"

namespace halvex::test {
namespace {

// Every column the service reads or writes, by table.
struct TableColumns {
  const char* Table;
  std::vector<const char*> Columns;
};

// Expected in device for the full layout alone. The base list in SiteTables must not repeat them,
// or the legacy layout would be asked for them too.
const std::vector<const char*> UpgradeDeviceColumns = {
    "gate_up", "device_type", "special_out", "ptr_paper", "ptr_hdwr", "ptr_fail",
    "ptr_stat", "ptr_paper2", "ptr_hdwr2", "ptr_fail2", "ptr_stat2"};
const std::vector<const char*> UpgradeTickinvColumns = {"takerid", "online", "tran_id"};

// Built on the first call and shared after that, so the returned reference stays valid. The schema
// case compares it as an exact set: a column added to one of these tables has to be added here as
// well.
const std::vector<TableColumns>& SiteTables() {
  static const std::vector<TableColumns> tables = {
      {"loop", {"id", "name", "enabled", "port", "rfmodem", "lastupdate"}},
      {"device",
       {"id", "loop_id", "addr_ess", "name", "msg_id", "dir_ection", "no_path", "debit_flag", "open_pulse",
        "lot_id", "count1", "count2", "count3", "count4", "count5", "count_soft", "lf_enabled", "lf_output",
        "lf_sign", "lf_output_flag", "lf_sign_flag", "online_flag", "perm_open", "open_flag", "remote_user",
        "remote_ip", "door_input", "ajar_timer", "ajar_output", "fire_input", "door_ajar", "alarm_ack",
        "fire_flag"}},
      {"messages",
       {"id", "idle", "gateup", "accepted", "not_on_file", "access", "inac_tive", "passback", "max_group",
        "not_on_path"}},
      {"card",
       {"number", "type_id", "first_name", "last_name", "str_eet", "misc_1", "misc_2", "misc_3", "misc_4",
        "in_lot", "trans_dt", "in_gate", "group_id", "debit_left", "debit_date", "debit_reset_date", "date_set",
        "start_dt", "exp_iry", "prev_strt", "prev_exp", "space_no"}},
      {"card_type",
       {"id", "access_level_id", "days", "debit_time_limit", "pathway_id", "uses", "msg_id", "global_expiry",
        "first_use_flg", "debit_flg", "debit_reset_flag", "no_expiry_flg", "debit_time_limit_flg",
        "ignore_passback", "date_set", "start_dt", "exp_iry", "prev_strt", "prev_exp"}},
      {"card_pool", {"id", "max_inlot", "cur_inlot"}},
      {"a_l_range",
       {"id", "access_level_id", "day_1", "day_2", "day_3", "day_4", "day_5", "day_6", "day_7", "day_8",
        "day_9", "start_time", "end_time"}},
      {"a_l_range_device", {"a_l_range_id", "device_id"}},
      {"holiday", {"holi_day", "tab_num"}},
      {"pathway_ft", {"pathway_id", "from_device", "to_device", "time_limit"}},
      {"settings",
       {"stup_pbrst", "soft_pb", "soft_group", "soft_path", "AUTO_RESET", "AUTO_RESET_GROUP",
        "AUTO_RESET_PATHWAY", "AUTO_NOW", "AUTO_NOW_GRP", "reset_time", "reset_halvexsql"}},
      {"trans",
       {"card_no", "dat_e", "device_id", "error_code", "error_desc", "cardno", "device_name", "first_name",
        "last_name", "mem_flag"}},
      {"tickinv", {"barcode", "ticket", "issuerid", "status", "security", "in_date", "out_date", "l_date"}},
      {"lot",
       {"id", "lot_count", "max_capacity", "AUTO_R_COUNT", "auto_r_time", "reset_amt", "cnt_reset_flag",
        "cnt_reset_time", "cnt_reset_amt"}},
      {"counters", {"id", "lot_id"}},
      {"counter_item", {"device_id", "input", "cntr_id", "chg_lot"}},
      {"spots", {"number", "floor"}},
      {"gateoc", {"device_id", "dayofweek", "start_time", "end_time"}},
  };
  return tables;
}

// The lists mix cases, such as AUTO_RESET beside reset_time, so names are folded to upper case
// before they are compared.
std::set<std::string> Upper(const std::vector<const char*>& names) {
  std::set<std::string> out;
  for (const char* n : names) out.insert(UpperCase(n));
  return out;
}

using Param = std::tuple<Backend, SiteLayout>;

class SiteSchema : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    std::string why;
    Db = SiteDb::Create(std::get<0>(GetParam()), std::get<1>(GetParam()), &why);
    // The reason goes to HALVEX_NEED only when no failure was recorded on the way, so an error
    // already reported is not also put down to an unmet need.
    if (!Db && !HasFailure()) HALVEX_NEED(why);
    // A fatal failure in SetUp keeps gtest from running the case body, so the cases use Db without
    // checking it.
    ASSERT_TRUE(Db);
  }
  bool Full() const { return std::get<1>(GetParam()) == SiteLayout::Full; }

  std::unique_ptr<SiteDb> Db;
};

// Sets make the order irrelevant, but the match is exact: a missing column and an unexpected one
// both fail. Under the legacy layout this also proves the upgrade columns absent, since they are
// then left out of the expected set.
TEST_P(SiteSchema, HoldsEveryColumnOfTheServiceAndTheUpgradeColumnsOnlyInTheFullLayout) {
  for (const TableColumns& t : SiteTables()) {
    SCOPED_TRACE(t.Table);
    std::set<std::string> expected = Upper(t.Columns);
    if (Full() && std::string(t.Table) == "device") {
      for (const std::string& c : Upper(UpgradeDeviceColumns)) expected.insert(c);
    }
    // tickinv differs both ways: 8 base columns and 3 upgrade columns make 11 in the full layout,
    // while 8 and ISSUERNAME make 9 in the legacy one.
    if (std::string(t.Table) == "tickinv") {
      if (Full()) {
        for (const std::string& c : Upper(UpgradeTickinvColumns)) expected.insert(c);
      } else {
        expected.insert("ISSUERNAME");
      }
    }
    const std::vector<std::string> found = Db->Columns(t.Table);
    // The found names are not folded here, so Columns has to return them in upper case whatever
    // the backend.
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
  }
}

// Seeds one row of each kind of column and reads it back the way the
// statements of the service do.
TEST_P(SiteSchema, ReadsColumnsBackWithTheKindsTheStatementsExpect) {
  // The columns left out matter too: day_9, group_id, exp_iry and auto_reset are read further down
  // to see what an unset field yields.
  ASSERT_TRUE(Db->Seed(
      "INSERT INTO a_l_range (id, access_level_id, day_1, start_time, end_time) "
      "VALUES (1, 3, 1, '08:30:00', '17:00:00');"
      "INSERT INTO card (number, type_id, first_name, trans_dt, in_gate) "
      "VALUES (1234567, 1, 'Ann', '2026-12-17 09:05:03', -1);"
      "INSERT INTO holiday (holi_day, tab_num) VALUES ('2026-12-25', 2);"
      "INSERT INTO device (id, loop_id, addr_ess, name, open_pulse) VALUES (7, 1, 3, 'Entry 1', 2.5);"
      "INSERT INTO lot (id, lot_count, max_capacity) VALUES (1, 5, 100);"
      "INSERT INTO settings (reset_halvexsql) VALUES (0)"));

  TODBC& odbc = Db->Connection();
  odbc.SetBindColumns(true);
  struct KindCase {
    const char* Select;
    const char* Column;
    TColumnKind Kind;
  } const kinds[] = {
      {"SELECT * FROM a_l_range WHERE access_level_id = 3", "START_TIME", TColumnKind::ckTime},
      {"SELECT * FROM card WHERE number = 1234567.00", "TRANS_DT", TColumnKind::ckDateTime},
      {"SELECT * FROM holiday WHERE holi_day = '2026-12-25'", "HOLI_DAY", TColumnKind::ckDate},
      {"SELECT * FROM lot WHERE id = 1", "LOT_COUNT", TColumnKind::ckInteger},
      {"SELECT * FROM device WHERE loop_id = 1 and addr_ess = 3", "OPEN_PULSE", TColumnKind::ckFloat},
      {"SELECT * FROM card WHERE number = 1234567.00", "NUMBER", TColumnKind::ckFloat},
      {"SELECT * FROM card WHERE number = 1234567.00", "FIRST_NAME", TColumnKind::ckString},
  };
  // Each row gets a new statement, so no column data from the query before can answer for this
  // one. NUMBER is expected as a float although the seeded card number is whole.
  for (const KindCase& k : kinds) {
    SCOPED_TRACE(k.Column);
    TODBCStatement stmt(odbc);
    ASSERT_TRUE(stmt.ExecSQL(k.Select)) << k.Select;
    const int index = stmt.FieldIndex(k.Column);
    ASSERT_GE(index, 0);
    EXPECT_EQ(stmt.FieldKind(index), k.Kind);
  }

  // From here one statement object is executed again for each query, so the checks belong to the
  // ExecSQL just above them and cannot be moved past the next one.
  TODBCStatement stmt(odbc);
  ASSERT_TRUE(stmt.ExecSQL("SELECT * FROM a_l_range WHERE access_level_id = 3"));
  // Compared as whole milliseconds of the day: 08:30 is 30,600,000 ms, while as a fraction of a
  // day, 0.354166..., it has no exact double.
  EXPECT_EQ(TimeOfDayMs(stmt.GetDateTime("start_time")), TimeOfDayMs(EncodeTime(8, 30, 0, 0)));
  EXPECT_EQ(TimeOfDayMs(stmt.GetDateTime("END_TIME")), TimeOfDayMs(EncodeTime(17, 0, 0, 0)));
  EXPECT_TRUE(stmt.GetBoolean("day_1"));
  EXPECT_FALSE(stmt.GetBoolean("day_9"));  // DEFAULT 0

  ASSERT_TRUE(stmt.ExecSQL("SELECT * FROM card WHERE number = 1234567.00"));
  EXPECT_EQ(DateTimeToMs(stmt.GetDateTime("trans_dt")), DateTimeToMs(EncodeDateTime(2026, 12, 17, 9, 5, 3, 0)));
  EXPECT_EQ(stmt.GetFloat("number"), 1234567.0);
  EXPECT_EQ(stmt.GetInteger("in_gate"), -1);
  EXPECT_EQ(stmt.GetInteger("group_id"), 0);
  EXPECT_EQ(stmt.GetDateTime("exp_iry"), 0.0);  // NULL
  // Seeded as first_name and asked for as First_Name: field lookup has to ignore case.
  EXPECT_EQ(stmt.GetString("First_Name"), "Ann");

  ASSERT_TRUE(stmt.ExecSQL("SELECT * FROM holiday WHERE holi_day = '2026-12-25'"));
  EXPECT_EQ(stmt.GetDateTime("holi_day"), EncodeDate(2026, 12, 25));
  EXPECT_EQ(stmt.GetInteger("tab_num"), 2);

  ASSERT_TRUE(stmt.ExecSQL("SELECT * FROM device WHERE loop_id = 1 and addr_ess = 3"));
  EXPECT_EQ(stmt.GetFloat("open_pulse"), 2.5);
  EXPECT_EQ(stmt.GetString("name"), "Entry 1");

  // The texts of the service spell some columns in upper case.
  ASSERT_TRUE(stmt.ExecSQL("SELECT AUTO_RESET, AUTO_NOW_GRP, reset_halvexsql FROM settings"));
  EXPECT_FALSE(stmt.GetBoolean("auto_reset"));
  ASSERT_TRUE(stmt.ExecSQL("SELECT * FROM lot WHERE id = 1"));
  EXPECT_EQ(stmt.GetInteger("LOT_COUNT"), 5);
  EXPECT_EQ(stmt.GetInteger("max_capacity"), 100);
}

TEST_P(SiteSchema, TakesTheDatabaseClockAndTheBuilderRows) {
  ASSERT_TRUE(Db->Seed("INSERT INTO loop (id, name, enabled, port) VALUES (1, 'lane-pc', 1, 3)"));
  TODBC& odbc = Db->Connection();
  // The builder takes the driver kind of this very connection, since escaping and the function for
  // the current time depend on it.
  TSql sql(odbc.DriverKind());
  sql.AddNow("lastupdate");
  TODBCStatement stmt(odbc);
  ASSERT_TRUE(stmt.ExecSQL(sql.BuildUpdate("UPDATE loop", "WHERE id = 1")));
  ASSERT_TRUE(stmt.ExecSQL("SELECT * FROM loop WHERE id = 1"));
  const TDateTime heartbeat = stmt.GetDateTime("lastupdate");
  // The server's clock, in the controller's zone: the same day, give or take
  // a midnight during the test.
  EXPECT_LE(std::abs(heartbeat - SystemClock().Now()), 1.0);

  // A decision row as the access code writes it, with a name that holds a
  // quote and a backslash: stored byte for byte.
  const std::string name = "O'Brien \\ x";
  TSql row(odbc.DriverKind());
  row.AddFloat("card_no", 1234567);
  row.AddDateTime("dat_e", EncodeDateTime(2026, 12, 17, 9, 5, 3, 0));
  row.AddInteger("device_id", 7);
  row.AddInteger("error_code", 0);
  row.AddText("error_desc", "Accepted");
  row.AddFloat("cardno", 1234567);
  row.AddText("device_name", "Entry 1");
  row.AddText("first_name", name);
  // Empty quoted text is written as '' and not as null, and has to come back empty.
  row.AddText("last_name", "");
  row.AddBoolean("mem_flag", false);
  ASSERT_TRUE(stmt.ExecSQL(row.BuildInsert("INSERT INTO trans", "Values", "")));
  const SiteRow back = Db->Row("SELECT * FROM trans");
  EXPECT_EQ(back.at("first_name"), name);
  EXPECT_EQ(back.at("last_name"), "");
  // Compared as a number, because the text of a float may differ between databases, say 1234567
  // against 1234567.0. Text that is no number gives the default 0 and fails the check.
  EXPECT_EQ(StrToFloatDef(back.at("card_no"), 0), 1234567.0);
  EXPECT_EQ(back.at("mem_flag"), "0");
}

// Two backends times two layouts give four runs of each SiteSchema case.
INSTANTIATE_TEST_SUITE_P(Layouts, SiteSchema,
                         ::testing::Combine(::testing::Values(Backend::Sqlite, Backend::Postgres),
                                            ::testing::Values(SiteLayout::Full, SiteLayout::Legacy)),
                         [](const ::testing::TestParamInfo<Param>& row) {
                           // gtest needs these names to be unique within the suite; joining both
                           // parts keeps the four runs apart.
                           return BackendName(std::get<0>(row.param)) + LayoutName(std::get<1>(row.param));
                         });

// Three semicolons separate here and make four pieces; the empty one between ;; is dropped. The
// semicolons in 'Wait; please' and in the -- comment do not split. The doubled quote in O''Neil
// does not end the literal, so the -- after it starts no comment. The last statement needs no
// semicolon, and its outer blanks go.
TEST(SiteDbSeeds, SplitAtSemicolonsOutsideQuotesAndComments) {
  const std::vector<std::string> got = SiteDb::SplitStatements(
      "INSERT INTO messages (id, idle) VALUES (1, 'Wait; please');\n"
      "-- a comment; with a semicolon\n"
      "INSERT INTO card (number, first_name) VALUES (1, 'O''Neil -- not a comment');;\n"
      "  UPDATE settings SET soft_pb = 1  ");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "INSERT INTO messages (id, idle) VALUES (1, 'Wait; please')");
  EXPECT_EQ(got[1], "INSERT INTO card (number, first_name) VALUES (1, 'O''Neil -- not a comment')");
  EXPECT_EQ(got[2], "UPDATE settings SET soft_pb = 1");
}

}  // namespace
}  // namespace halvex::test
