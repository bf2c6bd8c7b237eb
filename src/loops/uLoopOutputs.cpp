/*
 * Drives the reader link from the loop's periodic work and writes the matching traces to the
 * database. UpdateOutputs works from flags in table device: soft counters are checked first, then
 * each flagged row is compared with its lot, sent to its reader and unflagged. ForceGate and
 * SyncTimeDate use only the reader link, while ManualOpen opens the gate and then books a
 * transaction. The reader link may be null, so it is tested before use, and statements are made
 * only after ConnectToODBC succeeded.
 */
#include "loops/uLoopOutputs.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "access/CardDecision.h"
#include "common/MessLog.h"
#include "db/ODBC.h"
#include "db/ODBCConn.h"
#include "db/ODBCStatement.h"
#include "loops/uCounter.h"
#include "readers/Card.h"

namespace halvex {

std::int16_t ReaderAddress(int address) {
  // One that does not fit goes to no reader rather than wrapping onto another.
  if (address < std::numeric_limits<std::int16_t>::min() || address > std::numeric_limits<std::int16_t>::max())
    return -1;
  return static_cast<std::int16_t>(address);
}

std::uint16_t LotFullOutputMask(int lfOutput) {
  // The bit number is taken modulo 32 the way a shift count is, so 0 and 1
  // (bits 30 and 31) select no output of the 16.
  const auto bit = static_cast<std::uint32_t>(static_cast<std::int64_t>(lfOutput) - 2) & 31u;
  // An lf_output of 2 gives bit 0 and mask 0x0001, 17 gives bit 15 and 0x8000, 18 gives bit 16 and
  // so 0. From 34 on the numbers come round to bit 0 again.
  return bit < 16 ? static_cast<std::uint16_t>(1u << bit) : std::uint16_t{0};
}

std::string LotFullSignText(int freeSpaces) {
  return std::string("\x14" "1" "\x0D" "\x16") + std::to_string(freeSpaces < 0 ? 0 : freeSpaces) + "\\1\\1";
}

// Binds to the loop's own holders, not to what they hold now, so a connection or reader link made
// later is still seen. The holders and the slot table must outlive this object.
TLoopOutputs::TLoopOutputs(const TLoopLinks& links, const TDeviceSlots& devices)
    : FLog(links.Log),
      FClock(links.Time),
      FLoopId(links.LoopId),
      FVerbose(links.Verbose),
      FDb(links.Db),
      FConn(links.Conn),
      FCard(links.Card),
      FSlots(devices) {}

void TLoopOutputs::SetSettings(TClockSyncSettings settings) {
  FSettings = settings;
  FSyncCount = 0;
}

void TLoopOutputs::UpdateOutputs() {
  try {
    if (!FConn->ConnectToODBC()) return;
    TODBCStatement tick(*FDb);
    // The counters borrow the tick statement, so they must be finished before the SELECT below
    // turns it into the cursor over the flagged devices.
    for (const TDeviceSlot& slot : FSlots)
      if (slot.Counter && slot.Counter->IsSoft()) slot.Counter->CheckSoftCount(tick);

    if (!tick.ExecSQLFmt("SELECT * FROM device WHERE loop_id = %d and (lf_sign_flag <> 0 or lf_output_flag <> 0)",
                         FLoopId))
      return;
    // A second statement, because tick still walks the device rows while the lot is read and the
    // flags are cleared.
    TODBCStatement lot(*FDb);
    do {
      const int deviceId = tick.GetInteger("id");
      const std::int16_t reader = ReaderAddress(tick.GetInteger("addr_ess"));
      const std::string name = tick.GetString("name");
      const bool outputFlag = tick.GetBoolean("lf_output_flag");
      const bool signFlag = tick.GetBoolean("lf_sign_flag");

      // Without a lot row there is nothing to compare, so both flags are dropped and the device is
      // not selected again each tick. The continue still runs dbSkip in the loop condition.
      if (!lot.ExecSQLFmt("SELECT * FROM lot WHERE id = %d", tick.GetInteger("lot_id"))) {
        lot.ExecSQLFmt("UPDATE device SET lf_output_flag = 0, lf_sign_flag = 0 WHERE id = %d", deviceId);
        continue;
      }
      // Copied out before any UPDATE runs on the same statement; the sign branch needs both values
      // after the output branch has used it.
      const int lotCount = lot.GetInteger("lot_count");
      const int capacity = lot.GetInteger("max_capacity");
      if (outputFlag) {
        const bool on = lotCount >= capacity;
        if (FCard) FCard->SetOutputs(reader, on, LotFullOutputMask(tick.GetInteger("lf_output")));
        lot.ExecSQLFmt("UPDATE device SET lf_output_flag = 0 WHERE id = %d", deviceId);
        if (FVerbose && FLog) FLog->Log("Lot full output is now " + std::string(on ? " On" : " Off") + " for " + name);
      }
      if (signFlag) {
        // Subtracted in 64 bits so that extreme stored values cannot overflow. A capacity of 100
        // with 105 counted gives -5, shown as 0.
        const std::int64_t spaces = static_cast<std::int64_t>(capacity) - lotCount;
        const int freeSpaces = spaces < 0 ? 0 : static_cast<int>(spaces > std::numeric_limits<int>::max()
                                                                      ? std::numeric_limits<int>::max()
                                                                      : spaces);
        if (FCard) FCard->SendSign(reader, LotFullSignText(freeSpaces));
        lot.ExecSQLFmt("UPDATE device SET lf_sign_flag = 0 WHERE id = %d", deviceId);
        if (FVerbose && FLog) FLog->Log("Lot full sign is being updated to " + std::to_string(freeSpaces) + " for " + name);
      }
    } while (tick.dbSkip(0, 1));
  } catch (const std::exception& e) {
    if (FLog) FLog->Log(std::string("EXCEPTION: UpdateOutputs ") + e.what());
  }
}

// Acts on a change only: an address out of range or a gate already in the wanted state gives
// false, with nothing sent or logged, so it can be called every tick.
bool TLoopOutputs::ForceGate(int reader, bool open) {
  if (reader < 0 || reader > TCard::kMaxReader) return false;
  // Without a reader link the commanded state stays down, as for a port
  // that is not open.
  const bool up = FCard ? FCard->GetGateUp(reader) : false;
  if (up == open) return false;
  if (FCard) FCard->SetGate(static_cast<std::int16_t>(reader), open);
  if (FVerbose && FLog) {
    if (open) {
      FLog->LogFmt("Loop id %d address %d forced open", FLoopId, reader);
    } else {
      FLog->LogFmt("Loop id %d address %d forced closed", FLoopId, reader);
    }
  }
  return true;
}

void TLoopOutputs::ManualOpen(std::int16_t reader, int pulse) {
  if (FLog) FLog->LogFmt("Manual open Loop Id %d address %d", FLoopId, static_cast<int>(reader));
  // The gate command goes out before the database is tried, so an unreachable database costs the
  // transaction row but not the opening.
  if (FCard) FCard->GateOpenMsg(reader, true, pulse, "Manual Open");
  if (!FConn->ConnectToODBC()) return;

  TODBCStatement device(*FDb);
  device.ExecSQLFmt("SELECT * FROM device WHERE loop_id = %d and addr_ess = %d", FLoopId, static_cast<int>(reader));
  TTransRow row;
  row.DateTime = FClock.Now();
  row.DeviceId = device.GetInteger("id");
  row.ErrorCode = 999;
  row.ErrorDesc = "Manual Open";
  row.CardNoAgain = TCardNumber(9999999);
  row.DeviceName = device.GetString("name");
  row.FirstName = device.GetString("remote_user");
  row.LastName = "IP:" + device.GetString("remote_ip");
  device.ExecSQL(TransInsertText(FDb->DriverKind(), row));
}

// With SyncEvery at 5, four calls only count and the fifth sends and starts again at 0. The log
// lines appear only when at least one device was served.
void TLoopOutputs::SyncTimeDate() {
  if (FSettings.SyncEvery <= 0) return;
  ++FSyncCount;
  if (FSyncCount < FSettings.SyncEvery) return;
  bool served = false;
  if (FCard) {
    for (int a = FCard->FirstReader(); a <= FCard->LastReader(); ++a) {
      const int kind = FSlots.Type(a);
      if (kind != dtTicketSpitter && !(kind == dtBarcodeExit && FSettings.SyncExitReader)) continue;
      if (!served && FLog) FLog->Log("Automated Sync Of Time/Date to Spitters & Exit Readers");
      served = true;
      FCard->SendTimeDate(static_cast<std::int16_t>(a), ClockText(FClock));
    }
  }
  if (served && FLog) FLog->Log("  Done T/D Sync");
  FSyncCount = 0;
}

}  // namespace halvex
