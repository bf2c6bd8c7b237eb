// A server that stops answering in the middle of a connection: the statement
// wait cancels, then gives the text up, marks the link dead and returns, and
// the connection can be opened again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/ODBCStatement.h"
#include "support/OdbcHarness.h"

namespace halvex {
namespace {

using test::Backend;
using test::TestDatabase;

// A loopback TCP relay to the server that can be frozen: once frozen it
// accepts and keeps every connection but passes no byte either way.
class FreezingRelay {
 public:
  FreezingRelay(const std::string& host, int port) : FHost(host), FPort(port) {
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (FListen < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        listen(FListen, 16) != 0 || getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    FLocalPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~FreezingRelay() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    for (int fd : FSockets) close(fd);
    if (FListen >= 0) close(FListen);
  }
  int Port() const { return FLocalPort; }
  void Freeze() { FFrozen = true; }

 private:
  int ConnectToServer() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(FPort));
    inet_pton(AF_INET, FHost.c_str(), &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  void Run() {
    std::vector<std::pair<int, int>> pairs;  // client, server
    while (!FStop) {
      std::vector<pollfd> fds{{FListen, POLLIN, 0}};
      if (!FFrozen) {
        for (auto& [c, s] : pairs) {
          fds.push_back({c, POLLIN, 0});
          fds.push_back({s, POLLIN, 0});
        }
      }
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          FSockets.push_back(client);
          if (!FFrozen) {
            const int server = ConnectToServer();
            if (server >= 0) {
              FSockets.push_back(server);
              pairs.emplace_back(client, server);
            }
          }
        }
      }
      if (FFrozen) continue;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const auto& pair = pairs[(i - 1) / 2];
        const int to = fds[i].fd == pair.first ? pair.second : pair.first;
        char buffer[16384];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          (void)!write(to, buffer, static_cast<std::size_t>(n));
        } else {
          shutdown(to, SHUT_WR);
        }
      }
    }
  }

  std::string FHost;
  int FPort;
  int FListen = -1;
  int FLocalPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FFrozen{false};
  std::vector<int> FSockets;  // owned, closed at the end
  std::thread FThread;
};

TEST(StuckServer, StatementIsGivenUpAndTheLinkMarkedDead) {
  std::string why;
  auto db = TestDatabase::Create(Backend::Postgres, &why);
  if (!db) HALVEX_NEED(why);
  FreezingRelay relay(std::getenv("HALVEX_TEST_PG_HOST"), std::atoi(std::getenv("HALVEX_TEST_PG_PORT")));
  ASSERT_NE(relay.Port(), 0);
  test::ConnectionParams params = db->Params();
  params.Custom = "Server=127.0.0.1;Port=" + std::to_string(relay.Port());

  test::TestLog log;
  auto odbc = std::make_unique<TODBC>(SystemClock());
  odbc->SetLog(&log.Log());
  odbc->SetReportErrors(true);
  ASSERT_TRUE(params.Connect(*odbc));
  odbc->SetBindColumns(true);
  odbc->SetStatementTimeout(1);
  auto s = std::make_unique<TODBCStatement>(*odbc);
  TODBCStatement other(*odbc);
  ASSERT_TRUE(s->ExecSQL("SELECT 1 AS one"));
  ASSERT_TRUE(other.ExecSQL("SELECT 1 AS one"));
  relay.Freeze();

  // Everything from here on must come back; a hang fails the test.
  auto done = std::async(std::launch::async, [&] {
    const bool ran = s->ExecSQL("SELECT 2 AS two");
    const bool dead = odbc->IsDead();
    const bool allocated = s->Allocated();
    s.reset();
    // Nothing more goes to the driver on that link.
    const bool noNewStatement = !TODBCStatement(*odbc).Allocated();
    const bool noCommit = !odbc->EndTran(true);
    // Closes nothing of the link the stuck text still holds.
    odbc->DisconnectFromDataSource();
    const bool otherReleased = !other.Allocated();
    const bool reconnected = db->Params().Connect(*odbc);
    TODBCStatement again(*odbc);
    const bool after = again.ExecSQL("SELECT 3 AS three") && again.GetInteger("three") == 3;
    return std::vector<bool>{ran,           dead,        allocated, noNewStatement,
                             noCommit,      otherReleased, reconnected, after};
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(done.get(), (std::vector<bool>{false, true, false, true, true, true, true, true}));
  const std::vector<std::string> lines = log.Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Statement time-out: cancelling the statement");
  EXPECT_EQ(lines[1], "Statement time-out: statement given up, connection marked dead");
  EXPECT_EQ(lines[2], "SELECT 2 AS two");  // the failed text
  EXPECT_EQ(lines[3], "Connection left behind: a statement on it did not end");
}

}  // namespace
}  // namespace halvex
