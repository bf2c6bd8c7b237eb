#pragma once
// Database back-ends for the tests: a private odbcinst.ini/odbc.ini (set
// through ODBCSYSINI/ODBCINI before the first ODBC call), a fresh SQLite
// file, a fresh PostgreSQL database on the test command's cluster and a
// fresh MariaDB database. Server back-ends read HALVEX_TEST_PG_* and
// HALVEX_TEST_MYSQL_*; without them, or when the server does not answer,
// Create() gives null with the reason naming the server.
//
//   auto db = TestDatabase::Create(Backend::Postgres, &why);
//   if (!db) HALVEX_NEED(why);  // support/TestServers.h
//   TODBC odbc{SystemClock()};
//   ASSERT_TRUE(db->Params().Connect(odbc));
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/MessLog.h"
#include "db/ODBC.h"
#include "support/TestServers.h"

namespace halvex::test {

enum class Backend { Sqlite, Postgres, MariaDb };

// "Sqlite", "Postgres", "MariaDb": for parameterised test names.
std::string BackendName(Backend backend);
// Lets test output name the back-end instead of dumping its bytes.
inline void PrintTo(Backend backend, std::ostream* os) { *os << BackendName(backend); }

// The settings a connection keeper passes to TODBC::ConnectToDataSource.
struct ConnectionParams {
  std::string DSN;
  std::string User;
  std::string Password;
  std::string Database;
  std::string Driver;
  std::string Custom;

  bool Connect(TODBC& odbc) const {
    return odbc.ConnectToDataSource(DSN, User, Password, Database, false, Driver, Custom);
  }
};

class OdbcHarness {
 public:
  // Driver names of the private odbcinst.ini.
  static constexpr const char* SqliteDriver = "SQLite3";
  static constexpr const char* PostgresDriver = "PostgreSQL ANSI";
  static constexpr const char* MariaDbDriver = "MariaDB ODBC 3.1 Driver";

  // Writes the ini files once per process and points unixODBC at them.
  static OdbcHarness& Instance();

  const std::string& Folder() const { return FFolder; }
  // The built SQLite extension with now() and curdate().
  std::string ExtensionPath() const;
  // A new, not yet existing file name in the harness folder.
  std::string NewSqliteFile();
  // Adds a data source to odbc.ini and returns its (unique) name.
  std::string AddDataSource(const std::string& driver,
                            const std::vector<std::pair<std::string, std::string>>& attributes);

  // By driver, no DSN. SQLite loads the extension.
  ConnectionParams SqliteConnectionParams(const std::string& path) const;
  ConnectionParams PostgresConnectionParams(const std::string& database) const;
  // The cluster's own "postgres" database, for set-up and clean-up.
  ConnectionParams PostgresAdminParams() const;
  ConnectionParams MariaDbConnectionParams(const std::string& database) const;

  bool PostgresAvailable() const;
  bool MariaDbAvailable() const;
  // Ends every other session on that PostgreSQL database.
  bool KillBackends(const std::string& database);

  OdbcHarness(const OdbcHarness&) = delete;
  OdbcHarness& operator=(const OdbcHarness&) = delete;
  ~OdbcHarness();

 private:
  OdbcHarness();
  void WriteDataSources();

  std::string FFolder;
  int FCounter = 0;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> FSources;
  std::vector<std::string> FSourceDrivers;
};

// One fresh database, removed again by the destructor.
class TestDatabase {
 public:
  // Null with the reason (naming the server) when the back-end is not
  // available.
  static std::unique_ptr<TestDatabase> Create(Backend backend, std::string* skipReason);
  virtual ~TestDatabase() = default;
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  Backend Kind() const { return FKind; }
  // By driver.
  const ConnectionParams& Params() const { return FParams; }
  // The same database through a data source of odbc.ini.
  const ConnectionParams& DsnParams() const { return FDsnParams; }
  // Database name on a server, file path for SQLite.
  const std::string& Name() const { return FName; }

 protected:
  TestDatabase(Backend kind, std::string name) : FKind(kind), FName(std::move(name)) {}
  Backend FKind;
  std::string FName;
  ConnectionParams FParams;
  ConnectionParams FDsnParams;
};

// A database created on the PostgreSQL cluster and dropped (with its
// sessions) at the end.
class PostgresDatabase : public TestDatabase {
 public:
  // Empty name: a generated one.
  explicit PostgresDatabase(const std::string& name = "");
  ~PostgresDatabase() override;
  bool Created() const { return FCreated; }

 private:
  bool FCreated = false;
};

class MariaDbDatabase : public TestDatabase {
 public:
  explicit MariaDbDatabase(const std::string& name = "");
  ~MariaDbDatabase() override;
  bool Created() const { return FCreated; }

 private:
  bool FCreated = false;
};

class SqliteDatabase : public TestDatabase {
 public:
  SqliteDatabase();
  ~SqliteDatabase() override;
};

// The lines of a log file without header lines and time stamps; none when
// the file is missing.
std::vector<std::string> ReadLogLines(const std::string& path);

// A TMessLog on a fresh file of the harness folder. Lines() reads back the
// written lines without header lines and time stamps.
class TestLog {
 public:
  TestLog();
  TMessLog& Log() { return *FLog; }
  std::vector<std::string> Lines() const;
  // Writes what is queued, then the lines written since the last call.
  std::vector<std::string> NewLines();
  // Writes what is queued, then the file as it stands (stamps and all).
  std::string Text();
  // Lines queued and not yet written.
  std::size_t Queued() { return FLog->Count(); }

 private:
  std::string FPath;
  std::unique_ptr<TMessLog> FLog;
  std::size_t FSeen = 0;  // lines NewLines gave
};

// A locale name whose decimal separator is "," for setlocale(LC_NUMERIC),
// built into the harness folder when the system has none; '' when neither
// works.
std::string CommaDecimalLocale();

// Runs one text on a fresh connection; for set-up outside the code under test.
bool ExecOn(const ConnectionParams& params, const std::string& sql);

}  // namespace halvex::test
