#pragma once
// Inside the database layer only (and its tests): the ODBC headers and the
// driver manager's entry points. The public headers of src/db keep the
// handles opaque, so that nothing above this layer sees the ODBC headers;
// ODBC.cpp holds the opaque types to these.
#include <sql.h>
#include <sqlext.h>

#include "platform/OdbcLibrary.h"

namespace halvex {

// SQL_SUCCESS or SQL_SUCCESS_WITH_INFO.
inline bool OdbcSucceeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

}  // namespace halvex
