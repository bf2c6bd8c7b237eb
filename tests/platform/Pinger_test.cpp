#include "platform/Pinger.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace halvex {
namespace {

bool IsRoot() { return geteuid() == 0; }

struct EchoCase {
  const char* Host;
  TEchoResult Expected;
};

TEST(IcmpPinger, AnswersOnLoopbackAndFailsForUnknownNames) {
  if (!IsRoot()) GTEST_SKIP() << "ICMP echo needs root (tests run as root)";
  const EchoCase cases[] = {
      {"127.0.0.1", TEchoResult::Reply},
      {"localhost", TEchoResult::Reply},
      {"127.0.0.1 ; touch /tmp/halvex-ping-injected", TEchoResult::Failed},
      {"no-such-host.invalid", TEchoResult::Failed},
      {"", TEchoResult::Failed},
  };
  TIcmpPinger pinger;
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.Host);
    EXPECT_EQ(pinger.Echo(c.Host, 24, 700), c.Expected);
  }
  // The host text is only a name to resolve, never a command line.
  EXPECT_NE(access("/tmp/halvex-ping-injected", F_OK), 0);
}

// Watches the ICMP traffic of the host (loopback traffic included) through a
// raw socket of its own: payload sizes of the echo requests seen.
class IcmpWatch {
 public:
  IcmpWatch() : FFd(socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_ICMP)) {}
  ~IcmpWatch() {
    if (FFd >= 0) close(FFd);
  }
  bool Ok() const { return FFd >= 0; }
  // Payload sizes of the echo requests to 127.0.0.1 received so far.
  std::vector<int> RequestPayloads() {
    std::vector<int> sizes;
    unsigned char buf[2048];
    pollfd p{FFd, POLLIN, 0};
    while (poll(&p, 1, sizes.empty() ? 5000 : 0) > 0) {
      const ssize_t n = recv(FFd, buf, sizeof buf, 0);
      if (n <= 0) break;
      const int ihl = (buf[0] & 0x0F) * 4;
      if (n < ihl + 8) continue;
      in_addr dst{};
      std::memcpy(&dst, buf + 16, sizeof dst);
      if (buf[ihl] == 8 && dst.s_addr == htonl(INADDR_LOOPBACK)) sizes.push_back(static_cast<int>(n) - ihl - 8);
    }
    return sizes;
  }

 private:
  int FFd;
};

TEST(IcmpPinger, SendsTheRequestedPayload) {
  if (!IsRoot()) GTEST_SKIP() << "ICMP echo needs root (tests run as root)";
  IcmpWatch watch;
  ASSERT_TRUE(watch.Ok());
  ASSERT_EQ(TIcmpPinger().Echo("127.0.0.1", 24, 700), TEchoResult::Reply);
  const std::vector<int> sizes = watch.RequestPayloads();
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.front(), 24);
}

TEST(IcmpPinger, ReplyOnIpv6LoopbackWhenConfigured) {
  if (!IsRoot()) GTEST_SKIP() << "ICMP echo needs root (tests run as root)";
  TIcmpPinger pinger;
  TEchoResult r = TEchoResult::NoResult;
  try {
    r = pinger.Echo("::1", 24, 700);
  } catch (const EPingError& e) {
    GTEST_SKIP() << "no IPv6 on this host: " << e.what();
  }
  EXPECT_EQ(r, TEchoResult::Reply);
}

// Without the right to open an ICMP socket the request cannot be made at all:
// that is an error of the machinery with a readable message, not a plain
// failed ping. Checked in a child process that gives up root.
TEST(IcmpPinger, RaisesWithoutThePrivilegeToPing) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to drop it in a child";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 3;
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      try {
        TIcmpPinger().Echo("127.0.0.1", 24, 700);
        code = 1;
      } catch (const EPingError& e) {
        code = std::string(e.what()).empty() ? 2 : 0;
      } catch (...) {
        code = 2;
      }
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 1) GTEST_SKIP() << "unprivileged ICMP is allowed on this host";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace halvex
