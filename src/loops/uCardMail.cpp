#include "loops/uCardMail.h"

#include <exception>

#include "access/CardNumber.h"
#include "common/MessLog.h"
#include "common/mail.h"

namespace halvex {

std::string CardMailBody(TCardNumber cardNo, const std::string& firstName, const std::string& deviceName) {
  return "Card: " + cardNo.ColumnText() + ", Name: " + firstName + ", Device: " + deviceName;
}

bool TCardMail::Paused() {
  // No timer ends the pause: the first call at or after the resume tick clears it.
  if (FPaused && FClock.TickMs() >= FResumeTick) FPaused = false;
  return FPaused;
}

void TCardMail::Send(TMessLog* log, const std::string& server, int port, const std::string& from,
                     const std::string& to, const std::string& body) {
  if (Paused()) return;
  try {
    if (log != nullptr)
      log->Log("Sending email to: " + to + " Server: " + server + " Port: " + std::to_string(port));
    TMailContext mail{.clock = FClock};
    MailMessage("", server, port, from, to, "", "Card Event", body, "", mail);
    if (mail.Status != "Sent" && log != nullptr) log->Log("Email not sent: " + mail.Status);
    const TMailTrouble trouble = mail.Trouble;
    // A server that took the connection and then kept silent would cost
    // the same wait at every card, as one that is not there.
    if (trouble != TMailTrouble::None) {
      FPaused = true;
      FResumeTick = FClock.TickMs() + PauseMs;
      if (log != nullptr)
        log->Log("Email server " + server +
                 (trouble == TMailTrouble::NoConnection ? " not reached" : " did not answer in time") +
                 ", emails skipped for 5 minutes");
    }
  } catch (const std::exception&) {
    if (log != nullptr) log->Log("Exception in MailMessage()");
  }
}

}  // namespace halvex
