/* now() and curdate() for SQLite in local time, the forms that the ODBC
 * escapes {fn now()} and {fn curdate()} become on this driver:
 * now() "YYYY-MM-DD HH:MM:SS", curdate() "YYYY-MM-DD". Both ask SQLite's own
 * date functions, so the time is the one of the running statement. */
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

static void local_time_text(sqlite3_context* ctx, const char* query) {
  sqlite3* db = sqlite3_context_db_handle(ctx);
  sqlite3_stmt* stmt = 0;
  if (sqlite3_prepare_v2(db, query, -1, &stmt, 0) != SQLITE_OK) {
    sqlite3_result_error(ctx, "local time not available", -1);
    return;
  }
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    sqlite3_result_text(ctx, (const char*)sqlite3_column_text(stmt, 0), -1, SQLITE_TRANSIENT);
  } else {
    sqlite3_result_error(ctx, "local time not available", -1);
  }
  sqlite3_finalize(stmt);
}

static void now_func(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  (void)argc;
  (void)argv;
  local_time_text(ctx, "SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')");
}

static void curdate_func(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  (void)argc;
  (void)argv;
  local_time_text(ctx, "SELECT date('now', 'localtime')");
}

static int register_functions(sqlite3* db) {
  int rc = sqlite3_create_function(db, "now", 0, SQLITE_UTF8, 0, now_func, 0, 0);
  if (rc == SQLITE_OK) rc = sqlite3_create_function(db, "curdate", 0, SQLITE_UTF8, 0, curdate_func, 0, 0);
  return rc;
}

int sqlite3_halvexsqliteext_init(sqlite3* db, char** errmsg, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  (void)errmsg;
  return register_functions(db);
}

int sqlite3_extension_init(sqlite3* db, char** errmsg, const sqlite3_api_routines* api) {
  return sqlite3_halvexsqliteext_init(db, errmsg, api);
}
