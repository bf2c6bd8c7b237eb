#pragma once
// The "Card Event" e-mail of a card that passes. It is sent on the main
// thread before the passage is counted, so a mail server that cannot be
// reached would hold up every loop at every card: after a mail that got no
// connection to the server, or no answer in time from one that took the
// connection, the mails of the next five minutes are skipped (one log line
// when the pause begins), and the first mail after it is tried again.
#include <cstdint>
#include <string>

#include "access/CardNumber.h"
#include "platform/Clock.h"

namespace halvex {

class TMessLog;

// "Card: <number>, Name: <first name>, Device: <device name>".
std::string CardMailBody(TCardNumber cardNo, const std::string& firstName, const std::string& deviceName);

class TCardMail {
 public:
  static constexpr std::int64_t PauseMs = 5 * 60'000;

  explicit TCardMail(Clock& clock) : FClock(clock) {}

  // Sends one mail to the comma list `to` (logging to `log`, which may be
  // null), or skips it during a pause. A status other than "Sent" is logged.
  void Send(TMessLog* log, const std::string& server, int port, const std::string& from, const std::string& to,
            const std::string& body);
  bool Paused();

 private:
  Clock& FClock;  // not owned
  bool FPaused = false;
  std::int64_t FResumeTick = 0;  // first tick at which mails are tried again
};

}  // namespace halvex
