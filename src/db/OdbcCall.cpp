#include "db/OdbcCall.h"

#include <array>
#include <cstring>
#include <iostream>

#include "common/MessLog.h"

namespace halvex {

namespace {

// Upper bound of diagnostic records read for one failure.
constexpr int MaxDiagRecords = 64;

std::string CText(const SQLCHAR* buffer, std::size_t size) {
  const char* p = reinterpret_cast<const char*>(buffer);
  return std::string(p, strnlen(p, size));
}

}  // namespace

SQLRETURN CheckOdbc(TODBC& odbc, SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle,
                    TOdbcFailure onFailure) {
  if (OdbcSucceeded(rc) || rc == SQL_NO_DATA) return rc;
  const bool report = onFailure == TOdbcFailure::Report && odbc.ReportErrors();
  // Once dead, the records can tell nothing more unless they are listed.
  if (!report && odbc.Dead()) return rc;
  std::string text;
  for (int n = 1; n <= MaxDiagRecords && GetDiagText(odbc, handleType, handle, n, text); ++n) {
    if (!report) continue;
    if (TMessLog* log = odbc.Log()) {
      log->Log(text);
    } else {
      std::cerr << (handleType == SQL_HANDLE_STMT ? "Stmt Error: " : "ODBC Error: ") << text << '\n';
    }
  }
  return rc;
}

SQLRETURN ReadDiagRecord(TODBC& odbc, SQLSMALLINT handleType, SQLHANDLE handle, int recNo,
                         std::string& message, std::string& state) {
  message.clear();
  state.clear();
  // A link left to a stuck statement is never asked again.
  if (handle == SQL_NULL_HANDLE || !odbc.Library() ||
      (handleType == SQL_HANDLE_DBC && odbc.LeftBehind())) {
    return SQL_INVALID_HANDLE;
  }
  const OdbcLibrary& api = *odbc.Library();
  std::array<SQLCHAR, 6> st{};
  std::array<SQLCHAR, 512> text{};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  const auto rec = static_cast<SQLSMALLINT>(recNo);
  // The reads of the records are the one place their own codes decide alone.
  SQLRETURN rc = api.SQLGetDiagRec(handleType, handle, rec, st.data(), &native, text.data(), 512, &len);
  if (!OdbcSucceeded(rc)) return rc;
  state = CText(st.data(), 5);
  if (state == "HY000") {
    rc = api.SQLGetDiagField(handleType, handle, rec, SQL_DIAG_MESSAGE_TEXT, text.data(), 512, &len);
  }
  if (OdbcSucceeded(rc)) message = CText(text.data(), 511);
  odbc.CheckDeadState(state, message);
  return rc;
}

bool GetDiagText(TODBC& odbc, SQLSMALLINT handleType, SQLHANDLE handle, int recNo,
                 std::string& text) {
  text.clear();
  std::string message;
  std::string state;
  if (!OdbcSucceeded(ReadDiagRecord(odbc, handleType, handle, recNo, message, state))) return false;
  if (state == "IM001") return false;
  text = message + ". State:  " + state;
  return true;
}

}  // namespace halvex
