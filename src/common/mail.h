#pragma once
// One plain-text e-mail per call through an SMTP server (libcurl): no AUTH
// unless a user is given, no TLS, EHLO with HELO as fall-back, one RCPT per
// address. The call is synchronous and bounded in time (connect 5 s, the
// whole exchange 15 s), since its caller runs on the main thread.
//
// Status on return: "Sent", "No one to send to!" or the text of what ended
// the exchange (for a command the server refused, the server's reply; when
// the transport's global set-up failed, "Mail transport could not be set
// up: " and libcurl's text). A failure is never reported as "Sent" and
// nothing is raised for one. The Date header is read from `clock`.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace halvex {

// Connect, greeting and EHLO/HELO must be done within this time ...
constexpr long MailConnectTimeoutMs = 5'000;
// ... and everything, QUIT included, within this one.
constexpr long MailExchangeTimeoutMs = 15'000;

// Why an attempt got no answer from a server, so that a caller can hold
// off its next mails: no connection came about (refused, unreachable, not
// connected in time), or the server took the connection and then did not
// answer within the bounds above.
enum class TMailTrouble { None, NoConnection, NoAnswer };

// One mail with its addresses already split.
struct TMailRequest {
  std::string Host{};
  std::int32_t Port = 25;
  std::string User{};  // no AUTH when empty
  std::string Password{};
  std::string From{};
  std::vector<std::string> To{};
  std::vector<std::string> Bcc{};
  std::string Subject{};
  std::string Body{};                    // one line when not empty, ...
  std::vector<std::string> BodyLines{};  // ... then these
  std::string AttachFile{};              // a path or empty; see MailMessage
};

// What a mail reports back, and the clock of its Date header.
struct TMailContext {
  Clock& clock;                               // not owned
  std::string Status{};                       // out
  TMailTrouble Trouble = TMailTrouble::None;  // out; a refusal, a bad setting or a sent mail is None
};

// ToList and BccList are comma texts ("a@x, b@y"; a double-quoted item may
// hold a display name with a comma: "\"Smith, Ann <a@x>\""). AttachFile is a
// path or empty; the file is deleted after every attempt that the server
// greeted (sent or refused), and kept when no session came about. Sends
// with an empty password.
void MailMessage(const std::string& User, const std::string& Host, std::int32_t Port,
                 const std::string& From, const std::string& ToList, const std::string& BccList,
                 const std::string& Subject, const std::string& Body,
                 const std::string& AttachFile, TMailContext& context);
void MailMessage(const std::string& User, const std::string& Host, std::int32_t Port,
                 const std::string& From, const std::string& ToList, const std::string& BccList,
                 const std::string& Subject, const std::string& Body,
                 const std::string& AttachFile, std::string& Status, Clock& clock);

// The same with the addresses already split; BodyLines (may be null) are
// added after the Body line. Sends with an empty password.
void MailMessageLists(const std::string& User, const std::string& Host, std::int32_t Port,
                      const std::string& From, const std::vector<std::string>& ToList,
                      const std::vector<std::string>& BccList, const std::string& Subject,
                      const std::string& Body, const std::vector<std::string>* BodyLines,
                      const std::string& AttachFile, std::string& Status, Clock& clock);

// Builds, sends and disconnects. An address (sender, recipient or blind
// copy) holding a control character such as CR, LF or NUL, or an angle
// bracket inside the address itself, is refused before anything is sent.
void SendMailMessage(const TMailRequest& request, TMailContext& context);

// For tests: the transport's global set-up to run in place of libcurl's
// (a CURLcode as int); null restores libcurl's. The next mail runs it again.
using TransportSetUp = int (*)();
void SetMailTransportSetUpForTests(TransportSetUp setUp);

}  // namespace halvex
