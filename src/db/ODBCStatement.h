#pragma once
// TODBCStatement: one statement on a TODBC. Runs one SQL text at a time (the
// execution on a short-lived worker thread while the caller waits and runs
// nothing else), steps forward through the rows and reads a column of the
// current row by name. Failures give Booleans and empty values, never
// exceptions:
// - a SELECT succeeds only when it fetched a first row (one whose third
//   word is INTO without a fetch);
// - an INSERT, UPDATE or DELETE that touched no row succeeds with Eof() set;
// - a read with no row gives '', 0, false or the zero date-time; a name the
//   result does not hold gives '', 0, false or today's date at 00:00.
// Only ExecSQL/ExecSQLFmt write a failed text and its diagnostics to the log.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/DateTime.h"
#include "common/Format.h"
#include "db/ODBC.h"

namespace halvex {

enum class TColumnKind : std::uint8_t {
  ckUnknown = 0,
  ckString = 1,
  ckInteger = 2,
  ckFloat = 3,
  ckBoolean = 4,
  ckDate = 5,
  ckTime = 6,
  ckDateTime = 7,
  ckMemo = 8,
};

// The kind of an ODBC concise SQL type code.
TColumnKind ColumnKindOf(std::int16_t sqlType);

struct TColInfo {
  std::string Name;  // upper case, at most 128 characters
  TColumnKind Kind = TColumnKind::ckUnknown;
  std::int32_t Size = 0;  // display size
  OdbcLength Indicator = 0;  // written by the driver at each fetch of a bound column
};

// The result's columns in order; index = column number - 1. The records
// stay at their addresses while listed (their indicators are bound).
class TColInfoList {
 public:
  int AddColumn(std::string_view name, TColumnKind kind, std::int32_t size);
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  TColInfo& operator[](int index) { return *FItems[static_cast<std::size_t>(index)]; }
  const TColInfo& operator[](int index) const { return *FItems[static_cast<std::size_t>(index)]; }

 private:
  std::vector<std::unique_ptr<TColInfo>> FItems;
};

class TODBCStatement : public TLinkedStatement {
 public:
  // Never fails as a call: without a handle every run fails.
  explicit TODBCStatement(TODBC& odbc);
  ~TODBCStatement();
  TODBCStatement(const TODBCStatement&) = delete;
  TODBCStatement& operator=(const TODBCStatement&) = delete;

  bool ExecSQL(const std::string& sql);
  template <class... A>
  bool ExecSQLFmt(FormatPattern<A...> fmt, const A&... args) {
    return ExecSQL(FormatArgs(fmt.Text(), {FormatArg(args)...}));
  }
  bool DoSQL(const std::string& sql);
  template <class... A>
  bool DoSQLFmt(FormatPattern<A...> fmt, const A&... args) {
    return DoSQL(FormatArgs(fmt.Text(), {FormatArg(args)...}));
  }
  // Mode 0 next, 1 first, 2 last, 3 prior, 4 absolute n, 5 relative n.
  bool dbSkip(std::uint8_t mode = 0, std::int32_t n = 1);
  // The end-of-data flag of the last run ("EOF" is taken by <cstdio>).
  bool Eof() const { return FEOF; }

  void GetString(std::string_view name, std::string& s);
  std::string GetString(std::string_view name);
  std::int32_t GetInteger(std::string_view name);
  double GetFloat(std::string_view name);
  bool GetBoolean(std::string_view name);
  TDateTime GetDateTime(std::string_view name);
  // Upper-cased column names of a table, "," between, a name with a blank
  // in double quotes; '' when the table does not exist.
  void GetColumnList(const std::string& table, std::string& list);

  int FieldIndex(std::string_view name) const;
  TColumnKind FieldKind(int index) const;
  std::int32_t FieldSize(int index) const;

  // Fixed positions of the driver's year-month-day hour:minute:second form.
  static TDateTime ParseDate(std::string_view s);
  static TDateTime ParseTime(std::string_view s);
  static TDateTime ParseDateTime(std::string_view s);
  // The first word after the second blank (after the first when only one).
  static std::string ThirdWord(std::string_view sql);

  // Null once the connection released the statement.
  TODBC* ODBC() const { return FODBC; }
  OdbcHandle Handle() const { return FHandle; }
  bool Allocated() const { return FAllocated; }
  const TColInfoList& Columns() const { return FColumns; }
  bool BindColumns() const { return FBindColumns; }
  int BufferCount() const { return FBufferCount; }
  bool ForwardOnly() const { return FForwardOnly; }
  bool CanRefresh() const { return FCanRefresh; }
  bool CanAbsolute() const { return FCanAbsolute; }
  bool CanRelative() const { return FCanRelative; }

  // Display sizes above this are read like long texts, unbound.
  static constexpr std::int32_t MaxBoundSize = 1 << 20;

 private:
  void LinkClosing() override { Release(); }
  bool AllocCursor();
  void CloseCursor();
  // Frees the handle (the destructor, or the connection going); later runs
  // fail. The destructor reports its cancel too.
  void Release(bool reportCancel = false);
  // Gives up a handle that a stuck worker still uses (it is never freed).
  void Abandon();
  OdbcReturn ExecDirectThreaded(const std::string& sql);
  void DescribeColumns();
  void ClearBuffers();
  bool IsBound(int index) const;
  // `cType` is the ODBC C type code of the buffer.
  OdbcLength GetData(int index, std::int16_t cType, void* buffer, OdbcLength bufLen);
  OdbcLength FieldDataLength(int index, TColumnKind kind);
  void GetStringAt(int index, std::string& s);
  // The check of a call on the statement's handle (TODBC::Check). Returns rc.
  OdbcReturn Check(OdbcReturn rc, TOdbcFailure onFailure = TOdbcFailure::Report);
  const OdbcLibrary& Api() const { return *FLib; }

  TODBC* FODBC;                             // not owned; null once released
  Clock* FClock;                            // not owned
  std::shared_ptr<const OdbcLibrary> FLib;  // shared hold on the driver manager
  OdbcHandle FHandle = nullptr;             // owned
  bool FAllocated = false;
  TColInfoList FColumns;
  bool FBindColumns = false;
  std::vector<TodBytes> FBuffers;  // bound mode: one per column
  int FBufferCount = 0;
  bool FForwardOnly = true;
  bool FEOF = false;
  bool FCanRefresh = false;
  bool FCanAbsolute = false;
  bool FCanRelative = false;
  bool FStatic = false;
};

}  // namespace halvex
