#pragma once
// A write that the site database itself refuses on a live link: a trigger
// that raises for one kind of statement on one table, as a revoked right or
// a read-only file would.
//
//   RefuseWrites(db, "INSERT", "trans");   // each INSERT INTO trans fails
//   ...
//   AllowWrites(db, "INSERT", "trans");
#include <gtest/gtest.h>

#include <string>

#include "db/ODBCStatement.h"
#include "support/SiteDb.h"

namespace halvex::test {

inline std::string RefusalTriggerName(const std::string& op, const std::string& table) {
  return "refuse_" + op + "_" + table;
}

inline void RefuseWrites(SiteDb& db, const std::string& op, const std::string& table) {
  const std::string name = RefusalTriggerName(op, table);
  TODBCStatement stmt(db.Connection());
  if (db.Kind() == Backend::Postgres) {
    ASSERT_TRUE(stmt.ExecSQL("CREATE OR REPLACE FUNCTION halvex_refuse() RETURNS trigger LANGUAGE plpgsql AS "
                             "'BEGIN RAISE EXCEPTION ''write refused''; END'"));
    ASSERT_TRUE(stmt.ExecSQL("CREATE TRIGGER " + name + " BEFORE " + op + " ON " + table +
                             " FOR EACH ROW EXECUTE FUNCTION halvex_refuse()"));
  } else {
    ASSERT_TRUE(stmt.ExecSQL("CREATE TRIGGER " + name + " BEFORE " + op + " ON " + table +
                             " BEGIN SELECT RAISE(ABORT, 'write refused'); END"));
  }
}

inline void AllowWrites(SiteDb& db, const std::string& op, const std::string& table) {
  TODBCStatement stmt(db.Connection());
  const std::string name = RefusalTriggerName(op, table);
  ASSERT_TRUE(stmt.ExecSQL(db.Kind() == Backend::Postgres ? "DROP TRIGGER " + name + " ON " + table
                                                          : "DROP TRIGGER " + name));
}

}  // namespace halvex::test
