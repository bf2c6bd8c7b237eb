/*
 * Declares a table of typed function pointers through which the program calls ODBC without linking
 * to it. Load is the only way to get an object, and it returns a shared pointer: whoever calls
 * through the table keeps a copy for as long as calls may follow. The members bear the names of
 * the functions in the ODBC headers, so calls go through the object, as in lib->SQLFetch(stmt);
 * the bare name would mean the linked function instead.
 */
#pragma once
// Run-time binding of unixODBC's driver manager (libodbc.so.2). Each Load()
// takes its own hold on the library and resolves the entry points into this
// object; the hold is given back when the last owner lets go. Only the ANSI
// entry points are bound; the types come from unixodbc-dev's headers.
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>

namespace halvex {

class OdbcLibrary {
 public:
  // The driver manager's file name on this platform.
  static constexpr const char* DefaultName = "libodbc.so.2";

  // Null when the library cannot be opened or one entry point is missing.
  static std::shared_ptr<const OdbcLibrary> Load(const std::string& fileName = DefaultName);

  // Public because shared_ptr deletes the object through it.
  ~OdbcLibrary();
  // A copy would hold the same module pointer and close it a second time.
  OdbcLibrary(const OdbcLibrary&) = delete;
  OdbcLibrary& operator=(const OdbcLibrary&) = delete;

  // Entry points, in the order they are resolved.
  SQLRETURN (*SQLAllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
  SQLRETURN (*SQLGetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = nullptr;
  // The ODBC version has to be set on an environment before connections are allocated from it.
  SQLRETURN (*SQLSetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
  SQLRETURN (*SQLDrivers)(SQLHENV, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLCHAR*,
                          SQLSMALLINT, SQLSMALLINT*) = nullptr;
  SQLRETURN (*SQLDataSources)(SQLHENV, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLCHAR*,
                              SQLSMALLINT, SQLSMALLINT*) = nullptr;
  SQLRETURN (*SQLGetConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = nullptr;
  SQLRETURN (*SQLSetConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
  SQLRETURN (*SQLConnect)(SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                          SQLSMALLINT) = nullptr;
  // The output string is the completed connection string, which can contain the password given in
  // the input.
  SQLRETURN (*SQLDriverConnect)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                SQLSMALLINT*, SQLUSMALLINT) = nullptr;
  SQLRETURN (*SQLBrowseConnect)(SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                SQLSMALLINT*) = nullptr;
  SQLRETURN (*SQLGetInfo)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*) = nullptr;
  SQLRETURN (*SQLGetStmtAttr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = nullptr;
  SQLRETURN (*SQLSetStmtAttr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
  SQLRETURN (*SQLTables)(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                         SQLSMALLINT, SQLCHAR*, SQLSMALLINT) = nullptr;
  SQLRETURN (*SQLStatistics)(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                             SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT) = nullptr;
  SQLRETURN (*SQLPrimaryKeys)(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                              SQLSMALLINT) = nullptr;
  SQLRETURN (*SQLForeignKeys)(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                              SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                              SQLSMALLINT) = nullptr;
  // Text lengths are in bytes, as SQLCHAR is a single byte; SQL_NTS stands for a null-terminated
  // text.
  SQLRETURN (*SQLExecDirect)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = nullptr;
  SQLRETURN (*SQLPrepare)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = nullptr;
  SQLRETURN (*SQLExecute)(SQLHSTMT) = nullptr;
  // Takes an environment or a connection handle, not a statement; the first argument tells which.
  SQLRETURN (*SQLEndTran)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT) = nullptr;
  SQLRETURN (*SQLNumResultCols)(SQLHSTMT, SQLSMALLINT*) = nullptr;
  SQLRETURN (*SQLRowCount)(SQLHSTMT, SQLLEN*) = nullptr;
  // The end of the rows comes as SQL_NO_DATA, which is neither success nor an error.
  SQLRETURN (*SQLFetch)(SQLHSTMT) = nullptr;
  SQLRETURN (*SQLFetchScroll)(SQLHSTMT, SQLSMALLINT, SQLLEN) = nullptr;
  // Long values can be fetched in pieces by repeated calls for the same column. The last argument
  // receives the length or SQL_NULL_DATA, so a nullable column needs it.
  SQLRETURN (*SQLGetData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
  SQLRETURN (*SQLDescribeCol)(SQLHSTMT, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                              SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*) = nullptr;
  SQLRETURN (*SQLColAttribute)(SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT,
                               SQLSMALLINT*, SQLLEN*) = nullptr;
  SQLRETURN (*SQLColumns)(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                          SQLSMALLINT, SQLCHAR*, SQLSMALLINT) = nullptr;
  SQLRETURN (*SQLSpecialColumns)(SQLHSTMT, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                 SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLUSMALLINT,
                                 SQLUSMALLINT) = nullptr;
  // The driver keeps the two addresses and writes to them at each fetch; both buffers must live
  // until the column is unbound or the statement freed.
  SQLRETURN (*SQLBindCol)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
  // The value is read when the statement is executed, not here, so the buffer must still be valid
  // and filled at that time.
  SQLRETURN (*SQLBindParameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT,
                                SQLULEN, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
  SQLRETURN (*SQLSetPos)(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) = nullptr;
  SQLRETURN (*SQLPutData)(SQLHSTMT, SQLPOINTER, SQLLEN) = nullptr;
  // Reports an error when no cursor is open; SQLFreeStmt with SQL_CLOSE does not.
  SQLRETURN (*SQLCloseCursor)(SQLHSTMT) = nullptr;
  // Has to come before SQLFreeHandle on a connected connection handle.
  SQLRETURN (*SQLDisconnect)(SQLHDBC) = nullptr;
  SQLRETURN (*SQLFreeHandle)(SQLSMALLINT, SQLHANDLE) = nullptr;
  SQLRETURN (*SQLFreeStmt)(SQLHSTMT, SQLUSMALLINT) = nullptr;
  SQLRETURN (*SQLGetDiagField)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER,
                               SQLSMALLINT, SQLSMALLINT*) = nullptr;
  // Records count from 1. The next call on the same handle discards them, so they are read right
  // after the failure.
  SQLRETURN (*SQLGetDiagRec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                             SQLSMALLINT, SQLSMALLINT*) = nullptr;
  // May be called from another thread while a function is running on the statement.
  SQLRETURN (*SQLCancel)(SQLHSTMT) = nullptr;

  // Equals the number of pointers above and of Resolve calls in Load. A new entry point needs all
  // three changed: one that is declared but not resolved would stay null without making Load fail.
  static constexpr int EntryPointCount = 41;

 private:
  // Private, so that no table with null pointers can be made outside Load.
  OdbcLibrary() = default;
  void* FModule = nullptr;  // owned: one dlopen hold
};

}  // namespace halvex
