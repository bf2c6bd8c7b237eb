#include "service/uPeriodic.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "access/uCardCheck.h"
#include "common/Convert.h"
#include "common/MessLog.h"
#include "db/ODBC.h"
#include "db/ODBCConn.h"
#include "db/ODBCStatement.h"
#include "db/SqlBuilder.h"
#include "loops/uLoop.h"
#include "readers/Poll.h"
#include "service/uStartup.h"

namespace halvex {

namespace {

// Every loop reads and clears its note, so one fire change starts one pass.
bool TakeFireChanges(TStartup& system) {
  bool changed = false;
  // The loop does not stop at the first change, since a note left unread would start another pass
  // at the next tick.
  for (const auto& loop : system.Loops())
    if (loop->TakeFireChange()) changed = true;
  return changed;
}

using Deadline = std::chrono::steady_clock::time_point;

// Before the loops close for a restart: the cards, memory records and
// barcodes that their readers were told were taken are decided, within the
// time the outputs get.
void ServeReports(TStartup& system, Deadline until) {
  for (const auto& loop : system.Loops())
    if (TCard* card = loop->Card())
      card->ServeReports([until] { return std::chrono::steady_clock::now() < until; });
}

// Before the loops close: gives each polling line a short while to send
// what the last output update queued. Measured in real time, as the line
// itself is.
void DrainCommands(TStartup& system, Deadline until) {
  for (const auto& loop : system.Loops()) {
    TCard* card = loop->Card();
    while (card != nullptr && card->Poller() != nullptr && card->Poller()->PendingCommands() > 0 &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

bool ResetRequested(TStartup& system) {
  TODBCConn* conn = system.ServiceConn();
  if (conn == nullptr || !conn->ConnectToODBC()) return false;
  TODBCStatement settings(*system.ServiceDb());
  if (!settings.ExecSQL("SELECT reset_halvexsql FROM settings")) return false;
  if (!settings.GetBoolean("reset_halvexsql")) {
    system.ReleaseReset();
    return false;
  }
  if (!system.ResetHeld()) return true;
  // The request this start could not clear: cleared now if the site takes
  // it, quietly, as the refusal was logged once already.
  TODBCStatement clear(*system.ServiceDb());
  if (clear.DoSQL("UPDATE settings SET reset_halvexsql = 0")) system.ReleaseReset();
  return false;
}

void CheckOpenFlags(TStartup& system) {
  // An empty list would leave the SQL "in" without its operand.
  if (system.LoopIdList().empty()) return;
  TODBCConn* conn = system.ServiceConn();
  if (conn == nullptr || !conn->ConnectToODBC()) return;
  bool pending = false;
  {
    // The inner block ends this statement before UpdateGates opens its own on the same database.
    TODBCStatement devices(*system.ServiceDb());
    pending = devices.ExecSQLFmt("SELECT * FROM device WHERE loop_id in %s and open_flag<>0", system.LoopIdList());
  }
  if (pending) UpdateGates(system);
}

void AutoReset(TStartup& system, TDateTime now) {
  TODBC& db = *system.ServiceDb();
  TODBCStatement settings(db);
  if (!settings.ExecSQL("SELECT * FROM settings")) return;
  TAutoResetFlags flags;
  flags.AutoReset = settings.GetBoolean("auto_reset");
  flags.AutoResetGroup = settings.GetBoolean("auto_reset_group");
  flags.AutoResetPathway = settings.GetBoolean("auto_reset_pathway");
  flags.AutoNow = settings.GetBoolean("auto_now");
  flags.AutoNowGrp = settings.GetBoolean("auto_now_grp");
  const TAutoResetPlan plan = AutoResetPlan(flags);
  if (plan.Description.empty()) return;
  if (!plan.AnyMinute && !AtHourMinute(settings.GetDateTime("reset_time"), now)) return;

  TODBCStatement resets(db);
  bool done = true;
  for (const std::string& sql : plan.Resets) {
    // Left for the next start-up, as a failed reset is left for the next minute.
    if (system.StopAsked()) return;
    done = resets.ExecSQL(sql) && done;
  }
  // A reset that failed keeps its switches, so it runs again at the next minute.
  if (!done) return;
  for (const std::string& sql : plan.ClearFlags) settings.ExecSQL(sql);
  if (TMessLog* log = system.Log()) log->Log("Auto Reset: " + plan.Description);
}

void AutoResetCounts(TStartup& system, TDateTime now) {
  TODBC& db = *system.ServiceDb();
  TODBCStatement lots(db);
  if (!lots.ExecSQL("SELECT * FROM lot")) return;
  // The updates need a statement of their own: running them on "lots" would lose the row the loop
  // is reading.
  TODBCStatement updates(db);
  do {
    const int lotId = lots.GetInteger("id");
    // The two resets of a lot are independent, each with its own switch, time and amount: this one
    // sets the lot's count, the next one the counters of its devices.
    if (lots.GetBoolean("auto_r_count") && AtHourMinute(lots.GetDateTime("auto_r_time"), now)) {
      // The lot's signs and outputs show the new count at the next tick.
      if (updates.ExecSQLFmt("UPDATE lot SET lot_count = %d WHERE id = %d", lots.GetInteger("reset_amt"), lotId)) {
        updates.ExecSQLFmt("UPDATE device SET lf_output_flag = 1 WHERE lot_id = %d and lf_enabled <> 0", lotId);
        updates.ExecSQLFmt("UPDATE device SET lf_sign_flag = 1 WHERE lot_id = %d and lf_sign <> 0", lotId);
      }
    }
    if (lots.GetBoolean("cnt_reset_flag") && AtHourMinute(lots.GetDateTime("cnt_reset_time"), now)) {
      const int amount = lots.GetInteger("cnt_reset_amt");
      // All six counters take the same amount; the arguments must stay in step with the
      // placeholders, the lot last.
      updates.ExecSQLFmt(
          "UPDATE device SET count1 = %d, count2 = %d, count3 = %d, count4 = %d, count5 = %d, count_soft = %d "
          "WHERE lot_id = %d",
          amount, amount, amount, amount, amount, amount, lotId);
    }
  } while (lots.dbSkip(0, 1));
}

// One matching row is enough, so a device may have several windows on one day. No row, or a failed
// query, means the gate is not held by schedule.
bool InGateWindow(TODBCStatement& stmt, int deviceId, int dayIndex, TDateTime now) {
  if (!stmt.ExecSQLFmt("SELECT * FROM gateoc WHERE device_id = %d and dayofweek = %d", deviceId, dayIndex))
    return false;
  do {
    if (GateWindowHolds(stmt.GetDateTime("start_time"), stmt.GetDateTime("end_time"), now)) return true;
  } while (stmt.dbSkip(0, 1));
  return false;
}

void UpdateGates(TStartup& system) {
  TODBC& db = *system.ServiceDb();
  const TDateTime t = system.GetClock().Now();
  const int dayIndex = GateDayIndex(HolidayType(db, t), t);
  TODBCStatement schedule(db);
  TODBCStatement devices(db);
  TODBCStatement updates(db);

  if (system.StopAsked()) return;
  const TSql quoting(db.DriverKind());
  updates.ExecSQLFmt("UPDATE loop SET lastupdate={fn now()} WHERE name='%s'",
                     quoting.EscapeValue(system.ComputerName()));

  for (const auto& loop : system.Loops()) {
    if (system.StopAsked()) return;
    if (!devices.ExecSQLFmt("SELECT * FROM device WHERE loop_id = %d", loop->LoopId())) continue;
    do {
      if (system.StopAsked()) return;
      const int id = devices.GetInteger("id");
      const int address = devices.GetInteger("addr_ess");
      bool open = InGateWindow(schedule, id, dayIndex, t);
      if (system.StopAsked()) return;
      if (!open) open = devices.GetBoolean("perm_open");
      if (loop->Outputs().ForceGate(address, open))
        updates.ExecSQLFmt("UPDATE device SET gate_up=%d WHERE id=%d", open ? 1 : 0, id);
      if (devices.GetBoolean("open_flag")) {
        updates.ExecSQLFmt("UPDATE device SET open_flag = 0 WHERE id = %d", id);
        // A gate held open needs no opening; its request is cleared all the same.
        if (!open) loop->Outputs().ManualOpen(ReaderAddress(address), TruncToInt(devices.GetFloat("open_pulse")));
      }
    } while (devices.dbSkip(0, 1));
  }
}

void UpdateAllOutputs(TStartup& system) {
  for (const auto& loop : system.Loops()) {
    if (system.StopAsked()) return;
    loop->Outputs().UpdateOutputs();
  }
}

void SyncAllTimes(TStartup& system) {
  for (const auto& loop : system.Loops()) {
    if (system.StopAsked()) return;
    loop->Outputs().SyncTimeDate();
  }
}

void MainLoop(TStartup& system, Timer& timMain, int& lastMinute) {
  // A tick that comes after a shut-down finds nothing to work on. Once a
  // stop is asked for, each step is the last: the shut-down waits for the
  // statement in progress only, not for every one left in the pass.
  if (!system.IsRunning() || system.ServiceDb() == nullptr || system.StopAsked()) return;
  if (ResetRequested(system)) {
    const Deadline until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    ServeReports(system, until);
    UpdateAllOutputs(system);
    DrainCommands(system, until);
    system.ShutDown(timMain);
    return;
  }
  if (system.StopAsked()) return;
  // A line that went away is opened again, at most every 30 s.
  for (const auto& loop : system.Loops()) loop->CheckLine();
  const TDateTime now = system.GetClock().Now();
  const bool fireChanged = TakeFireChanges(system);
  if (IsNewMinute(now, lastMinute)) {
    AutoReset(system, now);
    if (system.StopAsked()) return;
    AutoResetCounts(system, now);
    if (system.StopAsked()) return;
    UpdateGates(system);
    if (system.StopAsked()) return;
    SyncAllTimes(system);
  } else if (fireChanged) {
    // A fire input came on or cleared: its gates are held or let go now,
    // not at the next minute.
    UpdateGates(system);
  } else {
    CheckOpenFlags(system);
  }
  if (system.StopAsked()) return;
  UpdateAllOutputs(system);
}

}  // namespace halvex
