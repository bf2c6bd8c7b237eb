#include "loops/uCounter.h"

#include "common/Convert.h"
#include "common/MessLog.h"
#include "db/ODBC.h"
#include "db/ODBCStatement.h"

namespace halvex {

TCounter::TCounter(TMessLog* log, TODBC& db, int loopId, int address, bool isSoft)
    : FLog(log), FDb(db), FIsSoft(isSoft) {
  TODBCStatement q(FDb);
  q.ExecSQLFmt("SELECT * FROM device WHERE loop_id = %d and addr_ess = %d", loopId, address);
  FSoftCount = q.GetInteger("count_soft");
  FDeviceId = q.GetInteger("id");
}

// Asked after a query, because a false result alone does not tell a missing row from a lost link.
bool TCounter::LinkGone() const { return !FDb.Connected() || FDb.Dead(); }

void TCounter::Process(const std::string& data, std::string& name) {
  name = "Invalid";
  if (data.size() < 5) {
    FLog->Log("TCounter.Process ERROR!  CounterData Length Invalid! - " + data);
    return;
  }
  TODBCStatement device(FDb);
  if (device.ExecSQLFmt("SELECT * FROM device WHERE id = %d", FDeviceId)) name = device.GetString("name");
  // The link went while this record came in: the baseline stays, so the
  // next record after the reconnect counts these pulses too.
  if (LinkGone()) return;
  if (FFirst) {
    // The first record is only the baseline.
    for (std::size_t i = 0; i < 5; ++i) FLast[i] = static_cast<unsigned char>(data[i]) & 0x0F;
  } else {
    const int lotId = device.GetInteger("lot_id");
    TODBCStatement q(FDb);
    const bool lotFound = q.ExecSQLFmt("SELECT * FROM lot WHERE id = %d", lotId);
    // Leaving before the loop keeps FLast whole, so no counter is taken over while another is not.
    if (LinkGone()) return;
    for (std::size_t i = 0; i < 5; ++i) {
      const int b = static_cast<unsigned char>(data[i]) & 0x0F;
      // With 14 stored and 2 received the step is 16 - 14 + 2 = 4. Sixteen pulses between two
      // records look like none.
      const int a = FLast[i];
      // A counter runs 0 to 15 and wraps to 0.
      const int delta = b >= a ? b - a : 16 - a + b;
      if (delta != 0) {
        const std::string column = "count" + IntToStr(static_cast<int>(i) + 1);
        // The row was read before the loop, but each pass writes a different column, so the total
        // read for it still holds.
        q.ExecSQLFmt("UPDATE device SET %s = %d WHERE id = %d", column, device.GetInteger(column) + delta,
                     FDeviceId);
        if (lotFound) ChangeLots(lotId, static_cast<int>(i) + 2, delta);
      }
      FLast[i] = b;
    }
  }
  FFirst = false;
}

void TCounter::ChangeLots(int deviceLotId, int input, int delta) {
  TODBCStatement rules(FDb);
  if (!rules.ExecSQLFmt("SELECT c.*,k.lot_id FROM counter_item c left join counters k on c.cntr_id=k.id "
                        "WHERE device_id=%d and input=%d",
                        FDeviceId, input))
    return;
  // The updates run on their own statement while the rules stay open.
  TODBCStatement q(FDb);
  do {
    const int lot = rules.GetInteger("lot_id");
    std::string sql;
    switch (rules.GetInteger("chg_lot")) {
      case 1:
        sql = Format("UPDATE lot SET lot_count=lot_count+%d WHERE id=%d", delta, lot);
        break;
      case 2: {
        q.ExecSQLFmt("select lot_count from lot WHERE id=%d", lot);
        // The count stops at zero: 3 minus 5 is stored as 0, not -2.
        if (q.GetInteger("lot_count") - delta < 0) {
          sql = Format("UPDATE lot SET lot_count=0 WHERE id=%d", lot);
        } else {
          sql = Format("UPDATE lot SET lot_count=lot_count-%d WHERE id=%d", delta, lot);
        }
        break;
      }
      // Another chg_lot value leaves sql empty, so the rule is logged but changes no lot and
      // raises no flags.
      default:
        break;
    }
    FLog->Log("Counter sql: " + sql);
    if (!sql.empty()) {
      q.ExecSQL(sql);
      FlagLotDevices(deviceLotId);
      // The changed lot's own signs would show stale free spaces otherwise.
      if (lot != deviceLotId) FlagLotDevices(lot);
    }
  } while (rules.dbSkip(0, 1));
}

void TCounter::FlagLotDevices(int lotId) {
  TODBCStatement q(FDb);
  q.ExecSQLFmt("UPDATE device SET lf_output_flag = 1 WHERE lot_id = %d and lf_enabled <> 0", lotId);
  q.ExecSQLFmt("UPDATE device SET lf_sign_flag = 1 WHERE lot_id = %d and lf_sign <> 0", lotId);
}

void TCounter::IncSoftCount() {
  TODBCStatement device(FDb);
  device.ExecSQLFmt("SELECT * FROM device WHERE id = %d", FDeviceId);
  // Taking the new count here keeps CheckSoftCount from passing the same passage to the lots
  // again.
  FSoftCount = device.GetInteger("count_soft") + 1;
  const int lotId = device.GetInteger("lot_id");
  {
    TODBCStatement lot(FDb);
    if (lot.ExecSQLFmt("SELECT * FROM lot WHERE id = %d", lotId)) ChangeLots(lotId, 7, 1);
  }
  device.ExecSQLFmt("UPDATE device SET count_soft = count_soft + 1 WHERE id = %d", FDeviceId);
}

void TCounter::CheckSoftCount(TODBCStatement& statement) {
  // A failed read or a lost link is no count: the last one stays, or the
  // next good read would add the whole stored count to the lot.
  if (!statement.ExecSQLFmt("select * from device WHERE id = %d", FDeviceId) || LinkGone()) return;
  const int n = statement.GetInteger("count_soft");
  if (n > FSoftCount) {
    const int diff = n - FSoftCount;
    {
      TODBCStatement lot(FDb);
      const int lotId = statement.GetInteger("lot_id");
      if (lot.ExecSQLFmt("SELECT * FROM lot WHERE id = %d", lotId)) {
        FLog->Log("Timer Lot Change Value: " + IntToStr(diff));
        ChangeLots(lotId, 7, diff);
      }
    }
    FLog->Log("Soft Count Device Id: " + IntToStr(FDeviceId) + " was " + IntToStr(FSoftCount) + " is " +
              IntToStr(n) + " diff " + IntToStr(diff));
  }
  // A soft count that was reset is followed without changing any lot.
  FSoftCount = n;
}

}  // namespace halvex
