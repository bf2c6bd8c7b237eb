#pragma once
// The loop's operations of the periodic work: lot-full outputs and signs,
// held gates, manual opens and the clock sync of ticket spitters and
// barcode exits. Main thread only, between the loop's event handlers.
#include <cstdint>
#include <string>

#include "loops/uDeviceSlots.h"
#include "loops/uLoopLinks.h"

namespace halvex {

// A stored device address as the reader component takes it; -1 (no reader)
// for one outside its range.
std::int16_t ReaderAddress(int address);
// The output mask of a device's lf_output for TCard::SetOutputs: 2 to 17
// select bits 0 to 15; 0, 1 and 18 to 33 select none.
std::uint16_t LotFullOutputMask(int lfOutput);
// The lot-full sign text: 0x14, "1", 0x0D, 0x16, the free spaces in decimal
// (0 when negative), then backslash "1" backslash "1".
std::string LotFullSignText(int freeSpaces);

// The clock sync's ini settings.
struct TClockSyncSettings {
  int SyncEvery = 0;  // minutes; 0: no sync
  bool SyncExitReader = true;
};

class TLoopOutputs {
 public:
  TLoopOutputs(const TLoopLinks& links, const TDeviceSlots& devices);

  void UpdateOutputs();
  bool ForceGate(int reader, bool open);
  void ManualOpen(std::int16_t reader, int pulse);
  // Called once a minute: every SyncEvery calls the spitters (and the exits
  // with SyncExitReader) get the loop's date and time.
  void SyncTimeDate();

  const TClockSyncSettings& Settings() const { return FSettings; }
  // Also starts the count of minutes again.
  void SetSettings(TClockSyncSettings settings);
  // The minutes counted towards the next sync.
  int SyncCount() const { return FSyncCount; }

 private:
  TMessLog* const FLog;  // not owned
  Clock& FClock;         // not owned
  const int FLoopId;
  const bool& FVerbose;
  const std::unique_ptr<TODBC>& FDb;
  const std::unique_ptr<TODBCConn>& FConn;
  const std::unique_ptr<TCard>& FCard;
  const TDeviceSlots& FSlots;
  TClockSyncSettings FSettings;
  int FSyncCount = 0;
};

}  // namespace halvex
