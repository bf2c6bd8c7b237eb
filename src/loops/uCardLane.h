#pragma once
// The card lane of a loop: card data and reader memory records decided
// against the site database, the answer shown at the reader, the lift
// outputs of a special spot, the card event mail, and the low-security
// answer when the database cannot be reached.
#include <cstdint>
#include <optional>
#include <string>

#include "access/CardNumber.h"
#include "access/uCardCheck.h"
#include "loops/uCardMail.h"
#include "loops/uLoopLinks.h"

namespace halvex {

struct TCardOutputs;

// The card lane's ini settings.
struct TCardLaneSettings {
  bool LowSecurity = false;  // open without the database
  bool DebitExpiry = false;
  std::string EmailServer;   // empty: no card event mails
  int EmailPort = 0;
  std::string EmailFrom;
  std::string EmailTo;
};

class TCardLane {
 public:
  explicit TCardLane(const TLoopLinks& links);

  void CardAccess(std::int16_t reader, const std::string& data);
  void MemoryCard(std::int16_t reader, const std::string& data);
  // The low-security answer to card data or a memory record without the database.
  void LowSecurityOpen(std::int16_t reader, const std::string& data);
  void ResultMessage(TAccessResult code, std::int16_t reader, TCardNumber cardNo, std::string& msg);
  bool SpecialOutput(std::int16_t reader, int spot, int pulse);

  const TCardLaneSettings& Settings() const { return FSettings; }
  void SetSettings(TCardLaneSettings settings) { FSettings = std::move(settings); }
  // The pulse of the last decision, a barcode exit's too: the low-security
  // answer and a refused card text open with it.
  int LastPulse() const { return FLastPulse; }
  void SetLastPulse(int pulse) { FLastPulse = pulse; }

 private:
  // A card text that names no card number: refused as unknown, nothing booked.
  void RefuseCardText(std::int16_t reader, const std::string& text, bool answer);
  // The decision for a card text's number at a reader; nullopt when it was
  // not made or not booked (the low-security answer has then gone out when
  // on). A memory record (`memFlag`) is `data` itself, a live card "0000".
  std::optional<TAccessResult> Decide(std::int16_t reader, TCardNumber cardNo, bool memFlag,
                                      const std::string& data, TCardOutputs& out);
  // ResultMessage with `shown` for the number in the not-on-file message;
  // without a number no card row is looked up.
  void DisplayMessage(TAccessResult code, std::int16_t reader, std::optional<TCardNumber> cardNo,
                      const std::string& shown, std::string& msg);
  void CountPassage(std::int16_t reader) const { FCountPassage(reader); }

  TMessLog* const FLog;                     // not owned
  Clock& FClock;                            // not owned
  const int FLoopId;
  const bool& FVerbose;
  const std::unique_ptr<TODBC>& FDb;
  const std::unique_ptr<TCard>& FCard;
  const std::function<void(std::int16_t reader)>& FCountPassage;
  TCardLaneSettings FSettings;
  int FLastPulse = 0;
  TCardMail FCardMail{FClock};  // the card event mails and their pause
};

}  // namespace halvex
