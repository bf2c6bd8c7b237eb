#pragma once
// The ticket devices of a loop: the issue records of ticket spitters stored
// in the inventory, and the barcodes read at barcode exits checked, answered
// and booked. The rules themselves are the free functions of uLoopTickets.h.
#include <cstdint>
#include <string>

#include "loops/uLoopLinks.h"
#include "loops/uLoopTickets.h"

namespace halvex {

class TCardLane;

class TTicketDevices {
 public:
  // `cards` gets the pulse of each exit check for its next low-security answer.
  TTicketDevices(const TLoopLinks& links, TCardLane& cards);

  void TicketIssued(std::int16_t reader, const std::string& data);
  void CheckBarcode(std::int16_t reader, const std::string& barcode);

  const TExitSettings& Settings() const { return FSettings; }
  void SetSettings(TExitSettings settings) { FSettings = std::move(settings); }

 private:
  void CountPassage(std::int16_t reader) const { FCountPassage(reader); }

  TMessLog* const FLog;  // not owned
  Clock& FClock;         // not owned
  const int FLoopId;
  const std::unique_ptr<TODBC>& FDb;
  const std::unique_ptr<TCard>& FCard;
  const std::function<void(std::int16_t reader)>& FCountPassage;
  TCardLane& FCards;  // not owned
  TExitSettings FSettings;
};

}  // namespace halvex
