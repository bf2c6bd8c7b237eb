#pragma once
// A loopback TCP relay in front of a server (the PostgreSQL of the test
// command) that a test can cut: Cut() closes every relayed connection and,
// until Restore(), closes each new one at once, as a database host that
// went away would. Freeze() plays a host that hangs instead: from then on
// every connection, old and new, is kept open and passes no byte either
// way. Clients connect to 127.0.0.1:Port().
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvex::test {

class CuttableRelay {
 public:
  CuttableRelay(std::string host, int port);
  ~CuttableRelay();
  CuttableRelay(const CuttableRelay&) = delete;
  CuttableRelay& operator=(const CuttableRelay&) = delete;

  // In front of the PostgreSQL server of the test command.
  static std::unique_ptr<CuttableRelay> ToTestPostgres();

  // 0 when the relay could not listen.
  int Port() const { return FLocalPort; }
  // The connection options that reach the server through the relay.
  std::string ConnectionOptions() const { return "Server=127.0.0.1;Port=" + std::to_string(FLocalPort); }
  void Cut();
  void Restore();
  // For good: nothing is relayed any more, nothing is closed.
  void Freeze();

 private:
  struct Pair {
    int client;
    int server;
  };
  void Run();
  int ConnectToServer() const;
  void CloseAll(std::vector<Pair>& pairs);

  std::string FHost;
  int FPort;
  int FListen = -1;
  int FLocalPort = 0;
  int FWake[2] = {-1, -1};  // a byte here wakes the relay thread
  std::atomic<bool> FStop{false};
  std::atomic<bool> FCut{false};
  std::atomic<bool> FFrozen{false};
  std::atomic<int> FCutRequests{0};
  std::thread FThread;
};

}  // namespace halvex::test
