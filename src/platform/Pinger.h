#pragma once
// One ICMP echo to a host, behind a small interface so that the connection
// keeper can be driven by a scripted pinger in tests. The host text is only
// ever handed to name resolution; nothing runs a shell or a program.
#include <stdexcept>
#include <string>

namespace halvex {

// The outcome of one echo request.
enum class TEchoResult {
  Reply,     // an echo reply came back within the time-out (status 0)
  Failed,    // a definite answer that is no reply: time-out, host unknown
  NoResult,  // nothing at all came back; the caller may ask again
};

// The ping machinery itself failed (no ICMP socket, no privilege, send
// refused). Its message goes to the log as it stands.
class EPingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IPinger {
 public:
  virtual ~IPinger() = default;
  // Sends one echo request with `payloadBytes` bytes of data to `host` (a
  // name or a numeric address) and waits at most `timeoutMs` for the reply.
  // Raises EPingError when the request could not be made at all.
  virtual TEchoResult Echo(const std::string& host, int payloadBytes, int timeoutMs) = 0;
};

// The real pinger: an in-process ICMP (or ICMPv6) echo through liboping. It
// needs root or CAP_NET_RAW; without them every Echo raises EPingError.
class TIcmpPinger : public IPinger {
 public:
  TEchoResult Echo(const std::string& host, int payloadBytes, int timeoutMs) override;
};

// The process-wide real pinger (stateless, safe from any thread).
IPinger& SystemPinger();

}  // namespace halvex
