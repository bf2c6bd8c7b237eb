/*
 * Sends one ICMP echo through liboping and sorts what happened into three outcomes or an
 * exception. The host is first turned into numeric text and an address family, and only those
 * reach the ping object, so a name that does not resolve ends the call before that object exists.
 * Each call builds and destroys its own ping object, so nothing carries over to the next.
 */
#include "platform/Pinger.h"

#include <netdb.h>
#include <oping.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace halvex {
namespace {

struct PingObjDeleter {
  void operator()(pingobj_t* obj) const { ping_destroy(obj); }
};
using PingObj = std::unique_ptr<pingobj_t, PingObjDeleter>;

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

struct NumericAddress {
  std::string Text;
  int Family = AF_UNSPEC;
};

// Resolves the host ourselves so that an unknown name is a plain failed ping
// (like a host that does not answer), while liboping's own errors after that
// point are failures of the machinery.
std::optional<NumericAddress> Resolve(const std::string& host) {
  // getaddrinfo takes a C string, so a host with an embedded NUL would be looked up as just the
  // part before it.
  if (host.empty() || host.find('\0') != std::string::npos) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_RAW;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    char text[NI_MAXHOST];
    // Formats the address without a reverse lookup. The first IPv4 or IPv6 entry that can be
    // formatted wins, in the resolver's order.
    if (getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    return NumericAddress{text, ai->ai_family};
  }
  return std::nullopt;
}

// Copies the library's text into a string, because the throw that follows destroys the ping object
// holding it.
std::string ErrorOf(pingobj_t* obj, const char* what) {
  const char* err = ping_get_error(obj);
  return std::string(what) + ": " + (err != nullptr && *err != '\0' ? err : "unknown error");
}

}  // namespace

TEchoResult TIcmpPinger::Echo(const std::string& host, int payloadBytes, int timeoutMs) {
  const std::optional<NumericAddress> address = Resolve(host);
  if (!address) return TEchoResult::Failed;

  PingObj obj(ping_construct());
  if (!obj) throw EPingError("ping_construct failed");

  // liboping wants seconds: 1500 ms becomes 1.5, and zero or a negative time-out becomes 0.001.
  double timeout = std::max(timeoutMs, 1) / 1000.0;
  if (ping_setopt(obj.get(), PING_OPT_TIMEOUT, &timeout) < 0) throw EPingError(ErrorOf(obj.get(), "timeout"));
  int family = address->Family;
  if (ping_setopt(obj.get(), PING_OPT_AF, &family) < 0) throw EPingError(ErrorOf(obj.get(), "family"));
  // liboping takes the payload as a C string: that many letters.
  std::string payload(static_cast<std::size_t>(std::clamp(payloadBytes, 0, 1400)), 'a');
  // No byte is NUL, so the string's length is the payload size: 28 gives a to z and then ab, while
  // 5000 has been cut to 1400.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  if (ping_setopt(obj.get(), PING_OPT_DATA, payload.data()) < 0) throw EPingError(ErrorOf(obj.get(), "data"));

  if (ping_host_add(obj.get(), address->Text.c_str()) < 0) throw EPingError(ErrorOf(obj.get(), "open"));
  if (ping_send(obj.get()) < 0) throw EPingError(ErrorOf(obj.get(), "send"));

  pingobj_iter_t* it = ping_iterator_get(obj.get());
  if (it == nullptr) return TEchoResult::NoResult;
  double latency = -1.0;
  std::size_t size = sizeof latency;
  if (ping_iterator_get_info(it, PING_INFO_LATENCY, &latency, &size) != 0) return TEchoResult::NoResult;
  // The latency stays negative when no reply came in time, so -1.0 is Failed and 0.4 is Reply.
  return latency >= 0.0 ? TEchoResult::Reply : TEchoResult::Failed;
}

IPinger& SystemPinger() {
  static TIcmpPinger pinger;
  return pinger;
}

}  // namespace halvex
