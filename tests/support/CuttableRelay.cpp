/*
 * Passes TCP connections from a loopback port on to a server, so that a test can break or stall
 * them at will. One thread owns the connection pairs and does all accepting, copying and closing
 * of them; the public calls only set flags and write a byte to a pipe that wakes it. A cut closes
 * the pairs and turns new clients away until restored, while a freeze leaves connections open but
 * moves no more bytes.
 */
#include "support/CuttableRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace halvex::test {

CuttableRelay::CuttableRelay(std::string host, int port) : FHost(std::move(host)), FPort(port) {
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Bound with port 0, so the system picks a free one and getsockname reads it back. If any step
  // fails, no thread is started.
  if (FListen < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(FListen, 16) != 0 ||
      getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe2(FWake, O_CLOEXEC) != 0)
    return;
  FLocalPort = ntohs(a.sin_port);
  FThread = std::thread([this] { Run(); });
}

std::unique_ptr<CuttableRelay> CuttableRelay::ToTestPostgres() {
  const char* host = std::getenv("HALVEX_TEST_PG_HOST");
  const char* port = std::getenv("HALVEX_TEST_PG_PORT");
  return std::make_unique<CuttableRelay>(host ? host : "127.0.0.1", port ? std::atoi(port) : 0);
}

// The descriptors are closed only after the join, since the thread polls them until it ends.
CuttableRelay::~CuttableRelay() {
  FStop = true;
  if (FWake[1] >= 0) (void)!write(FWake[1], "x", 1);
  if (FThread.joinable()) FThread.join();
  for (int fd : {FListen, FWake[0], FWake[1]})
    if (fd >= 0) close(fd);
}

void CuttableRelay::Cut() {
  // Set before the request is counted: once the thread sees the request, it no longer connects new
  // clients.
  FCut = true;
  ++FCutRequests;
  if (FWake[1] >= 0) (void)!write(FWake[1], "x", 1);
  // Returns once the relay thread has closed what it relayed.
  while (FCutRequests.load() != 0 && FThread.joinable()) std::this_thread::yield();
}

// Lets new clients through again; connections closed by the cut stay closed.
void CuttableRelay::Restore() { FCut = false; }

// Unlike Cut, this does not wait for the relay thread.
void CuttableRelay::Freeze() {
  FFrozen = true;
  if (FWake[1] >= 0) (void)!write(FWake[1], "x", 1);
}

int CuttableRelay::ConnectToServer() const {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(FPort));
  // Takes a numeric IPv4 address only; host names are not looked up.
  inet_pton(AF_INET, FHost.c_str(), &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void CuttableRelay::CloseAll(std::vector<Pair>& pairs) {
  for (const Pair& p : pairs) {
    close(p.client);
    close(p.server);
  }
  pairs.clear();
}

void CuttableRelay::Run() {
  std::vector<Pair> pairs;
  std::vector<int> held;  // accepted while frozen: kept, never served
  while (!FStop) {
    if (FCutRequests.load() != 0) {
      CloseAll(pairs);
      // Reset only after the closing, because Cut spins until it reads 0.
      FCutRequests = 0;
    }
    std::vector<pollfd> fds{{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    const bool frozen = FFrozen;
    if (!frozen) {
      for (const Pair& p : pairs) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
    }
    // The 200 ms limit makes the loop look at its flags even without a wake-up.
    if (poll(fds.data(), fds.size(), 200) <= 0) continue;
    if (fds[1].revents & POLLIN) {
      char drain[16];
      (void)!read(FWake[0], drain, sizeof drain);
    }
    if (fds[0].revents & POLLIN) {
      const int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0 && FFrozen) {
        held.push_back(client);
      } else if (client >= 0) {
        const int server = FCut ? -1 : ConnectToServer();
        if (server < 0) {
          close(client);
        } else {
          pairs.push_back({client, server});
        }
      }
    }
    std::vector<std::size_t> ended;
    // Bytes that came in as the relay froze stay where they are.
    for (std::size_t i = 2; i < fds.size() && !FFrozen; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // Slots 0 and 1 are the listener and the pipe, then two per pair: slot 5 gives (5 - 2) / 2 =
      // 1, the server side of the second pair.
      const std::size_t pi = (i - 2) / 2;
      if (pi >= pairs.size()) continue;
      const Pair& pair = pairs[pi];
      const int to = fds[i].fd == pair.client ? pair.server : pair.client;
      char buffer[16384];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (void)!write(to, buffer, static_cast<std::size_t>(n));
      } else {
        ended.push_back(pi);
      }
    }
    // Either side ending ends the pair, from the back so indexes stay valid.
    std::sort(ended.begin(), ended.end());
    // Both sides can end in the same round and list their pair twice; a second pass would close
    // and erase the wrong one.
    ended.erase(std::unique(ended.begin(), ended.end()), ended.end());
    for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
      close(pairs[*it].client);
      close(pairs[*it].server);
      pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(*it));
    }
  }
  CloseAll(pairs);
  for (int fd : held) close(fd);
}

}  // namespace halvex::test
