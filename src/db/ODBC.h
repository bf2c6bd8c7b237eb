#pragma once
// TODBC: one ODBC environment with at most one connection on it. It connects
// by data source name or by a connection string built from the settings,
// finds the driver family, lists the driver's diagnostics in the log and
// recognises a dead link. The connection string and the completed
// connection string may carry the password: neither is ever logged.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/ConnectionText.h"
#include "platform/Clock.h"

namespace halvex {

class OdbcLibrary;
class TMessLog;
class TODBCStatement;

// What the link needs of a statement registered on it: to let go of its
// handle when the link closes. The link knows no more of its statements.
class TLinkedStatement {
 protected:
  virtual ~TLinkedStatement() = default;

 private:
  friend class TODBC;
  // Frees the handle; later runs fail.
  virtual void LinkClosing() = 0;
};

class WorkerThread;

// The driver manager's handles, return codes and lengths as this layer's
// headers show them: opaque, so that their users never see the ODBC headers
// (ODBC.cpp holds them to the ODBC types).
using OdbcHandle = void*;
using OdbcReturn = std::int16_t;
using OdbcLength = std::int64_t;

// What a failed call does besides the dead-link check.
enum class TOdbcFailure : std::uint8_t {
  // Its diagnostics go to the log (stderr without one) while ReportErrors.
  Report,
  // Nothing is listed: a failure the caller expects or lists itself.
  Quiet,
};

// One column's text as the driver wrote it, NUL-terminated.
using TodBytes = std::vector<char>;

// The text up to the first NUL, without edge blanks and control characters.
std::string BufferToString(const TodBytes& buffer);

class TODBC {
 public:
  // Binds the driver manager and sets up an ODBC 3 environment; failures
  // leave an object whose connects fail. `clock` gives "today" to the
  // date-time reads of its statements and times their time-outs.
  explicit TODBC(Clock& clock);
  // The same with another driver manager than the platform's.
  TODBC(Clock& clock, const std::string& driverManager);
  ~TODBC();
  TODBC(const TODBC&) = delete;
  TODBC& operator=(const TODBC&) = delete;

  // Returns Connected(). On an open link (dead or not) returns true at once.
  bool ConnectToDataSource(const std::string& dsn, const std::string& user,
                           const std::string& password, const std::string& database,
                           bool autoCommitOff, const std::string& driver, const std::string& custom);
  // Releases the registered statements (they stay with their creators and
  // fail every later run), commits and closes the connection.
  void DisconnectFromDataSource();
  bool EndTran(bool commit);
  // Turns the connection's auto-commit on or off; false when the driver
  // refused or nothing is connected. Turning it on commits an open unit.
  bool SetAutoCommit(bool on);
  bool IsDead();
  // Every driver-manager call's return code goes through here. A failure
  // (no data is an answer, not a failure) has the diagnostic records of
  // `handle` (of kind `handleType`) read, each through the dead-link check
  // whether or not anything is listed; with Report they are listed while
  // ReportErrors. Returns rc.
  OdbcReturn Check(OdbcReturn rc, std::int16_t handleType, OdbcHandle handle,
                   TOdbcFailure onFailure = TOdbcFailure::Report);
  // One diagnostic record of a handle of this connection; every record read
  // goes through the dead-link check. Returns the code of the last read.
  OdbcReturn ReadDiagRecord(std::int16_t handleType, OdbcHandle handle, int recNo,
                            std::string& message, std::string& state);
  // "message. State:  state"; false at the end of the records and at IM001.
  bool GetDiagText(std::int16_t handleType, OdbcHandle handle, int recNo, std::string& text);
  // The link's state is no longer known (a unit that could not be ended):
  // the keeper closes and reopens it at its next check.
  void MarkDead() { FDead = true; }
  // Marks the link dead by the connection-failure states and phrase.
  void CheckDeadState(std::string_view state, std::string_view message);
  // One diagnostic record of the connection: "message. State:  state";
  // false at the end of the records and at IM001.
  bool GetDiagText(int recNo, std::string& text);
  void DetectDriverKind(std::string_view s);
  // Pairs of section "ODBC" of a file data source; empty when there are none.
  static void ReadConnFile(const std::string& fileName, std::string& s);
  // The text the driver connect receives; `kind` (the family found from the
  // driver name) picks the key of the database pair. A SQLite driver is
  // told never to create a missing file (unless the custom text says).
  static std::string BuildConnectionString(const std::string& dsn, const std::string& user,
                                           const std::string& password,
                                           const std::string& database, const std::string& driver,
                                           const std::string& custom, TDriverKind kind);
  // With `find`: replaces it by the description of the data source of
  // exactly that name. Without: fills `strings` with names or descriptions.
  void ListDataSources(bool namesNotDescriptions, std::vector<std::string>* strings,
                       std::string* find);

  OdbcHandle Env() const { return FEnv; }
  OdbcHandle Dbc() const { return FDbc; }
  TMessLog* Log() const { return FLog; }
  void SetLog(TMessLog* log) { FLog = log; }
  const std::string& CatalogSeparator() const { return FCatalogSeparator; }
  bool CatalogAtStart() const { return FCatalogAtStart; }
  int FileUsage() const { return FFileUsage; }
  bool BindColumns() const { return FBindColumns; }
  void SetBindColumns(bool value) { FBindColumns = value; }
  // Failed calls list their diagnostics; the dead-link check runs either way.
  bool ReportErrors() const { return FReportErrors; }
  void SetReportErrors(bool value) { FReportErrors = value; }
  const std::vector<TLinkedStatement*>& Statements() const { return FStatements; }
  bool Connected() const { return FConnected; }
  bool Dead() const { return FDead; }
  // Never to be logged: may hold the password.
  const std::string& ConnInfo() const { return FConnInfo; }
  TDriverKind DriverKind() const { return FDriverKind; }
  // The driver manager is bound and the environment is ready.
  bool Bound() const { return FEnv != nullptr; }

  // Seconds a statement may run. A statement sets the driver's query
  // time-out to it when it is created; at each run, a text still running
  // some seconds after the time-out is cancelled, and one that does not end
  // after the cancel either is given up and the link marked dead. 0: no
  // time-out.
  int StatementTimeout() const { return FStatementTimeout; }
  void SetStatementTimeout(int seconds) { FStatementTimeout = seconds; }

  // Called on the calling thread with every SQL text a statement of this
  // connection sends, before it runs. For tests and diagnostics; never logs.
  void SetSqlTrace(std::function<void(const std::string& sql)> trace) { FSqlTrace = std::move(trace); }

  // For the statements.
  const std::shared_ptr<const OdbcLibrary>& Library() const { return FLib; }
  Clock& DateClock() const { return FClock; }
  void TraceSql(const std::string& sql) const {
    if (FSqlTrace) FSqlTrace(sql);
  }
  int RegisterStatement(TLinkedStatement* statement);
  void UnregisterStatement(TLinkedStatement* statement);
  // The thread that runs the statements' texts, started at first use.
  WorkerThread& StatementWorker();
  // Lets a worker stuck in a text go; the next text gets a new one.
  void DropStatementWorker();
  // A statement was given up while still in the driver: the link is dead
  // and left to it, never touched again.
  void LeaveBehind();
  bool LeftBehind() const { return FStranded; }

  static constexpr int DefaultStatementTimeout = 30;

 private:
  void QueryCapabilities();
  void ShowError(const std::string& text);
  // Logs the refusal, frees the connection handle and returns false.
  bool RefuseCharset(const std::string& charset);
  // The connection character set of a MySQL-family session; '' unknown.
  std::string SessionCharset();

  std::shared_ptr<const OdbcLibrary> FLib;  // owned hold on the driver manager
  Clock& FClock;                            // not owned
  OdbcHandle FEnv = nullptr;                // owned
  OdbcHandle FDbc = nullptr;                // owned
  TMessLog* FLog = nullptr;                 // not owned
  std::string FCatalogSeparator;
  bool FCatalogAtStart = false;
  int FFileUsage = 0;
  bool FBindColumns = false;
  bool FReportErrors = false;
  std::vector<TLinkedStatement*> FStatements;  // not owned; empty slots are null
  bool FConnected = false;
  bool FDead = false;
  std::string FConnInfo;
  TDriverKind FDriverKind = TDriverKind::dkUnknown;
  int FStatementTimeout = DefaultStatementTimeout;
  std::function<void(const std::string&)> FSqlTrace;
  std::unique_ptr<WorkerThread> FWorker;  // owned
  // A statement of the open link was given up while still in the driver:
  // the link is left to it, never touched again.
  bool FStranded = false;
  // Links left that way: the environment is kept for them.
  int FStrandedLinks = 0;
};

}  // namespace halvex
