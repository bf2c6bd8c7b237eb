/*
 * Runs a small SMTP server on a loopback port in its own thread, recording what a client sends and
 * answering through a responder function. Run hands each accepted connection to Serve, one at a
 * time, so a second client waits until the first session ends. The connection count, commands and
 * messages are shared with the test thread under FMutex. Stop wakes the thread through a pipe and
 * joins it, after which nothing more is recorded from a session.
 */
#include "support/ScriptedSmtpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace halvex {
namespace {

std::string VerbOf(const std::string& line) {
  std::string verb;
  for (char c : line) {
    if (c == ' ') break;
    verb += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return verb;
}

}  // namespace

TScriptedSmtpServer::TResponder TScriptedSmtpServer::Replies(std::map<std::string, std::string> byVerb) {
  std::map<std::string, std::string> replies = {
      {"EHLO", "250-scripted.test\r\n250 8BITMIME"},
      {"HELO", "250 scripted.test"},
      {"MAIL", "250 2.1.0 OK"},
      {"RCPT", "250 2.1.5 OK"},
      {"DATA", "354 End data with <CR><LF>.<CR><LF>"},
      {".", "250 2.0.0 queued"},
      {"QUIT", "221 2.0.0 bye"},
      {"RSET", "250 OK"},
      {"NOOP", "250 OK"},
  };
  // The test's entries win over the defaults. Keys must be upper case, as VerbOf upper-cases what
  // is looked up; an empty reply makes Send stay silent.
  for (auto& [verb, reply] : byVerb) replies[verb] = reply;
  return [replies](const std::string& line) {
    auto it = replies.find(VerbOf(line));
    return it == replies.end() ? std::string("502 5.5.2 not implemented") : it->second;
  };
}

TScriptedSmtpServer::TScriptedSmtpServer(TResponder responder, std::string greeting)
    : FResponder(std::move(responder)), FGreeting(std::move(greeting)) {
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListen < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FListen, 8) != 0 ||
      ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(FWake, O_CLOEXEC) != 0) {
    ::close(FListen);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  FPort = ntohs(addr.sin_port);
  FThread = std::thread([this] { Run(); });
}

TScriptedSmtpServer::~TScriptedSmtpServer() {
  Stop();
  if (FListen >= 0) ::close(FListen);
  for (int fd : FWake)
    if (fd >= 0) ::close(fd);
}

void TScriptedSmtpServer::Stop() {
  // After the join the thread is no longer joinable, so a second Stop, such as the destructor's,
  // skips this part. The byte is never read: it keeps the pipe readable for Serve's poll and then
  // for Run's.
  if (FThread.joinable()) {
    char b = 1;
    (void)!::write(FWake[1], &b, 1);
    FThread.join();
  }
  // Connections the thread never got to.
  ::fcntl(FListen, F_SETFL, ::fcntl(FListen, F_GETFL) | O_NONBLOCK);
  for (int fd; (fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
    ::close(fd);
    std::lock_guard<std::mutex> lock(FMutex);
    ++FConnections;
  }
}

int TScriptedSmtpServer::Connections() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FConnections;
}

std::vector<std::string> TScriptedSmtpServer::Commands() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FCommands;
}

std::vector<std::string> TScriptedSmtpServer::Messages() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FMessages;
}

void TScriptedSmtpServer::Run() {
  for (;;) {
    pollfd fds[2] = {{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      ++FConnections;
    }
    Serve(fd);
    ::close(fd);
  }
}

void TScriptedSmtpServer::Send(int fd, const std::string& reply) {
  if (reply.empty()) return;
  std::string out = reply + "\r\n";
  for (std::size_t off = 0; off < out.size();) {
    // MSG_NOSIGNAL turns a client that has gone into an error return instead of a SIGPIPE, which
    // by default ends the process.
    ssize_t n = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// One session: until the client closes or the server is stopped.
void TScriptedSmtpServer::Serve(int fd) {
  Send(fd, FGreeting);
  std::string buffer;
  bool inData = false;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(n));
    // One recv may bring several commands or half of one; the loop takes what is complete and
    // leaves the rest in buffer.
    for (;;) {
      if (inData) {
        // The data ends with a line holding a single ".".
        std::string framed = "\r\n" + buffer;
        // The added CRLF lets a "." on the very first line match too. It shifts positions by two:
        // "Hi\r\n.\r\n" is found at 4, which in buffer is just past the text's CRLF, so the
        // message is "Hi\r\n" and 4 + 3 bytes are removed.
        std::size_t end = framed.find("\r\n.\r\n");
        if (end == std::string::npos) break;
        std::string message = end == 0 ? std::string() : buffer.substr(0, end);
        buffer.erase(0, end + 3);
        {
          std::lock_guard<std::mutex> lock(FMutex);
          FMessages.push_back(message);
        }
        inData = false;
        Send(fd, FResponder("."));
        continue;
      }
      std::size_t eol = buffer.find("\r\n");
      if (eol == std::string::npos) break;
      std::string line = buffer.substr(0, eol);
      buffer.erase(0, eol + 2);
      {
        std::lock_guard<std::mutex> lock(FMutex);
        FCommands.push_back(line);
      }
      std::string reply = FResponder(line);
      Send(fd, reply);
      const std::string verb = VerbOf(line);
      // With another reply to DATA, such as an error, the session goes on reading commands.
      if (verb == "DATA" && reply.rfind("354", 0) == 0) inData = true;
      // An empty reply to QUIT keeps the connection open until the client closes it or the server
      // is stopped.
      if (verb == "QUIT" && !reply.empty()) return;
    }
  }
}

}  // namespace halvex
