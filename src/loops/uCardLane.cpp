#include "loops/uCardLane.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "access/CardDecision.h"
#include "access/ResultText.h"
#include "access/uCardCheck.h"
#include "common/Convert.h"
#include "common/Format.h"
#include "common/MessLog.h"
#include "db/ODBC.h"
#include "db/ODBCConn.h"
#include "db/ODBCStatement.h"
#include "readers/Card.h"

namespace halvex {

namespace {

void LogLine(TMessLog* log, std::string_view line) {
  if (log != nullptr) log->Log(line);
}

// The link went down while a decision ran: its statements failed, so the
// database never judged the card. A granted decision whose writes failed is
// the same case: nothing of it was booked.
bool LinkLost(const TODBC& db) { return !db.Connected() || db.Dead(); }

// The template column of a result code (soft flag cleared); null outside 0 to 6.
const char* MessageColumn(TAccessResult code) {
  switch (WithoutSoftFlag(code)) {
    case arAccepted: return "accepted";
    case arNotOnFile: return "not_on_file";
    case arNoValidAccess: return "access";
    case arExpired: return "inac_tive";
    case arPassback: return "passback";
    case arGroupMax: return "max_group";
    case arNotInPath: return "not_on_path";
    default: return nullptr;
  }
}

}  // namespace

TCardLane::TCardLane(const TLoopLinks& links)
    : FLog(links.Log),
      FClock(links.Time),
      FLoopId(links.LoopId),
      FVerbose(links.Verbose),
      FDb(links.Db),
      FCard(links.Card),
      FCountPassage(links.CountPassage) {}

void TCardLane::LowSecurityOpen(std::int16_t reader, const std::string& data) {
  if (FCard) FCard->GateOpenMsg(reader, true, FLastPulse, "Thank you...");
  if (FVerbose)
    LogLine(FLog, "Cannot connect to DB!  Card Allowed, Loop Id " + std::to_string(FLoopId) + " address " +
                      std::to_string(reader) + ", Card " + data);
}

void TCardLane::RefuseCardText(std::int16_t reader, const std::string& text, bool answer) {
  // Read as a float such a text would be rounded to some card's number.
  LogLine(FLog, "Card |" + text + "| refused as unknown: not a whole number of at most " +
                    std::to_string(MaxCardNumberDigits) + " digits");
  if (!answer || !FCard) return;
  std::string msg;
  DisplayMessage(arNotOnFile, reader, std::nullopt, text, msg);
  FCard->GateOpenMsg(reader, false, FLastPulse, msg);
}

std::optional<TAccessResult> TCardLane::Decide(std::int16_t reader, TCardNumber cardNo, bool memFlag,
                                             const std::string& data, TCardOutputs& out) {
  const TAccessResult code =
      ProcessCard({FLog, *FDb, FClock, FVerbose},
                  {.LoopId = FLoopId, .Address = reader, .CardNumber = cardNo, .MemFlag = memFlag,
                   .MemoryRecord = memFlag ? data : "0000", .DebitExpiry = FSettings.DebitExpiry},
                  out);
  if (LinkLost(*FDb) || out.BookingFailed) {
    if (FSettings.LowSecurity) LowSecurityOpen(reader, data);
    return std::nullopt;
  }
  return code;
}

void TCardLane::CardAccess(std::int16_t reader, const std::string& data) {
  const std::optional<TCardNumber> number = CardNumberOfText(data);
  if (!number) {
    RefuseCardText(reader, data, true);
    return;
  }
  const TCardNumber cardNo = *number;
  TCardOutputs out;
  const std::optional<TAccessResult> decided = Decide(reader, cardNo, false, data, out);
  if (!decided) return;
  const TAccessResult code = *decided;
  const int pulse = out.OpenPulse;
  FLastPulse = pulse;
  std::string msg;
  ResultMessage(code, reader, cardNo, msg);
  if (!IsGranted(code)) {
    if (FCard) FCard->GateOpenMsg(reader, false, pulse, msg);
    return;
  }
  if (!SpecialOutput(reader, out.SpecialOutput, pulse) && FCard) FCard->GateOpenMsg(reader, true, pulse, msg);
  if (FVerbose)
    LogLine(FLog, "Card Allowed, Loop Id " + std::to_string(FLoopId) + " address " + std::to_string(reader) +
                      ", Card " + cardNo.ColumnText());
  // Sent before the count, on this thread; bounded and paused by the sender.
  if (!FSettings.EmailServer.empty())
    FCardMail.Send(FLog, FSettings.EmailServer, FSettings.EmailPort, FSettings.EmailFrom, FSettings.EmailTo,
                   CardMailBody(cardNo, out.FirstName, out.DeviceName));
  CountPassage(reader);
}

void TCardLane::MemoryCard(std::int16_t reader, const std::string& data) {
  const std::string text = Copy(data, 11, 999);
  const std::optional<TCardNumber> number = CardNumberOfText(text);
  // A memory record gets no answer, refused or not.
  if (!number) {
    RefuseCardText(reader, text, false);
    return;
  }
  const TCardNumber cardNo = *number;
  TCardOutputs out;
  // An invalid record date raises before anything is booked.
  const std::optional<TAccessResult> decided = Decide(reader, cardNo, true, data, out);
  if (!decided || !IsGranted(*decided)) return;
  if (FVerbose)
    LogLine(FLog, "Memory Card Success, Loop Id " + std::to_string(FLoopId) + " address " + std::to_string(reader) +
                      ", Card " + cardNo.ColumnText());
  CountPassage(reader);
}

void TCardLane::ResultMessage(TAccessResult code, std::int16_t reader, TCardNumber cardNo, std::string& msg) {
  DisplayMessage(code, reader, cardNo, cardNo.ColumnText(), msg);
}

void TCardLane::DisplayMessage(TAccessResult code, std::int16_t reader, std::optional<TCardNumber> cardNo,
                           const std::string& shown, std::string& msg) {
  TODBCStatement card(*FDb);
  TODBCStatement cardType(*FDb);
  TODBCStatement device(*FDb);
  TODBCStatement messages(*FDb);
  int msgId = 0;
  if (cardNo && FindCard(card, *cardNo) && FindCardType(card, cardType)) msgId = cardType.GetInteger("msg_id");
  if (msgId <= 0 && device.ExecSQLFmt("SELECT msg_id FROM device WHERE loop_id = %d and addr_ess = %d", FLoopId,
                                      static_cast<int>(reader)))
    msgId = device.GetInteger("msg_id");
  if (!messages.ExecSQLFmt("SELECT * FROM messages WHERE id = %d", msgId))
    messages.ExecSQL("SELECT * FROM messages WHERE id = 1");
  msg = "Unknown Error";
  if (const char* column = MessageColumn(code)) {
    const std::string overrideText = WithoutSoftFlag(code) == arNotOnFile ? shown : std::string();
    msg = ExpandMessage(card, messages.GetString(column), cardType, overrideText, FClock);
  }
}

bool TCardLane::SpecialOutput(std::int16_t reader, int spot, int pulse) {
  if (spot <= 0) return false;
  TODBCStatement spots(*FDb);
  if (!spots.DoSQLFmt("select * from spots where number=%d", spot)) {
    if (FVerbose) LogLine(FLog, Format("'Special' output.  %d NOT Found in Spots file", spot));
    return false;
  }
  const int floor = spots.GetInteger("floor");
  if (floor <= 0) {
    if (FVerbose) LogLine(FLog, Format("'Special' output %d invalid", floor));
    return false;
  }
  if (FVerbose) LogLine(FLog, Format("'Special' output %d going On!", floor));
  if (!FCard) return true;
  if (floor >= 4) {
    FCard->GateOpenMsg(reader, true, pulse, "Going Up!");
  } else {
    FCard->GateOpenMsg(reader, false, pulse, "Going Up!");
    // Floors 1, 2, 3 have their lift on outputs 1, 3, 4.
    const std::int64_t time = std::clamp<std::int64_t>(std::int64_t{pulse} * 10, 5, INT32_MAX);
    FCard->PulseOutput(reader, floor > 1 ? floor + 1 : floor, static_cast<int>(time));
  }
  return true;
}

}  // namespace halvex
