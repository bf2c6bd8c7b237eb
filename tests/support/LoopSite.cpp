/*
 * Puts one loop on a complete test site: a database, a registry file that names it and a simulated
 * reader line, with one manual clock driving the line and the events. SetUp creates the database,
 * the test seeds it, and MakeLoop writes the registry file just before it builds the loop, so a
 * changed option or flag counts only if set earlier. RunUntil and LineUntil wait for the line to
 * settle before each clock step. The recorded SQL, the log and the simulator's frames then show
 * what the loop did.
 */
#include "support/LoopSite.h"

#include <chrono>
#include <thread>

#include "common/Convert.h"
#include "db/ODBC.h"
#include "db/ODBCStatement.h"
#include "platform/RegistryFile.h"
#include "platform/SerialPort.h"

namespace halvex::test {

std::string LoopSiteName(const ::testing::TestParamInfo<Backend>& info) { return BackendName(info.param); }

void LoopSite::SetUp() {
  ASSERT_TRUE(Sim.Ok());
  Sim.SetPresent(1, 16, true);
  std::string why;
  Db = SiteDb::Create(GetParam(), Layout(), &why);
  if (!Db) HALVEX_NEED(why);
}

void LoopSite::TearDown() {
  // Members are destroyed in reverse order of declaration, and Loop is declared before the clock,
  // simulator, pinger and database it uses. Without this reset it would outlive them all.
  Loop.reset();
  Db.reset();
}

// Call this before MakeLoop, because the options reach the loop only through the registry file
// written there. A failed ASSERT leaves just this function, not the test that called it.
void LoopSite::UseRelay() {
  ASSERT_EQ(GetParam(), Backend::Postgres) << "the relay stands in front of the PostgreSQL server";
  Relay = CuttableRelay::ToTestPostgres();
  ASSERT_NE(Relay->Port(), 0);
  ODBCOptions = Relay->ConnectionOptions();
}

RegistrySettings LoopSite::SiteRegistry() const {
  RegistrySettings settings;
  settings.Connection = Db->Params();
  settings.ODBCOptions = ODBCOptions;
  settings.DebugLog = DebugLog;
  settings.Lines.emplace_back(Sim.Device(), kPort);
  settings.ExtraSerialComm = ExtraSerialComm;
  return settings;
}

void LoopSite::WriteRegistry() { Tmp.Write("HalvexServer.reg", RegistryText(SiteRegistry())); }

void LoopSite::AddLoop(int id, const std::string& name, bool enabled, int port, bool rfModem) {
  Db->Seed("INSERT INTO loop (id, name, enabled, port, rfmodem) VALUES (" + std::to_string(id) + ", " +
           QuotedStr(name) + ", " + (enabled ? "1" : "0") + ", " + std::to_string(port) + ", " +
           (rfModem ? "1" : "0") + ")");
}

// A column given by the caller replaces the default of the same name, since an INSERT may not name
// a column twice; the comparison minds letter case. Values go in as they are, so text brings its
// own quotes. Device 37 of the standard seed becomes (id, loop_id, addr_ess, name, lot_id) VALUES
// (37, 5, 7, 'Exit 7', 1).
void LoopSite::AddDevice(int id, int loopId, int address, const Columns& columns) {
  Columns all = {{"id", std::to_string(id)},
                 {"loop_id", std::to_string(loopId)},
                 {"addr_ess", std::to_string(address)},
                 {"name", QuotedStr("Device " + std::to_string(id))}};
  for (const auto& [name, value] : columns) {
    bool replaced = false;
    for (auto& c : all)
      if (c.first == name) {
        c.second = value;
        replaced = true;
      }
    if (!replaced) all.emplace_back(name, value);
  }
  std::string names, values;
  for (const auto& [name, value] : all) {
    names += (names.empty() ? "" : ", ") + name;
    values += (values.empty() ? "" : ", ") + value;
  }
  Db->Seed("INSERT INTO device (" + names + ") VALUES (" + values + ")");
}

// The counter_item rows name devices 31 and 37 before those rows exist, so an immediate foreign
// key to device would refuse this order.
void LoopSite::SeedStandard() {
  AddLoop(5);
  Db->Seed(
      "INSERT INTO messages (id, idle, gateup) VALUES (1, 'Welcome', 'Go ahead');"
      "INSERT INTO lot (id, lot_count, max_capacity) VALUES (1, 10, 100);"
      "INSERT INTO lot (id, lot_count, max_capacity) VALUES (2, 3, 50);"
      "INSERT INTO counters (id, lot_id) VALUES (1, 1);"
      "INSERT INTO counters (id, lot_id) VALUES (2, 2);"
      "INSERT INTO counter_item (device_id, input, cntr_id, chg_lot) VALUES (31, 2, 1, 1);"
      "INSERT INTO counter_item (device_id, input, cntr_id, chg_lot) VALUES (31, 7, 1, 1);"
      "INSERT INTO counter_item (device_id, input, cntr_id, chg_lot) VALUES (37, 2, 1, 2);"
      "INSERT INTO card_type (id) VALUES (1);"
      "INSERT INTO card (number, type_id) VALUES (1234567, 1)");
  AddDevice(31, 5, 3, {{"name", "'Entry 3'"}, {"msg_id", "1"}, {"lot_id", "1"}});
  AddDevice(37, 5, 7, {{"name", "'Exit 7'"}, {"lot_id", "1"}});
}

TPortOpener LoopSite::PortOpener() {
  return [this](std::int16_t port, int baud, std::string& error) -> std::unique_ptr<SerialPort> {
    // COM4 is the simulator's line on the test's clock; any other port is
    // looked up as the program does.
    if (port == kPort) return Sim.OpenLine(Clock);
    RegistryFile registry(RegistryPath());
    return OpenComPort(port, baud, registry, error);
  };
}

// The seams hold plain pointers and lambdas into the fixture, so a loop built with them must be
// gone before the fixture is.
TLoopSeams LoopSite::Seams() {
  TLoopSeams seams;
  seams.PortOpener = PortOpener();
  seams.Pinger = &Pinger;
  seams.IniFile = IniPath();
  seams.RegistryFile = RegistryPath();
  seams.FireInputs = &Fire;
  seams.SqlTrace = [this](const std::string& sql) { Sql.push_back(sql); };
  return seams;
}

std::unique_ptr<TLoop> LoopSite::MakeLoop(int loopId) {
  WriteRegistry();
  return std::make_unique<TLoop>(&Log.Log(), loopId, Events, Clock, Seams());
}

std::vector<std::string> LoopSite::SqlLike(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& s : Sql)
    if (StartsText(prefix, s)) out.push_back(s);
  return out;
}

// Logging an empty text drives out the queue; Log.Lines() by itself reads just what has already
// reached the file.
std::vector<std::string> LoopSite::LogLines() {
  Log.Log().Log("");
  return Log.Lines();
}

bool LoopSite::LogHas(const std::string& line) {
  for (const auto& l : LogLines())
    if (l == line) return true;
  return false;
}

std::vector<std::string> LoopSite::LogLike(const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : LogLines())
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// The test is repeated after the wait because the line may have queued events meanwhile; without
// that, time would move past the first moment pred() holds. The bound is checked between steps and
// can be overshot: steps of 50 with a bound of 120 stop at 150.
bool LoopSite::RunUntil(const std::function<bool()>& pred, std::int64_t stepMs, std::int64_t boundMs) {
  // Only a guard against a hang: a sanitizer build may need minutes of real
  // time for what the line does in seconds.
  const auto realEnd = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::int64_t moved = 0;
  for (;;) {
    Events.RunPending();
    if (pred()) return true;
    if (moved >= boundMs) return false;
    // A step never overtakes the poller: it waits on the clock again first.
    while (!Sim.LinesSettled(Clock)) {
      if (std::chrono::steady_clock::now() > realEnd) return false;
      std::this_thread::yield();
    }
    Events.RunPending();
    if (pred()) return true;
    Clock.Advance(stepMs);
    moved += stepMs;
  }
}

// pred() runs on the stepping thread, so what it reads must be fit for sharing between threads.
// When the real-time guard expires, pred() has the last word, where RunUntil gives false.
bool LoopSite::LineUntil(const std::function<bool()>& pred, std::int64_t boundMs) {
  const auto realEnd = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (std::int64_t moved = 0;; ++moved) {
    while (!Sim.LinesSettled(Clock)) {
      if (std::chrono::steady_clock::now() > realEnd) return pred();
      std::this_thread::yield();
    }
    if (pred()) return true;
    if (moved >= boundMs) return false;
    Clock.Advance(1);
  }
}

// The clock stands still again once LineUntil reaches its default bound of 60000 ms, even if the
// call is still busy. The join comes before `done` goes out of scope, as the thread reads it.
void LoopSite::WhileTheLineRuns(const std::function<void()>& call) {
  std::atomic<bool> done{false};
  std::thread line([&] { LineUntil([&] { return done.load(); }); });
  call();
  done = true;
  line.join();
}

// Needs the loop in Loop, not just in a local variable of the test. The pinger falls silent first,
// so a reconnect tried at once already fails. 08S01 is the ODBC state for a broken communication
// link; the database itself keeps running.
void LoopSite::TakeDatabaseDown() {
  Pinger.Answer = false;
  Loop->Db().CheckDeadState("08S01", "");
}

// Connects with the site's own settings, past any relay. A failed connection or query also gives
// "", so that result alone does not prove an empty value.
std::string LoopSite::FreshScalar(const std::string& select) {
  TODBC odbc{SystemClock()};
  if (!Db->Params().Connect(odbc)) return "";
  TODBCStatement q(odbc);
  std::string value;
  if (q.DoSQL(select) && q.Columns().Count() > 0) q.GetString(q.Columns()[0].Name, value);
  return value;
}

int LoopSite::Frames(int reader, char letter) { return CountLetter(Sim.Frames(), reader, letter); }

std::vector<std::string> LoopSite::FrameTexts(int reader, char letter) {
  std::vector<std::string> out;
  for (const auto& f : Sim.Frames())
    if (f.reader == reader && f.Letter() == letter) out.push_back(f.Text());
  return out;
}

}  // namespace halvex::test
