#pragma once
// Reads back what the test SMTP sink (smtp_sink.py, started by the test
// command) stored: one file per accepted message, with its envelope.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestServers.h"

namespace halvex {

struct TSinkMessage {
  std::string HeloName;                 // as given with EHLO or HELO
  std::string MailFrom;                 // envelope sender
  std::vector<std::string> Recipients;  // envelope recipients, in order
  std::string Data;                     // the message as received

  std::string HeaderBlock() const;  // up to the first empty line
  std::string Body() const;         // after it
  // Unfolded values of every header of that name (any letter case).
  std::vector<std::string> Headers(std::string_view name) const;
};

class TSmtpSink {
 public:
  // From HALVEX_TEST_SMTP_HOST/PORT/DIR; none when they are unset (the
  // caller then uses HALVEX_NEED).
  static std::optional<TSmtpSink> FromEnvironment();

  std::string Host;
  int Port = 0;
  std::string Dir;

  // Every stored message whose file holds `marker`, oldest first.
  std::vector<TSinkMessage> MessagesWith(std::string_view marker) const;
};

}  // namespace halvex
