#include "loops/uCardMail.h"

#include <exception>

#include "access/uCardCheck.h"
#include "common/MessLog.h"
#include "common/mail.h"

namespace halvex {

std::string CardMailBody(double cardNo, const std::string& firstName, const std::string& deviceName) {
  return "Card: " + CardNumberText(cardNo) + ", Name: " + firstName + ", Device: " + deviceName;
}

bool TCardMail::Paused() {
  if (FPaused && FClock.TickMs() >= FResumeTick) FPaused = false;
  return FPaused;
}

void TCardMail::Send(TMessLog* log, const std::string& server, int port, const std::string& from,
                     const std::string& to, const std::string& body) {
  if (Paused()) return;
  try {
    if (log != nullptr)
      log->Log("Sending email to: " + to + " Server: " + server + " Port: " + std::to_string(port));
    std::string status;
    bool connectFailed = false;
    MailMessage("", server, port, from, to, "", "Card Event", body, "", status, connectFailed, FClock);
    if (status != "Sent" && log != nullptr) log->Log("Email not sent: " + status);
    if (connectFailed) {
      FPaused = true;
      FResumeTick = FClock.TickMs() + PauseMs;
      if (log != nullptr) log->Log("Email server " + server + " not reached, emails skipped for 5 minutes");
    }
  } catch (const std::exception&) {
    if (log != nullptr) log->Log("Exception in MailMessage()");
  }
}

}  // namespace halvex
