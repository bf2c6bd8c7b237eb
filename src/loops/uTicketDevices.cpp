/*
 * Hands ticket records and exit barcodes to the loop's ticket rules and passes the outcome on.
 * Both paths count a passage only on success: a stored record, or a check that ends in esAccepted.
 */
#include "loops/uTicketDevices.h"

#include "common/MessLog.h"
#include "loops/uCardLane.h"
#include "readers/Card.h"

namespace halvex {

TTicketDevices::TTicketDevices(const TLoopLinks& links, TCardLane& cards)
    : FLog(links.Log),
      FClock(links.Time),
      FLoopId(links.LoopId),
      FDb(links.Db),
      FCard(links.Card),
      FCountPassage(links.CountPassage),
      FCards(cards) {}

void TTicketDevices::TicketIssued(std::int16_t reader, const std::string& data) {
  if (StoreTicketRecord(*FDb, FLog, data, FClock.Now())) CountPassage(reader);
}

void TTicketDevices::CheckBarcode(std::int16_t reader, const std::string& barcode) {
  const TExitCheck check = CheckExitPass(*FDb, FLog, FSettings, FLoopId, reader, barcode, FClock.Now());
  const bool open = check.State == esAccepted;
  const std::string text = ExitStateText(check.State);
  // Handed over whatever the outcome, so a refused ticket also replaces the last pulse.
  FCards.SetLastPulse(check.Pulse);
  if (FCard) FCard->GateOpenMsg(reader, open, check.Pulse, text);
  if (FLog != nullptr)
    FLog->LogFmt("Card1.GateOpenMsg(%d, %s, %d, %s)", static_cast<int>(reader), NoYesText(open), check.Pulse, text);
  if (open) CountPassage(reader);
}

}  // namespace halvex
