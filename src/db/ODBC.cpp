#include "db/ODBC.h"
#include "db/OdbcApi.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <type_traits>

#include "common/Convert.h"
#include "common/MessLog.h"
#include "db/MySqlCharset.h"
#include "platform/IniFile.h"
#include "platform/WorkerThread.h"

namespace halvex {

static_assert(std::is_same_v<OdbcHandle, SQLHANDLE> && std::is_same_v<OdbcHandle, SQLHENV> &&
              std::is_same_v<OdbcHandle, SQLHDBC> && std::is_same_v<OdbcHandle, SQLHSTMT>);
static_assert(std::is_same_v<OdbcReturn, SQLRETURN>);
static_assert(std::is_same_v<OdbcLength, SQLLEN>);
static_assert(std::is_same_v<std::int16_t, SQLSMALLINT>);

namespace {

// The connection-failure states, and the server's own for a session it ended
// (shut-down, crash, cannot connect now): on such a link every later text
// fails too.
constexpr std::array<const char*, 11> DeadStates{"08001", "08002", "08003", "08004",
                                                 "08005", "08006", "08007", "08S01",
                                                 "57P01", "57P02", "57P03"};
// Kept in upper case because CheckDeadState raises the message to upper case before it searches.
constexpr const char* DeadPhrase = "UNABLE TO COMPLETE NETWORK REQUEST TO HOST";

// Upper bound of diagnostic records read for one failure.
constexpr int MaxDiagRecords = 64;

// Stops at the first zero byte or at `size`, so a driver that fills the buffer without ending the
// text cannot make the read run on.
std::string CText(const SQLCHAR* buffer, std::size_t size) {
  const char* p = reinterpret_cast<const char*>(buffer);
  return std::string(p, strnlen(p, size));
}

SQLSMALLINT Len16(const std::string& s) {
  // The ODBC length is a signed 16-bit number; a longer text is cut to 32767 rather than wrapping
  // to a negative length.
  return static_cast<SQLSMALLINT>(std::min<std::size_t>(s.size(), 32767));
}

// The ODBC calls take non-const pointers even for input text. The result points into `s`, which
// must stay alive and unchanged during the call.
SQLCHAR* Chars(const std::string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

// The check of a call on the connection handle.
SQLRETURN CheckDbc(TODBC& odbc, SQLRETURN rc, TOdbcFailure onFailure = TOdbcFailure::Report) {
  return odbc.Check(rc, SQL_HANDLE_DBC, odbc.Dbc(), onFailure);
}

// The environment's calls are never listed: they run before a log is set
// and after it may be gone.
SQLRETURN CheckEnv(TODBC& odbc, SQLRETURN rc, SQLHENV env) {
  return odbc.Check(rc, SQL_HANDLE_ENV, env, TOdbcFailure::Quiet);
}

}  // namespace

std::string BufferToString(const TodBytes& buffer) {
  if (buffer.empty()) return std::string();
  const std::size_t n = strnlen(buffer.data(), buffer.size());
  return Trim(std::string_view(buffer.data(), n));
}

TODBC::TODBC(Clock& clock) : TODBC(clock, OdbcLibrary::DefaultName) {}

TODBC::TODBC(Clock& clock, const std::string& driverManager) : FClock(clock) {
  FLib = OdbcLibrary::Load(driverManager);
  if (!FLib) return;
  SQLHANDLE env = SQL_NULL_HANDLE;
  if (!OdbcSucceeded(CheckEnv(*this, FLib->SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env),
                              SQL_NULL_HENV))) {
    return;
  }
  if (!OdbcSucceeded(CheckEnv(*this, FLib->SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                                         reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                              env))) {
    // Without the version the manager refuses every connection handle.
    CheckEnv(*this, FLib->SQLFreeHandle(SQL_HANDLE_ENV, env), env);
    return;
  }
  FEnv = env;
}

TODBC::~TODBC() {
  DisconnectFromDataSource();
  FStatements.clear();
  if (FEnv != SQL_NULL_HENV && FStrandedLinks == 0) {
    CheckEnv(*this, FLib->SQLFreeHandle(SQL_HANDLE_ENV, FEnv), FEnv);
    FEnv = SQL_NULL_HENV;
  }
  FLib.reset();
}

std::string TODBC::BuildConnectionString(const std::string& dsn, const std::string& user,
                                         const std::string& password, const std::string& database,
                                         const std::string& driver, const std::string& custom,
                                         TDriverKind kind) {
  std::string s;
  if (IsConnFile(dsn)) ReadConnFile(dsn, s);
  if (s.empty()) {
    AddConnAttr(s, "DSN", dsn);
    if (!s.empty()) s += ';';
    s += "DRIVER=" + BracedConnValue(driver);
    const char* key = "Database";
    if (kind == TDriverKind::dkOracle || kind == TDriverKind::dkCodeBase) {
      key = "DBQ";
    } else if (kind == TDriverKind::dkFoxPro) {
      key = "SourceDB";
    }
    AddConnAttr(s, key, database);
  }
  AddConnAttr(s, "UID", user);
  AddConnAttr(s, "PWD", password);
  // A mistyped or deleted site file would be created empty and "connected".
  if (IsSqliteDriver(ConnDriverOf(s)) && !HasConnKey(s, "NOCREAT") && !HasConnKey(custom, "NOCREAT"))
    s += ";NoCreat=1";
  if (!custom.empty()) {
    if (!s.empty()) s += ';';
    s += custom;
  }
  return s;
}

void TODBC::ReadConnFile(const std::string& fileName, std::string& s) {
  s.clear();
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return;
  // Key names of the first section "ODBC" in file order; each value is read
  // as every ini value of this platform is (trimmed, one pair of quotes
  // removed, the key's first line deciding).
  IniFile ini(fileName);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.find(']') != std::string::npos) {
      if (inSection) break;
      inSection = SameText(Trim(t.substr(1, t.find(']') - 1)), "ODBC");
      continue;
    }
    if (!inSection) continue;
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(t.substr(0, eq));
    if (key.empty()) continue;
    std::string value = ini.ReadString("ODBC", key).value_or("");
    if (UpperCase(key) == "DRIVER") {
      if (!value.empty() && value.front() != '{' &&
          (value.find(' ') != std::string::npos || ConnValueNeedsBraces(value))) {
        value = BracedConnValue(value);
      }
    } else if (!(value.size() >= 2 && value.front() == '{' && value.back() == '}')) {
      // A value the file already gives in braces is passed as written.
      value = QuotedConnValue(value);
    }
    if (!s.empty()) s += ';';
    s += key + "=" + value;
  }
}

bool TODBC::ConnectToDataSource(const std::string& dsn, const std::string& user,
                                const std::string& password, const std::string& database,
                                bool autoCommitOff, const std::string& driver,
                                const std::string& custom) {
  if (FConnected) return true;
  if (FEnv == SQL_NULL_HENV) return false;
  const OdbcLibrary& api = *FLib;
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  const SQLRETURN allocated = api.SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &dbc);
  if (!OdbcSucceeded(CheckEnv(*this, allocated, FEnv))) return false;
  FDbc = dbc;

  CheckDbc(*this, api.SQLSetConnectAttr(FDbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0));
  DetectDriverKind(driver);
  if (!database.empty() && FDriverKind != TDriverKind::dkCodeBase) {
    CheckDbc(*this, api.SQLSetConnectAttr(FDbc, SQL_ATTR_CURRENT_CATALOG, Chars(database), SQL_NTS));
  }
  // Optional for a driver: its refusal is not listed.
  CheckDbc(*this,
           api.SQLSetConnectAttr(FDbc, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_FALSE),
                                 SQL_IS_UINTEGER),
           TOdbcFailure::Quiet);
  if (autoCommitOff) {
    CheckDbc(*this, api.SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT,
                                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
  }
  CheckDbc(*this, api.SQLSetConnectAttr(FDbc, SQL_ATTR_ODBC_CURSORS,
                                        reinterpret_cast<SQLPOINTER>(SQL_CUR_USE_IF_NEEDED), 0));

  SQLRETURN rc = SQL_ERROR;
  if (!dsn.empty()) {
    // A data source that does not connect is tried as a connection text.
    rc = CheckDbc(*this,
                  api.SQLConnect(FDbc, Chars(dsn), Len16(dsn), Chars(user), Len16(user),
                                 Chars(password), Len16(password)),
                  TOdbcFailure::Quiet);
  }
  if (OdbcSucceeded(rc)) {
    std::string find = dsn.substr(0, 1023);
    ListDataSources(false, nullptr, &find);
    FConnInfo = find;
  } else if (dsn.empty() && driver.empty()) {
    // Nothing names a driver: the manager would quietly take the first one
    // installed and report success for a database nobody configured.
    rc = SQL_ERROR;
    FConnInfo.clear();
  } else {
    std::string s = BuildConnectionString(dsn, user, password, database, driver, custom,
                                          FDriverKind);
    if (FDriverKind == TDriverKind::dkMySQL) {
      const std::string charset = CharsetOption(s);
      if (charset.empty()) {
        s += std::string(";CHARSET=") + DefaultMySqlCharset;
      } else if (!IsSafeMySqlCharset(charset)) {
        return RefuseCharset(charset);
      }
    }
    std::array<SQLCHAR, 1024> out{};
    SQLSMALLINT outLen = 0;
    rc = api.SQLDriverConnect(FDbc, nullptr, Chars(s), Len16(s), out.data(), 1024, &outLen,
                              SQL_DRIVER_NOPROMPT);
    FConnInfo = CText(out.data(), 1023);
  }
  if (!OdbcSucceeded(rc)) {
    FDriverKind = TDriverKind::dkUnknown;
    CheckDbc(*this, rc);
    CheckDbc(*this, api.SQLFreeHandle(SQL_HANDLE_DBC, FDbc), TOdbcFailure::Quiet);
    FDbc = SQL_NULL_HDBC;
    return false;
  }
  DetectDriverKind(FamilyDetectionText(FConnInfo));
  if (FDriverKind == TDriverKind::dkMySQL) {
    // Also what a data source or the server's default gave the session.
    const std::string charset = SessionCharset();
    if (!charset.empty() && !IsSafeMySqlCharset(charset)) {
      CheckDbc(*this, api.SQLDisconnect(FDbc), TOdbcFailure::Quiet);
      return RefuseCharset(charset);
    }
  }
  QueryCapabilities();
  FConnected = true;
  FDead = false;
  return true;
}

bool TODBC::RefuseCharset(const std::string& charset) {
  const std::string line = UnsafeCharsetLine(charset);
  if (FLog != nullptr) {
    FLog->Log(line);
  } else {
    ShowError(line);
  }
  FDriverKind = TDriverKind::dkUnknown;
  CheckDbc(*this, FLib->SQLFreeHandle(SQL_HANDLE_DBC, FDbc), TOdbcFailure::Quiet);
  FDbc = SQL_NULL_HDBC;
  return false;
}

std::string TODBC::SessionCharset() {
  const OdbcLibrary& api = *FLib;
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  // The set is unknown when the session cannot tell: nothing is listed.
  if (!OdbcSucceeded(CheckDbc(*this, api.SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &stmt),
                              TOdbcFailure::Quiet))) {
    return std::string();
  }
  auto check = [&](SQLRETURN rc) { return Check(rc, SQL_HANDLE_STMT, stmt, TOdbcFailure::Quiet); };
  check(api.SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0));
  const std::string sql = "SELECT @@character_set_client";
  std::array<char, 65> name{};
  SQLLEN len = 0;
  if (OdbcSucceeded(check(api.SQLExecDirect(stmt, Chars(sql), static_cast<SQLINTEGER>(sql.size())))) &&
      OdbcSucceeded(check(api.SQLFetch(stmt)))) {
    if (!OdbcSucceeded(check(api.SQLGetData(stmt, 1, SQL_C_CHAR, name.data(), 64, &len)))) name[0] = '\0';
  }
  check(api.SQLFreeHandle(SQL_HANDLE_STMT, stmt));
  return Trim(std::string_view(name.data(), strnlen(name.data(), 64)));
}

void TODBC::QueryCapabilities() {
  const OdbcLibrary& api = *FLib;
  SQLUSMALLINT fileUsage = 0xFFFF;
  CheckDbc(*this, api.SQLGetInfo(FDbc, SQL_FILE_USAGE, &fileUsage, sizeof fileUsage, nullptr));
  if (fileUsage <= 2) FFileUsage = fileUsage;

  SQLUSMALLINT location = 0;
  SQLRETURN rc =
      CheckDbc(*this, api.SQLGetInfo(FDbc, SQL_CATALOG_LOCATION, &location, sizeof location, nullptr));
  if (OdbcSucceeded(rc)) FCatalogAtStart = location != SQL_CL_END;

  std::array<SQLCHAR, 5> separator{};
  SQLSMALLINT len = 0;
  rc = CheckDbc(*this, api.SQLGetInfo(FDbc, SQL_CATALOG_NAME_SEPARATOR, separator.data(), 5, &len));
  if (OdbcSucceeded(rc)) FCatalogSeparator = CText(separator.data(), 4);

  SQLUINTEGER getData = 0;
  CheckDbc(*this, api.SQLGetInfo(FDbc, SQL_GETDATA_EXTENSIONS, &getData, sizeof getData, nullptr));
  FBindColumns = !((getData & SQL_GD_ANY_COLUMN) && (getData & SQL_GD_ANY_ORDER));
  if (FBindColumns) return;

  SQLUINTEGER scroll = 0;
  CheckDbc(*this, api.SQLGetInfo(FDbc, SQL_SCROLL_OPTIONS, &scroll, sizeof scroll, nullptr));
  SQLUSMALLINT item = SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1;
  if (scroll & SQL_SO_DYNAMIC) {
    item = SQL_DYNAMIC_CURSOR_ATTRIBUTES1;
  } else if ((scroll & SQL_SO_KEYSET_DRIVEN) && FDriverKind != TDriverKind::dkOracle &&
             FDriverKind != TDriverKind::dkMySQL) {
    item = SQL_KEYSET_CURSOR_ATTRIBUTES1;
  }
  SQLUINTEGER attributes = 0;
  CheckDbc(*this, api.SQLGetInfo(FDbc, item, &attributes, sizeof attributes, nullptr));
  FBindColumns = (attributes & SQL_CA1_POS_REFRESH) == 0;
}

void TODBC::DetectDriverKind(std::string_view s) { FDriverKind = DriverKindOf(s, FDriverKind); }

void TODBC::ListDataSources(bool namesNotDescriptions, std::vector<std::string>* strings,
                            std::string* find) {
  if (strings != nullptr) strings->clear();
  if (FEnv == SQL_NULL_HENV) return;
  std::array<SQLCHAR, 256> name{};
  std::array<SQLCHAR, 256> description{};
  SQLSMALLINT nameLen = 0;
  SQLSMALLINT descriptionLen = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  // The list ends with SQL_NO_DATA.
  while (OdbcSucceeded(CheckEnv(*this,
                                FLib->SQLDataSources(FEnv, direction, name.data(), 256, &nameLen,
                                                     description.data(), 256, &descriptionLen),
                                FEnv))) {
    direction = SQL_FETCH_NEXT;
    const std::string n = CText(name.data(), 255);
    const std::string d = CText(description.data(), 255);
    if (find != nullptr) {
      if (n == *find) {
        *find = d;
        return;
      }
    } else if (strings != nullptr) {
      strings->push_back(namesNotDescriptions ? n : d);
    }
  }
}

void TODBC::ShowError(const std::string& text) { std::cerr << text << '\n'; }

bool TODBC::GetDiagText(int recNo, std::string& text) {
  return GetDiagText(SQL_HANDLE_DBC, FDbc, recNo, text);
}

SQLRETURN TODBC::Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, TOdbcFailure onFailure) {
  if (OdbcSucceeded(rc) || rc == SQL_NO_DATA) return rc;
  const bool report = onFailure == TOdbcFailure::Report && FReportErrors;
  // Once dead, the records can tell nothing more unless they are listed.
  if (!report && FDead) return rc;
  std::string text;
  for (int n = 1; n <= MaxDiagRecords && GetDiagText(handleType, handle, n, text); ++n) {
    if (!report) continue;
    if (FLog != nullptr) {
      FLog->Log(text);
    } else {
      std::cerr << (handleType == SQL_HANDLE_STMT ? "Stmt Error: " : "ODBC Error: ") << text << '\n';
    }
  }
  return rc;
}

SQLRETURN TODBC::ReadDiagRecord(SQLSMALLINT handleType, SQLHANDLE handle, int recNo, std::string& message,
                                std::string& state) {
  message.clear();
  state.clear();
  // A link left to a stuck statement is never asked again.
  if (handle == SQL_NULL_HANDLE || !FLib || (handleType == SQL_HANDLE_DBC && FStranded)) {
    return SQL_INVALID_HANDLE;
  }
  const OdbcLibrary& api = *FLib;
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
  CheckDeadState(state, message);
  return rc;
}

bool TODBC::GetDiagText(SQLSMALLINT handleType, SQLHANDLE handle, int recNo, std::string& text) {
  text.clear();
  std::string message;
  std::string state;
  if (!OdbcSucceeded(ReadDiagRecord(handleType, handle, recNo, message, state))) return false;
  // IM001 means that the driver does not support the function. Treating it as no record keeps it
  // out of the log and also ends the loop in ReportError.
  if (state == "IM001") return false;
  text = message + ". State:  " + state;
  return true;
}

// Only ever sets the mark; connecting and disconnecting clear it. States must match exactly, while
// the phrase may stand anywhere in the message in any letter case.
void TODBC::CheckDeadState(std::string_view state, std::string_view message) {
  if (FDead) return;
  for (const char* dead : DeadStates) {
    if (state == dead) {
      FDead = true;
      return;
    }
  }
  if (UpperCase(message).find(DeadPhrase) != std::string::npos) FDead = true;
}

bool TODBC::IsDead() {
  if (FDead) return true;
  if (FDbc == SQL_NULL_HDBC) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  const SQLRETURN rc = CheckDbc(
      *this, FLib->SQLGetConnectAttr(FDbc, SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr));
  return OdbcSucceeded(rc) && dead == SQL_CD_TRUE;
}

void TODBC::DisconnectFromDataSource() {
  for (std::size_t i = 0; i < FStatements.size(); ++i) {
    if (FStatements[i] != nullptr) FStatements[i]->LinkClosing();
  }
  if (!FConnected) return;
  if (FStranded) {
    // A statement is still inside the driver on this link: closing it
    // would wait for that statement. The handle is left behind.
    if (FLog != nullptr) FLog->Log("Connection left behind: a statement on it did not end");
    FStranded = false;
    ++FStrandedLinks;
    FDbc = SQL_NULL_HDBC;
    FConnected = false;
    FDead = false;
    return;
  }
  EndTran(true);
  try {
    CheckDbc(*this, FLib->SQLDisconnect(FDbc));
    CheckDbc(*this, FLib->SQLFreeHandle(SQL_HANDLE_DBC, FDbc));
  } catch (const std::exception& e) {
    if (FLog != nullptr) FLog->Log(std::string("EXCEPTION: DisconnectFromDataSource ") + e.what());
  }
  FDbc = SQL_NULL_HDBC;
  FConnected = false;
  FDead = false;
}

bool TODBC::EndTran(bool commit) {
  if (!FConnected) return true;
  if (FStranded) return false;
  try {
    // The caller decides on a unit that did not end; the link is checked here.
    return OdbcSucceeded(CheckDbc(
        *this, FLib->SQLEndTran(SQL_HANDLE_DBC, FDbc, commit ? SQL_COMMIT : SQL_ROLLBACK),
        TOdbcFailure::Quiet));
  } catch (...) {
    return false;
  }
}

bool TODBC::SetAutoCommit(bool on) {
  if (!FConnected || FStranded) return false;
  const auto mode = reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
  return OdbcSucceeded(CheckDbc(*this, FLib->SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT, mode, 0)));
}

WorkerThread& TODBC::StatementWorker() {
  if (!FWorker) FWorker = std::make_unique<WorkerThread>();
  return *FWorker;
}

void TODBC::DropStatementWorker() {
  // The worker is told to give up before it is destroyed; the next call of StatementWorker then
  // creates a fresh one.
  if (FWorker) FWorker->GiveUp();
  FWorker.reset();
}

void TODBC::LeaveBehind() {
  // Both marks are needed: FDead makes IsDead answer at once, while FStranded keeps EndTran,
  // connection diagnostics and DisconnectFromDataSource away from the driver.
  FDead = true;
  FStranded = true;
}

int TODBC::RegisterStatement(TLinkedStatement* statement) {
  for (std::size_t i = 0; i < FStatements.size(); ++i) {
    if (FStatements[i] == nullptr) {
      FStatements[i] = statement;
      return static_cast<int>(i);
    }
  }
  FStatements.push_back(statement);
  return static_cast<int>(FStatements.size() - 1);
}

void TODBC::UnregisterStatement(TLinkedStatement* statement) {
  auto it = std::find(FStatements.begin(), FStatements.end(), statement);
  if (it != FStatements.end()) *it = nullptr;
}

}  // namespace halvex
