#pragma once
// Inside the database layer only (and its tests): the ODBC types, and the one
// check that the return code of every driver-manager call goes through. The
// public headers of src/db keep the handles opaque, so that nothing above
// this layer sees the ODBC headers.
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <type_traits>

#include "db/ODBC.h"
#include "db/ODBCStatement.h"
#include "platform/OdbcLibrary.h"

namespace halvex {

static_assert(std::is_same_v<OdbcHandle, SQLHANDLE> && std::is_same_v<OdbcHandle, SQLHENV> &&
              std::is_same_v<OdbcHandle, SQLHDBC> && std::is_same_v<OdbcHandle, SQLHSTMT>);
static_assert(std::is_same_v<OdbcReturn, SQLRETURN>);
static_assert(std::is_same_v<OdbcLength, SQLLEN>);

// SQL_SUCCESS or SQL_SUCCESS_WITH_INFO.
inline bool OdbcSucceeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Every call's return code goes through here. A failure (SQL_NO_DATA is an
// answer, not a failure) has the diagnostic records of `handle` read, each
// through the dead-link check whether or not anything is listed. Returns rc.
SQLRETURN CheckOdbc(TODBC& odbc, SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle,
                    TOdbcFailure onFailure = TOdbcFailure::Report);

// One diagnostic record of a handle of this connection; every record read
// goes through the dead-link check. Returns the code of the last read.
SQLRETURN ReadDiagRecord(TODBC& odbc, SQLSMALLINT handleType, SQLHANDLE handle, int recNo,
                         std::string& message, std::string& state);
// "message. State:  state"; false at the end of the records and at IM001.
bool GetDiagText(TODBC& odbc, SQLSMALLINT handleType, SQLHANDLE handle, int recNo,
                 std::string& text);

// The kind of an ODBC concise SQL type code.
TColumnKind ColumnKindOf(SQLSMALLINT sqlType);

}  // namespace halvex
