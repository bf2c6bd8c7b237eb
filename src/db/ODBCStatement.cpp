/*
 * Runs SQL texts on an ODBC statement handle and turns the rows into strings, numbers and
 * date-times by column name. ExecSQL wraps DoSQL, which executes the text through a worker thread,
 * describes the columns and, for a SELECT, fetches the first row; dbSkip then moves on and the
 * getters read the current row. Values come either from text buffers bound to the columns or from
 * SQLGetData, as FBindColumns was set at construction. FAllocated guards the handle: once it is
 * false, runs, steps and data reads end early. Return codes pass through Check, so the connection
 * sees the diagnostics of a failure.
 */
#include "db/ODBCStatement.h"
#include "db/OdbcApi.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>

#include "common/Convert.h"
#include "common/MessLog.h"
#include "platform/NumericLocale.h"
#include "platform/WorkerThread.h"

namespace halvex {

namespace {

constexpr SQLRETURN Pending = -99;  // no ODBC return code takes it
constexpr auto PollPeriod = std::chrono::milliseconds(20);

// The text ends at the first NUL, or at `size` when the buffer holds none, so a name that fills
// its buffer is not read past the end.
std::string CText(const char* buffer, std::size_t size) {
  return std::string(buffer, strnlen(buffer, size));
}

// The names ID, FIRST NAME and AGE give ID,"FIRST NAME",AGE.
void AppendColumnName(std::string& list, const std::string& name) {
  if (!list.empty()) list += ',';
  if (name.find(' ') != std::string::npos) {
    list += '"' + name + '"';
  } else {
    list += name;
  }
}

// ODBC takes integer attributes in the pointer argument itself; the result is a number in pointer
// form and must not be dereferenced.
SQLPOINTER IntAttr(SQLULEN value) { return reinterpret_cast<SQLPOINTER>(value); }

// `start` counts from 1. A part that is missing or not a number becomes `defaultValue`, which is
// how the parsers below handle short or empty texts.
int PartOf(std::string_view s, std::int64_t start, std::int64_t count, int defaultValue) {
  return StrToIntDef(Copy(s, start, count), defaultValue);
}

}  // namespace

// The kind decides more than the getter used: DescribeColumns leaves ckMemo unbound and widens the
// numeric kinds, and GetDateTime parses just the three date and time kinds. Two SQL types belong
// together here only if all of that suits both.
TColumnKind ColumnKindOf(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return TColumnKind::ckString;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
      return TColumnKind::ckInteger;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return TColumnKind::ckFloat;
    case SQL_BIT:
      return TColumnKind::ckBoolean;
    case SQL_TYPE_DATE:
      return TColumnKind::ckDate;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return TColumnKind::ckTime;
    case SQL_DATETIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return TColumnKind::ckDateTime;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
      return TColumnKind::ckMemo;
    default:
      return TColumnKind::ckUnknown;
  }
}

// Returns the zero-based index, one less than the ODBC column number. The name is stored in upper
// case because FieldIndex compares it with an upper-cased argument.
int TColInfoList::AddColumn(std::string_view name, TColumnKind kind, std::int32_t size) {
  auto info = std::make_unique<TColInfo>();
  info->Name = UpperCase(name.substr(0, 128));
  info->Kind = kind;
  info->Size = size;
  FItems.push_back(std::move(info));
  return Count() - 1;
}

// The clock and the library are held apart from FODBC because they are still used after Release
// has set FODBC to null: GetDateTime, for one, asks the clock first. Both bind mode and library
// stay as they were at this moment.
TODBCStatement::TODBCStatement(TODBC& odbc)
    : FODBC(&odbc),
      FClock(&odbc.DateClock()),
      FLib(odbc.Library()),
      FBindColumns(odbc.BindColumns()) {
  FAllocated = AllocCursor();
  // A statement without a handle is not registered; it still exists, and its runs return false.
  if (FAllocated) odbc.RegisterStatement(this);
}

TODBCStatement::~TODBCStatement() { Release(true); }

// May run twice, first from the connection closing and then from the destructor: the second pass
// finds FAllocated false and FODBC null and merely clears the buffers.
void TODBCStatement::Release(bool reportCancel) {
  if (FAllocated && FODBC != nullptr && FODBC->LeftBehind()) {
    // The driver may still hold the link for another statement.
    FHandle = SQL_NULL_HSTMT;
    FAllocated = false;
  }
  if (FAllocated) {
    // Cancel, close and free must come while FODBC is set, since Check needs the connection to
    // read the diagnostics.
    Check(Api().SQLCancel(FHandle), reportCancel ? TOdbcFailure::Report : TOdbcFailure::Quiet);
    CloseCursor();
    Check(Api().SQLFreeHandle(SQL_HANDLE_STMT, FHandle));
    FHandle = SQL_NULL_HSTMT;
    FAllocated = false;
  }
  // Bound values are emptied too, so that a getter called after the release does not return the
  // last row.
  ClearBuffers();
  if (FODBC != nullptr) FODBC->UnregisterStatement(this);
  FODBC = nullptr;
}

// Unlike Release it keeps FODBC, so ExecSQL can still log the text that was given up. With
// FAllocated false, the later Release neither cancels nor frees the handle.
void TODBCStatement::Abandon() {
  FHandle = SQL_NULL_HSTMT;
  FAllocated = false;
  ClearBuffers();
  if (FODBC != nullptr) {
    FODBC->UnregisterStatement(this);
    FODBC->LeaveBehind();
  }
}

bool TODBCStatement::AllocCursor() {
  // A link left to a stuck statement gets no new ones.
  if (!FLib || FODBC->Dbc() == SQL_NULL_HDBC || FODBC->LeftBehind()) return false;
  const OdbcLibrary& api = Api();
  SQLHANDLE handle = SQL_NULL_HANDLE;
  const SQLRETURN allocated = api.SQLAllocHandle(SQL_HANDLE_STMT, FODBC->Dbc(), &handle);
  // No statement handle exists yet if this fails, so the diagnostics are read from the connection
  // handle.
  if (!OdbcSucceeded(FODBC->Check(allocated, SQL_HANDLE_DBC, FODBC->Dbc(), TOdbcFailure::Quiet))) {
    return false;
  }
  FHandle = handle;

  // The first concurrency the driver takes; the ones it refuses are not listed.
  for (SQLULEN concurrency : {SQL_CONCUR_ROWVER, SQL_CONCUR_VALUES, SQL_CONCUR_LOCK}) {
    if (Check(api.SQLSetStmtAttr(FHandle, SQL_ATTR_CONCURRENCY, IntAttr(concurrency), 0),
              TOdbcFailure::Quiet) != SQL_ERROR) {
      break;
    }
  }
  Check(api.SQLSetStmtAttr(FHandle, SQL_ATTR_METADATA_ID, IntAttr(SQL_FALSE), SQL_IS_UINTEGER),
        TOdbcFailure::Quiet);
  // This is a request: a driver may put another cursor type in its place. The type is therefore
  // read back below before the abilities are worked out.
  Check(api.SQLSetStmtAttr(FHandle, SQL_ATTR_CURSOR_TYPE, IntAttr(SQL_CURSOR_DYNAMIC), 0));

  const TDriverKind kind = FODBC->DriverKind();
  SQLULEN cursorType = SQL_CURSOR_FORWARD_ONLY;
  // For these two drivers the substitute they settle on, keyset-driven for Oracle and static for
  // MySQL, is turned down in favour of a forward-only cursor.
  if (kind == TDriverKind::dkOracle || kind == TDriverKind::dkMySQL) {
    Check(api.SQLGetStmtAttr(FHandle, SQL_ATTR_CURSOR_TYPE, &cursorType, sizeof cursorType, nullptr));
    if ((kind == TDriverKind::dkOracle && cursorType == SQL_CURSOR_KEYSET_DRIVEN) ||
        (kind == TDriverKind::dkMySQL && cursorType == SQL_CURSOR_STATIC)) {
      Check(api.SQLSetStmtAttr(FHandle, SQL_ATTR_CURSOR_TYPE, IntAttr(SQL_CURSOR_FORWARD_ONLY), 0));
    }
  }
  // Set again so that a failed read leaves forward-only, not the type read above.
  cursorType = SQL_CURSOR_FORWARD_ONLY;
  Check(api.SQLGetStmtAttr(FHandle, SQL_ATTR_CURSOR_TYPE, &cursorType, sizeof cursorType, nullptr));
  SQLUSMALLINT item = SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1;
  if (cursorType == SQL_CURSOR_KEYSET_DRIVEN) item = SQL_KEYSET_CURSOR_ATTRIBUTES1;
  if (cursorType == SQL_CURSOR_DYNAMIC) item = SQL_DYNAMIC_CURSOR_ATTRIBUTES1;
  if (cursorType == SQL_CURSOR_STATIC) item = SQL_STATIC_CURSOR_ATTRIBUTES1;
  // Starts at zero so that a failed SQLGetInfo reports no abilities; FForwardOnly then comes out
  // true and dbSkip uses plain SQLFetch.
  SQLUINTEGER mask = 0;
  Check(api.SQLGetInfo(FODBC->Dbc(), item, &mask, sizeof mask, nullptr));
  FStatic = cursorType == SQL_CURSOR_STATIC;
  // GetData relies on this flag to read a column of the same row a second time.
  FCanRefresh = (mask & SQL_CA1_POS_REFRESH) != 0 && !FStatic;
  FCanAbsolute = (mask & SQL_CA1_ABSOLUTE) != 0;
  FCanRelative = (mask & SQL_CA1_RELATIVE) != 0;
  FForwardOnly = !FCanAbsolute && !FCanRelative;
  // Zero means no limit on the number of rows.
  Check(api.SQLSetStmtAttr(FHandle, SQL_ATTR_MAX_ROWS, IntAttr(0), 0));
  if (FODBC->StatementTimeout() > 0) {
    // A driver without a query time-out leaves the cancel of the wait.
    Check(api.SQLSetStmtAttr(FHandle, SQL_ATTR_QUERY_TIMEOUT,
                             IntAttr(static_cast<SQLULEN>(FODBC->StatementTimeout())), 0),
          TOdbcFailure::Quiet);
  }
  return true;
}

// Ends the open result and drops column and parameter bindings, but keeps the handle for another
// run. SQL_CLOSE is no error when no cursor is open, so this can be called in any state of an
// allocated handle.
void TODBCStatement::CloseCursor() {
  Check(Api().SQLFreeStmt(FHandle, SQL_CLOSE));
  Check(Api().SQLFreeStmt(FHandle, SQL_UNBIND));
  Check(Api().SQLFreeStmt(FHandle, SQL_RESET_PARAMS));
}

// Blocks the caller until the text ends or is given up. In the second case Abandon has already
// run, so the caller must look at FAllocated before it touches the handle again.
SQLRETURN TODBCStatement::ExecDirectThreaded(const std::string& sql) {
  // Shared with the job, so that a job that was given up still has it.
  auto result = std::make_shared<std::atomic<SQLRETURN>>(Pending);
  WorkerThread& worker = FODBC->StatementWorker();
  // Everything the job needs is captured by value, and `this` is not: a job that was given up may
  // go on after the statement object is gone. The library hold keeps the driver manager's entry
  // points loaded for it.
  worker.Start([result, lib = FLib, handle = FHandle, text = sql]() {
    CLocaleScope cLocale;
    SQLRETURN rc;
    try {
      rc = lib->SQLExecDirect(handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data())),
                              static_cast<SQLINTEGER>(text.size()));
    } catch (...) {
      // Without this a throw would leave the result at Pending.
      rc = SQL_ERROR;
    }
    result->store(rc);
  });

  // The wait looks at the connection's clock every PollPeriod; it returns
  // as soon as the text ends.
  Clock& clock = FODBC->DateClock();
  const int timeout = FODBC->StatementTimeout();
  // The driver's own query time-out gets this long to act first. With a time-out of 30 s the grace
  // is 5 s: cancel at 35 s, give up at 40 s. With 2 s the grace is 2 s: cancel at 4 s, give up at
  // 6 s.
  const std::int64_t graceMs = 1000 * std::int64_t{std::clamp(timeout, 1, 5)};
  const std::int64_t cancelAt = clock.TickMs() + 1000 * std::int64_t{timeout} + graceMs;
  const std::int64_t giveUpAt = cancelAt + graceMs;
  // The cancel runs on a thread of its own: on a link that is gone it can
  // block as long as the text itself.
  std::unique_ptr<WorkerThread> canceller;
  std::shared_ptr<std::atomic<SQLRETURN>> cancelled;  // the cancel's code, shared with it
  // `worker` refers to the connection's worker and is not touched once DropStatementWorker has
  // run, so each use of this lambda must return at once.
  auto giveUp = [&]() {
    if (TMessLog* log = FODBC->Log()) {
      log->Log("Statement time-out: statement given up, connection marked dead");
    }
    // The handle may still be in use: it is neither freed nor used again,
    // and the keeper opens a new link.
    if (canceller) canceller->GiveUp();
    FODBC->DropStatementWorker();
    Abandon();
    return static_cast<SQLRETURN>(SQL_ERROR);
  };
  while (!worker.WaitUntil(std::chrono::steady_clock::now() + PollPeriod)) {
    // Without a time-out the wait has no limit, and neither cancel nor give-up takes place.
    if (timeout <= 0) continue;
    const std::int64_t now = clock.TickMs();
    // `canceller` doubles as the mark that the cancel was sent, so it is sent once per run.
    if (!canceller && now >= cancelAt) {
      if (TMessLog* log = FODBC->Log()) log->Log("Statement time-out: cancelling the statement");
      canceller = std::make_unique<WorkerThread>();
      cancelled = std::make_shared<std::atomic<SQLRETURN>>(SQL_SUCCESS);
      canceller->Start([cancelled, lib = FLib, handle = FHandle]() {
        cancelled->store(lib->SQLCancel(handle));
      });
    } else if (canceller && now >= giveUpAt) {
      return giveUp();
    }
  }
  // The handle is used again only when the cancel has ended too.
  while (canceller && !canceller->WaitUntil(std::chrono::steady_clock::now() + PollPeriod)) {
    if (clock.TickMs() >= giveUpAt) return giveUp();
  }
  // The time-out lines above tell of the cancel; its failure is not listed.
  if (canceller) Check(cancelled->load(), TOdbcFailure::Quiet);
  // The worker has ended, so the code is stored. A text that finished before the cancel took
  // effect keeps its own result.
  return result->load();
}

// The return value is the success rule, not the return code: a SELECT without a first row returns
// false with FEOF set, while a failed text returns false with FEOF clear. ExecSQL uses that
// difference to decide what to log.
bool TODBCStatement::DoSQL(const std::string& sql) {
  CLocaleScope cLocale;
  if (!FAllocated) {
    FEOF = false;
    return false;
  }
  // The old bindings point into FBuffers and FColumns, which DescribeColumns replaces. They must
  // be gone before that, or a later fetch would write to freed memory.
  Check(Api().SQLFreeStmt(FHandle, SQL_UNBIND), TOdbcFailure::Quiet);
  Check(Api().SQLFreeStmt(FHandle, SQL_CLOSE));
  FODBC->TraceSql(sql);
  const SQLRETURN rc = ExecDirectThreaded(sql);
  FEOF = false;
  if (!FAllocated) return false;  // given up
  // Only ExecSQL lists a failed text's diagnostics.
  Check(rc, TOdbcFailure::Quiet);
  // The first six characters are taken before trimming, so the verb must start the text. A query
  // that starts with another word, such as WITH, returns true with no row fetched, and the caller
  // has to call dbSkip first.
  const std::string verb = Trim(UpperCase(sql.substr(0, 6)));
  if (OdbcSucceeded(rc)) {
    DescribeColumns();
    if (verb != "SELECT") return true;
    if (ThirdWord(sql) == "INTO") return true;
    // After a successful SELECT the first row is already current. Callers read it and then call
    // dbSkip for the second; a dbSkip before the first read would lose a row.
    if (dbSkip(0, 1)) return true;
    FEOF = true;
    return false;
  }
  // Values of an earlier result must not pass for this one's.
  ClearBuffers();
  // An UPDATE that matches no row ends here and returns true with FEOF set. Other verbs return
  // false, but FEOF keeps ExecSQL from logging them as failures.
  if (rc == SQL_NO_DATA) {
    FEOF = true;
    return verb == "INSERT" || verb == "DELETE" || verb == "UPDATE";
  }
  return false;
}

// DoSQL runs its text quietly; this adds the report afterwards. It depends on the handle still
// holding the diagnostics, so no other ODBC call on the handle may come between the failed
// execution and the Check here.
bool TODBCStatement::ExecSQL(const std::string& sql) {
  const bool ok = DoSQL(sql);
  if (!ok && !FEOF && FODBC != nullptr) {
    if (TMessLog* log = FODBC->Log()) {
      const bool saved = FODBC->ReportErrors();
      // With a log present the failure is listed even if reporting is switched off; the switch is
      // put back right after.
      FODBC->SetReportErrors(true);
      log->Add(sql);
      // No call is made here: the fixed SQL_ERROR makes Check read and list the records the failed
      // execution left.
      Check(SQL_ERROR);
      FODBC->SetReportErrors(saved);
    } else {
      Check(SQL_ERROR);
    }
  }
  return ok;
}

// Counts blanks, not words: "SELECT * INTO T FROM U" gives "INTO", "SELECT 1" gives "1", and a
// text without a blank gives an empty string.
std::string TODBCStatement::ThirdWord(std::string_view sql) {
  std::size_t first = sql.find(' ');
  std::string_view rest;
  if (first != std::string_view::npos) {
    const std::size_t second = sql.find(' ', first + 1);
    rest = sql.substr((second != std::string_view::npos ? second : first) + 1);
  }
  std::string word = Trim(UpperCase(rest));
  const std::size_t blank = word.find(' ');
  if (blank != std::string::npos) word.resize(blank);
  return word;
}

// Runs after each successful execution. A text without a result has zero columns, so the list is
// emptied and names of an earlier result are no longer found. In bound mode it also gives every
// column its buffer, at the same index as in FColumns.
void TODBCStatement::DescribeColumns() {
  const OdbcLibrary& api = Api();
  FColumns.Clear();
  SQLSMALLINT count = 0;
  Check(api.SQLNumResultCols(FHandle, &count), TOdbcFailure::Quiet);
  if (count < 0) count = 0;
  if (FBindColumns) {
    FBuffers.assign(static_cast<std::size_t>(count), TodBytes());
    FBufferCount = count;
  }
  for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
    std::array<char, 254> name{};
    SQLSMALLINT nameLen = 0;
    Check(api.SQLColAttribute(FHandle, i, SQL_DESC_NAME, name.data(), 254, &nameLen, nullptr));
    SQLLEN size = 0;
    Check(api.SQLColAttribute(FHandle, i, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &size));
    SQLLEN typeCode = 0;
    // If the type cannot be read, the column counts as SQL_CHAR and is treated as a string.
    SQLSMALLINT type = SQL_CHAR;
    if (OdbcSucceeded(Check(api.SQLColAttribute(FHandle, i, SQL_DESC_CONCISE_TYPE, nullptr, 0,
                                                nullptr, &typeCode),
                            TOdbcFailure::Quiet))) {
      type = static_cast<SQLSMALLINT>(typeCode);
    }
    // SQL Server gives display size 0 for a varchar(max) column. The replacement size gives it a
    // bound buffer of 8002 bytes in place of the 10-character minimum.
    if (FODBC->DriverKind() == TDriverKind::dkSQLServer && size == 0 && type == SQL_VARCHAR) {
      size = 8000;
    }
    const TColumnKind kind = ColumnKindOf(type);
    if (kind == TColumnKind::ckUnknown && type != SQL_UNKNOWN_TYPE) size = 0;
    const auto size32 = static_cast<std::int32_t>(
        std::clamp<SQLLEN>(size, std::numeric_limits<std::int32_t>::min(),
                           std::numeric_limits<std::int32_t>::max()));
    const int index = FColumns.AddColumn(CText(name.data(), 254), kind, size32);
    if (!FBindColumns) continue;
    TodBytes& buffer = FBuffers[static_cast<std::size_t>(index)];
    if (kind == TColumnKind::ckMemo || size32 > MaxBoundSize) {
      buffer.assign(1, '\0');  // read by data reads, never bound
      continue;
    }
    // An integer with display size 11 gets l = 31: a buffer of 33 bytes, of which the driver is
    // told 32, so 31 characters and the NUL fit and one zero byte stays beyond its reach.
    SQLLEN l = size32 < 1 ? 10 : size32;
    if (kind == TColumnKind::ckInteger || kind == TColumnKind::ckFloat) l += 20;
    buffer.assign(static_cast<std::size_t>(l + 2), '\0');
    TColInfo& info = FColumns[index];
    info.Indicator = l + 1;
    // The driver keeps both addresses and writes to them at each fetch. Neither the buffer nor the
    // TColInfo may move or be resized until the column is unbound.
    Check(api.SQLBindCol(FHandle, i, SQL_C_CHAR, buffer.data(), l + 1, &info.Indicator));
  }
}

// Empties the texts without changing the buffer sizes, since the driver may still hold their
// addresses and IsBound goes by the size.
void TODBCStatement::ClearBuffers() {
  for (TodBytes& buffer : FBuffers) {
    if (!buffer.empty()) buffer[0] = '\0';
  }
}

// True means that a new row is current. On a forward-only cursor `mode` and `n` are ignored and
// every call fetches the next row.
bool TODBCStatement::dbSkip(std::uint8_t mode, std::int32_t n) {
  CLocaleScope cLocale;
  if (!FAllocated) return false;
  // Done before the step, so a step that fails or is refused leaves empty values and not those of
  // the previous row.
  if (FBindColumns) ClearBuffers();
  const OdbcLibrary& api = Api();
  SQLRETURN rc;
  if (FForwardOnly) {
    rc = api.SQLFetch(FHandle);
  } else {
    switch (mode) {
      case 0:
        rc = api.SQLFetch(FHandle);
        break;
      case 1:
        if (!FCanAbsolute) return false;
        rc = api.SQLFetchScroll(FHandle, SQL_FETCH_FIRST, 0);
        break;
      case 2:
        if (!FCanAbsolute) return false;
        rc = api.SQLFetchScroll(FHandle, SQL_FETCH_LAST, 0);
        break;
      case 3:
        if (!FCanRelative) return false;
        rc = api.SQLFetchScroll(FHandle, SQL_FETCH_PRIOR, 0);
        break;
      case 4:
        if (!FCanAbsolute) return false;
        rc = api.SQLFetchScroll(FHandle, SQL_FETCH_ABSOLUTE, n);
        break;
      case 5:
        if (!FCanRelative) return false;
        rc = api.SQLFetchScroll(FHandle, SQL_FETCH_RELATIVE, n);
        break;
      default:
        return false;
    }
  }
  // The end of the rows or a failed step is the caller's to see.
  return OdbcSucceeded(Check(rc, TOdbcFailure::Quiet));
}

// Case does not matter. Where a result has two columns of the same name, the first one wins; -1
// means not found.
int TODBCStatement::FieldIndex(std::string_view name) const {
  const std::string upper = UpperCase(name);
  for (int i = 0; i < FColumns.Count(); ++i) {
    if (FColumns[i].Name == upper) return i;
  }
  return -1;
}

TColumnKind TODBCStatement::FieldKind(int index) const {
  if (index < 0 || index >= FColumns.Count()) return TColumnKind::ckUnknown;
  return FColumns[index].Kind;
}

std::int32_t TODBCStatement::FieldSize(int index) const {
  if (index < 0 || index >= FColumns.Count()) return -1;
  return FColumns[index].Size;
}

bool TODBCStatement::IsBound(int index) const {
  // A size of 1 marks a column that DescribeColumns left unbound. Bound buffers have at least 3
  // bytes (l = 1, plus 2), so the two cannot be confused.
  return FBindColumns && index >= 0 && index < FBufferCount &&
         FBuffers[static_cast<std::size_t>(index)].size() > 1;
}

// Returns the length the driver reports, which can be negative, as SQL_NULL_DATA is for a NULL, or
// larger than the buffer when the text was cut. Callers must clamp it before using it as a size.
SQLLEN TODBCStatement::GetData(int index, SQLSMALLINT cType, SQLPOINTER buffer, SQLLEN bufLen) {
  if (!FAllocated) return 0;
  const OdbcLibrary& api = Api();
  SQLLEN indicator = 0;
  const auto column = static_cast<SQLUSMALLINT>(index + 1);
  // A read that fails gives the empty value; nothing is listed.
  SQLRETURN rc = Check(api.SQLGetData(FHandle, column, cType, buffer, bufLen, &indicator),
                       TOdbcFailure::Quiet);
  if (rc == SQL_NO_DATA && FCanRefresh) {
    // Read before on this row: refresh the row and read it again.
    if (Check(api.SQLSetPos(FHandle, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), TOdbcFailure::Quiet) !=
        SQL_ERROR) {
      Check(api.SQLGetData(FHandle, column, cType, buffer, bufLen, &indicator), TOdbcFailure::Quiet);
    }
  }
  return indicator;
}

SQLLEN TODBCStatement::FieldDataLength(int index, TColumnKind kind) {
  if (kind == TColumnKind::ckMemo || FieldSize(index) > MaxBoundSize) {
    // Reading with a buffer length of 0 fetches no text but has the driver report the full length,
    // so the real read can follow with a buffer of the right size.
    char probe[1] = {0};
    return GetData(index, SQL_C_CHAR, probe, 0);
  }
  return FieldSize(index);
}

void TODBCStatement::GetStringAt(int index, std::string& s) {
  s.clear();
  if (IsBound(index)) {
    s = BufferToString(FBuffers[static_cast<std::size_t>(index)]);
    return;
  }
  const SQLLEN len = FieldDataLength(index, FieldKind(index));
  // Covers a NULL, an empty text and a length the driver cannot tell; each gives the empty string.
  if (len <= 0) return;
  std::vector<char> buffer(static_cast<std::size_t>(len) + 2, '\0');
  const SQLLEN got = GetData(index, SQL_C_CHAR, buffer.data(), len + 1);
  // With len = 10, a NULL (-1) gives 0 characters and a reported length of 25 gives 10, so the
  // view stays inside the buffer.
  const SQLLEN n = std::clamp<SQLLEN>(got, 0, len);
  s = Trim(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
}

void TODBCStatement::GetString(std::string_view name, std::string& s) {
  CLocaleScope cLocale;
  s.clear();
  const int index = FieldIndex(name);
  if (index < 0) return;
  GetStringAt(index, s);
}

std::string TODBCStatement::GetString(std::string_view name) {
  std::string s;
  GetString(name, s);
  return s;
}

std::int32_t TODBCStatement::GetInteger(std::string_view name) {
  CLocaleScope cLocale;
  const int index = FieldIndex(name);
  if (index < 0) return 0;
  // Bound columns hold text, so the number is parsed, with 0 for text that is no number. Unbound
  // ones are converted by the driver, and `value` keeps its 0 on NULL or failure.
  if (FBindColumns) {
    if (index >= FBufferCount) return 0;
    return StrToIntDef(BufferToString(FBuffers[static_cast<std::size_t>(index)]), 0);
  }
  SQLINTEGER value = 0;
  GetData(index, SQL_C_LONG, &value, sizeof value);
  return value;
}

double TODBCStatement::GetFloat(std::string_view name) {
  CLocaleScope cLocale;
  const int index = FieldIndex(name);
  if (index < 0) return 0;
  if (FBindColumns) {
    if (index >= FBufferCount) return 0;
    return StrToFloatDef(BufferToString(FBuffers[static_cast<std::size_t>(index)]), 0);
  }
  double value = 0;
  GetData(index, SQL_C_DOUBLE, &value, sizeof value);
  return value;
}

// Works on the number, so "1" is true, while a text such as "true" does not parse and gives false.
bool TODBCStatement::GetBoolean(std::string_view name) { return GetInteger(name) != 0; }

TDateTime TODBCStatement::GetDateTime(std::string_view name) {
  CLocaleScope cLocale;
  // The answer for an unknown name or a column that is not a date or time. A NULL in a date column
  // takes the other path: its empty text parses to the zero date.
  const TDateTime today = DateOf(FClock->Now());
  const int index = FieldIndex(name);
  if (index < 0) return today;
  const TColumnKind kind = FieldKind(index);
  if (kind != TColumnKind::ckDate && kind != TColumnKind::ckTime &&
      kind != TColumnKind::ckDateTime) {
    return today;
  }
  std::string s;
  GetStringAt(index, s);
  if (kind == TColumnKind::ckDate) return ParseDate(s);
  if (kind == TColumnKind::ckTime) return ParseTime(s);
  return ParseDateTime(s);
}

TDateTime TODBCStatement::ParseDate(std::string_view s) {
  TDateTime date = 0;
  // Reads "2024-03-05" by position: year at 1, month at 6, day at 9; the separators are not looked
  // at. The defaults spell 1899-12-30, day zero of TDateTime, so an empty text gives 0. An
  // impossible date such as 2024-02-30 gives 0 too.
  if (!TryEncodeDate(PartOf(s, 1, 4, 1899), PartOf(s, 6, 2, 12), PartOf(s, 9, 2, 30), date)) {
    return 0;
  }
  return date;
}

namespace {

// `offset` is the number of characters before the hour: 0 for "14:07:09", 11 for "2024-03-05
// 14:07:09", where the hour starts at 12. Missing parts count as 0 and anything after the seconds
// is dropped. `time` is left alone when a part is out of range.
bool TimeParts(std::string_view s, std::int64_t offset, TDateTime& time) {
  const int hour = PartOf(s, 1 + offset, 2, 0);
  const int minute = PartOf(s, 4 + offset, 2, 0);
  const int second = PartOf(s, 7 + offset, 2, 0);
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60) {
    return false;
  }
  time = EncodeTime(hour, minute, second, 0);
  return true;
}

}  // namespace

TDateTime TODBCStatement::ParseTime(std::string_view s) {
  TDateTime time = 0;
  return TimeParts(s, 0, time) ? time : 0;
}

TDateTime TODBCStatement::ParseDateTime(std::string_view s) {
  TDateTime date = 0;
  if (!TryEncodeDate(PartOf(s, 1, 4, 1899), PartOf(s, 6, 2, 12), PartOf(s, 9, 2, 30), date)) {
    return 0;
  }
  TDateTime time = 0;
  // A bad time voids the date as well: "2024-03-05 25:00:00" gives 0. A text with the date alone
  // gives that date at 00:00.
  if (!TimeParts(s, 11, time)) return 0;
  return date + time;
}

// Uses the statement's own handle, so an open result is closed first and its remaining rows are
// lost. Finish reading before calling this.
void TODBCStatement::GetColumnList(const std::string& table, std::string& list) {
  CLocaleScope cLocale;
  list.clear();
  if (!FAllocated) return;
  const OdbcLibrary& api = Api();
  CloseCursor();
  const std::string name =
      FODBC->DriverKind() == TDriverKind::dkFirebird ? UpperCase(table) : table;
  const SQLRETURN rc = Check(api.SQLColumns(FHandle, nullptr, 0, nullptr, 0,
                                            reinterpret_cast<SQLCHAR*>(const_cast<char*>(name.c_str())),
                                            static_cast<SQLSMALLINT>(name.size()), nullptr, 0));
  if (!OdbcSucceeded(rc)) return;
  std::array<char, 126> buffer{};
  SQLLEN indicator = 0;
  // Column 4 of the SQLColumns result is the column name.
  Check(api.SQLBindCol(FHandle, 4, SQL_C_CHAR, buffer.data(), 126, &indicator));
  while (Check(api.SQLFetch(FHandle), TOdbcFailure::Quiet) == SQL_SUCCESS) {
    AppendColumnName(list, UpperCase(CText(buffer.data(), 126)));
    buffer[0] = '\0';
  }
  // `buffer` and `indicator` are locals. Their binding must end before the return, or the next
  // fetch on this handle would write to a dead stack frame.
  Check(api.SQLFreeStmt(FHandle, SQL_UNBIND), TOdbcFailure::Quiet);
}

// Diagnostics belong to the latest call on a handle, so a code has to be checked before FHandle is
// used again. After Release there is no connection to ask, and the code passes through unread.
SQLRETURN TODBCStatement::Check(SQLRETURN rc, TOdbcFailure onFailure) {
  if (FODBC == nullptr) return rc;
  return FODBC->Check(rc, SQL_HANDLE_STMT, FHandle, onFailure);
}

}  // namespace halvex
