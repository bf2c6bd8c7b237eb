/*
 * Gives tests their own databases, logs and locale without using the machine's ODBC configuration.
 * One harness per process writes driver and data source files to a temporary folder and points the
 * driver manager there through the environment, which has to happen before the first ODBC call.
 * TestDatabase::Create picks a back-end, whose constructor prepares connection settings by driver
 * and by data source and creates the database, and whose destructor removes it. Statements for
 * set-up and clean-up on the servers go through ExecOn, on short connections of their own.
 */
#include "support/OdbcHarness.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <random>

#include "db/ODBCStatement.h"

namespace halvex::test {

namespace {

// The place where Debian and Ubuntu put ODBC drivers on 64-bit x86; another system or processor
// needs a different folder.
constexpr const char* DriverFolder = "/usr/lib/x86_64-linux-gnu/odbc/";

// An unset variable and an empty one both give "", which the availability checks count as not set.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

std::string RandomSuffix() {
  static std::mt19937_64 gen{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string s;
  std::uint64_t v = gen();
  // Takes the lowest four bits first, so a value ending in hex 2c starts the suffix with "c2". Ten
  // digits use 40 of the 64 bits.
  for (int i = 0; i < 10; ++i, v >>= 4) s += digits[v & 15];
  return s;
}

// The counter keeps names apart within the process, the random part between processes that share a
// server or a temporary folder.
std::string UniqueName(const char* prefix) {
  static int counter = 0;
  return std::string(prefix) + std::to_string(++counter) + "_" + RandomSuffix();
}

}  // namespace

std::string BackendName(Backend backend) {
  switch (backend) {
    case Backend::Sqlite:
      return "Sqlite";
    case Backend::Postgres:
      return "Postgres";
    case Backend::MariaDb:
      return "MariaDb";
  }
  return "Unknown";
}

OdbcHarness& OdbcHarness::Instance() {
  static OdbcHarness harness;
  return harness;
}

OdbcHarness::OdbcHarness() {
  namespace fs = std::filesystem;
  // The driver manager loads and unloads its installer library on demand;
  // kept mapped, what it holds at exit shows in leak reports under its own
  // name and can be told apart from ours.
  dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
  // A folder of its own for each process lets test programs run side by side without overwriting
  // each other's ini files.
  fs::path folder = fs::temp_directory_path() / ("halvex-odbc-" + RandomSuffix());
  fs::create_directories(folder);
  FFolder = folder.string();
  {
    // The inner block closes the stream, so the file is fully written before the environment
    // points to it.
    std::ofstream inst(folder / "odbcinst.ini");
    inst << "[ODBC]\nTrace=No\n\n"
         << "[" << SqliteDriver << "]\nDescription=SQLite3 ODBC driver\nDriver=" << DriverFolder
         << "libsqlite3odbc.so\nDontDLClose=1\n\n"
         << "[" << PostgresDriver << "]\nDescription=PostgreSQL ODBC driver (ANSI)\nDriver="
         << DriverFolder << "psqlodbca.so\nDebug=0\nCommLog=0\nDontDLClose=1\n\n"
         << "[" << MariaDbDriver << "]\nDescription=MariaDB Connector/ODBC\nDriver=" << DriverFolder
         << "libmaodbc.so\nDontDLClose=1\n";
  }
  WriteDataSources();
  // An empty user file keeps the data sources of the account that runs the tests out of sight.
  std::ofstream(folder / "user-odbc.ini").flush();
  // ODBCSYSINI names the folder of odbcinst.ini and odbc.ini, ODBCINI a single file. The 1
  // replaces values inherited from the calling shell.
  setenv("ODBCSYSINI", FFolder.c_str(), 1);
  setenv("ODBCINI", (folder / "user-odbc.ini").c_str(), 1);
}

OdbcHarness::~OdbcHarness() {
  // With an error code remove_all reports a failure instead of throwing, which a destructor must
  // not do.
  std::error_code ec;
  std::filesystem::remove_all(FFolder, ec);
}

// Writes the whole file anew from two lists matched by index, so FSources and FSourceDrivers must
// have grown together before the call. Driver= holds a section name of odbcinst.ini, not a library
// path.
void OdbcHarness::WriteDataSources() {
  std::ofstream ini(std::filesystem::path(FFolder) / "odbc.ini", std::ios::trunc);
  for (std::size_t i = 0; i < FSources.size(); ++i) {
    ini << "[" << FSources[i].first << "]\nDriver=" << FSourceDrivers[i] << "\nDontDLClose=1\n";
    for (const auto& [key, value] : FSources[i].second) ini << key << "=" << value << "\n";
    ini << "\n";
  }
}

std::string OdbcHarness::ExtensionPath() const {
  return std::string(HALVEX_BINARY_DIR) + "/src/halvex_sqlite_ext.so";
}

std::string OdbcHarness::NewSqliteFile() {
  return (std::filesystem::path(FFolder) / (UniqueName("site_") + ".db")).string();
}

std::string OdbcHarness::AddDataSource(
    const std::string& driver, const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::string name = "halvex_dsn_" + std::to_string(++FCounter);
  FSources.emplace_back(name, attributes);
  FSourceDrivers.push_back(driver);
  WriteDataSources();
  return name;
}

ConnectionParams OdbcHarness::SqliteConnectionParams(const std::string& path) const {
  ConnectionParams p;
  p.Driver = SqliteDriver;
  p.Database = path;
  p.Custom = "LoadExt=" + ExtensionPath();
  return p;
}

ConnectionParams OdbcHarness::PostgresConnectionParams(const std::string& database) const {
  ConnectionParams p;
  p.Driver = PostgresDriver;
  p.Database = database;
  p.User = Env("HALVEX_TEST_PG_USER");
  p.Password = Env("HALVEX_TEST_PG_PASSWORD");
  // With the variables unset this would read "Server=;Port=", so ask PostgresAvailable() first, as
  // Create does.
  p.Custom = "Server=" + Env("HALVEX_TEST_PG_HOST") + ";Port=" + Env("HALVEX_TEST_PG_PORT");
  return p;
}

ConnectionParams OdbcHarness::MariaDbConnectionParams(const std::string& database) const {
  ConnectionParams p;
  p.Driver = MariaDbDriver;
  p.Database = database;
  p.User = Env("HALVEX_TEST_MYSQL_USER");
  p.Password = Env("HALVEX_TEST_MYSQL_PASSWORD");
  p.Custom = "SERVER=" + Env("HALVEX_TEST_MYSQL_HOST") + ";PORT=" + Env("HALVEX_TEST_MYSQL_PORT");
  return p;
}

// Looks at the settings only and connects to nothing; whether the server answers shows when a
// database is created.
bool OdbcHarness::PostgresAvailable() const {
  return !Env("HALVEX_TEST_PG_HOST").empty() && !Env("HALVEX_TEST_PG_PORT").empty();
}

bool OdbcHarness::MariaDbAvailable() const {
  return !Env("HALVEX_TEST_MYSQL_HOST").empty() && !Env("HALVEX_TEST_MYSQL_PORT").empty();
}

// A database cannot be created or dropped from a connection to itself, so both jobs need one that
// is there anyway.
ConnectionParams OdbcHarness::PostgresAdminParams() const {
  ConnectionParams p = PostgresConnectionParams("postgres");
  // Updatable cursors make the driver add "ctid" to a query, which a view
  // such as pg_stat_activity does not have.
  p.Custom += ";UpdatableCursors=0";
  return p;
}

bool OdbcHarness::KillBackends(const std::string& database) {
  // The pid condition matters when the database asked for is "postgres" itself: without it the
  // query could end its own session.
  return ExecOn(PostgresAdminParams(),
                "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                    database + "' AND pid <> pg_backend_pid()");
}

TestLog::TestLog() : FPath(OdbcHarness::Instance().Folder() + "/" + UniqueName("log_") + ".log") {
  // Lines are read back without their stamps: the stamp's clock does not matter.
  FLog = std::make_unique<TMessLog>(FPath, "", TMessLogSwitches{.NoHeader = true}, SystemClock());
}

std::vector<std::string> TestLog::Lines() const { return ReadLogLines(FPath); }

// FSeen counts the lines already handed out. With 3 seen and 5 in the file, the first 3 are
// erased, 2 are returned and FSeen becomes 5. The min keeps the erase within the list should the
// file hold fewer lines than were seen.
std::vector<std::string> TestLog::NewLines() {
  FLog->Log("");
  std::vector<std::string> lines = ReadLogLines(FPath);
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(FSeen, lines.size())));
  FSeen += lines.size();
  return lines;
}

// The bytes come back unchanged, carriage returns included, which ReadLogLines would strip.
std::string TestLog::Text() {
  FLog->Log("");
  std::ifstream in(FPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> ReadLogLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line that starts with 21 dots counts as a header line and is dropped.
    if (line.rfind(std::string(21, '.'), 0) == 0) continue;
    // Cuts at the first " - " only, so a message may contain the separator itself: a stamp
    // followed by " - CreateCardInterface - Done" leaves "CreateCardInterface - Done". A line
    // without it is kept whole.
    const std::size_t dash = line.find(" - ");
    lines.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
  }
  return lines;
}

namespace {

bool LocaleHasDecimalComma(const char* name) {
  // Copied into a string because the next setlocale call may overwrite the text the pointer refers
  // to. The locale belongs to the whole process, so it has to be put back before returning.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  const char* set = std::setlocale(LC_NUMERIC, name);
  const bool comma = set != nullptr && std::localeconv()->decimal_point[0] == ',';
  std::setlocale(LC_NUMERIC, saved.c_str());
  return comma;
}

bool RunLocaledef(const std::string& output) {
  std::vector<std::string> args = {"localedef", "-i", "de_DE", "-f", "UTF-8", output};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "localedef", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // The written file decides, not the exit status, since localedef can end with a non-zero status
  // over mere warnings. Waiting first ensures that it has finished writing.
  return std::filesystem::exists(output + "/LC_NUMERIC");
}

}  // namespace

std::string CommaDecimalLocale() {
  // The search runs once per process and its result is kept, an empty one too. Installed locales
  // are tried first; building one is the fallback.
  static const std::string name = [] {
    for (const char* candidate : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
      if (LocaleHasDecimalComma(candidate)) return std::string(candidate);
    }
    const std::string folder = OdbcHarness::Instance().Folder() + "/locale";
    std::filesystem::create_directories(folder);
    if (!RunLocaledef(folder + "/de_DE.UTF-8")) return std::string();
    // The C library finds the new locale only through LOCPATH, so this must precede the second
    // probe. It stays set for the rest of the process and for its children.
    setenv("LOCPATH", folder.c_str(), 1);
    return LocaleHasDecimalComma("de_DE.UTF-8") ? std::string("de_DE.UTF-8") : std::string();
  }();
  return name;
}

bool ExecOn(const ConnectionParams& params, const std::string& sql) {
  // Called for its effect: the environment must point at the private ini files before the
  // connection below is made.
  OdbcHarness::Instance();
  TODBC odbc{SystemClock()};
  if (!params.Connect(odbc)) return false;
  TODBCStatement stmt(odbc);
  const bool ok = stmt.ExecSQL(sql) || stmt.Eof();
  return ok;
}

std::unique_ptr<TestDatabase> TestDatabase::Create(Backend backend, std::string* skipReason) {
  OdbcHarness& h = OdbcHarness::Instance();
  // The reason is optional: a caller that passes null still gets the null result.
  auto fail = [&](const std::string& why) -> std::unique_ptr<TestDatabase> {
    if (skipReason != nullptr) *skipReason = why;
    return nullptr;
  };
  switch (backend) {
    case Backend::Sqlite:
      return std::make_unique<SqliteDatabase>();
    case Backend::Postgres: {
      if (!h.PostgresAvailable()) return fail("no PostgreSQL server: HALVEX_TEST_PG_HOST/PORT not set");
      auto db = std::make_unique<PostgresDatabase>();
      // Created() is false when the connection failed and also when CREATE DATABASE did. The
      // object is then freed without a drop, as its destructor looks at the same flag.
      if (!db->Created()) {
        return fail("PostgreSQL server at " + Env("HALVEX_TEST_PG_HOST") + ":" + Env("HALVEX_TEST_PG_PORT") +
                    " did not answer: could not create a test database");
      }
      return db;
    }
    case Backend::MariaDb: {
      if (!h.MariaDbAvailable()) return fail("no MariaDB server: HALVEX_TEST_MYSQL_HOST/PORT not set");
      auto db = std::make_unique<MariaDbDatabase>();
      if (!db->Created()) {
        return fail("MariaDB server at " + Env("HALVEX_TEST_MYSQL_HOST") + ":" + Env("HALVEX_TEST_MYSQL_PORT") +
                    " did not answer: could not create a test database");
      }
      return db;
    }
  }
  return fail("unknown back-end");
}

SqliteDatabase::SqliteDatabase() : TestDatabase(Backend::Sqlite, OdbcHarness::Instance().NewSqliteFile()) {
  OdbcHarness& h = OdbcHarness::Instance();
  // The driver is never asked to create a site file: an empty file is an
  // empty database.
  std::ofstream(FName, std::ios::binary).flush();
  FParams = h.SqliteConnectionParams(FName);
  FDsnParams.DSN = h.AddDataSource(OdbcHarness::SqliteDriver,
                                   {{"Database", FName}, {"LoadExt", h.ExtensionPath()}});
}

SqliteDatabase::~SqliteDatabase() {
  std::error_code ec;
  std::filesystem::remove(FName, ec);
}

// The name goes unquoted into SQL but literally into the connection settings. PostgreSQL folds
// unquoted names to lower case, so a name passed in must be lower case already; generated ones
// are.
PostgresDatabase::PostgresDatabase(const std::string& name)
    : TestDatabase(Backend::Postgres, name.empty() ? UniqueName("halvex_t") : name) {
  OdbcHarness& h = OdbcHarness::Instance();
  FParams = h.PostgresConnectionParams(FName);
  FDsnParams.DSN = h.AddDataSource(
      OdbcHarness::PostgresDriver,
      {{"Servername", Env("HALVEX_TEST_PG_HOST")}, {"Port", Env("HALVEX_TEST_PG_PORT")},
       {"Database", FName}, {"CommLog", "0"}, {"Debug", "0"}});
  // The data source holds no login, so user and password travel with each connection.
  FDsnParams.User = FParams.User;
  FDsnParams.Password = FParams.Password;
  FCreated = ExecOn(h.PostgresAdminParams(), "CREATE DATABASE " + FName);
}

PostgresDatabase::~PostgresDatabase() {
  if (FCreated) {
    // FORCE ends sessions that a test left open, which would otherwise block the drop. IF EXISTS
    // covers a test that dropped the database itself.
    ExecOn(OdbcHarness::Instance().PostgresAdminParams(),
           "DROP DATABASE IF EXISTS " + FName + " WITH (FORCE)");
  }
}

MariaDbDatabase::MariaDbDatabase(const std::string& name)
    : TestDatabase(Backend::MariaDb, name.empty() ? UniqueName("halvex_t") : name) {
  OdbcHarness& h = OdbcHarness::Instance();
  FParams = h.MariaDbConnectionParams(FName);
  FDsnParams.DSN = h.AddDataSource(
      OdbcHarness::MariaDbDriver, {{"SERVER", Env("HALVEX_TEST_MYSQL_HOST")},
                                   {"PORT", Env("HALVEX_TEST_MYSQL_PORT")}, {"DATABASE", FName}});
  FDsnParams.User = FParams.User;
  FDsnParams.Password = FParams.Password;
  // Connects with an empty database name, because FName does not exist until this statement has
  // run.
  FCreated = ExecOn(h.MariaDbConnectionParams(""), "CREATE DATABASE " + FName);
}

MariaDbDatabase::~MariaDbDatabase() {
  // No force clause is needed here: MariaDB drops a database even while other sessions have it
  // selected.
  if (FCreated) ExecOn(OdbcHarness::Instance().MariaDbConnectionParams(""), "DROP DATABASE " + FName);
}

}  // namespace halvex::test
