#pragma once
// A small scripted SMTP peer on 127.0.0.1 for what a real server will not do
// on request: refuse a given command, never greet, fall silent. It answers
// each command line through a responder and records what the client sent.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvex {

class TScriptedSmtpServer {
 public:
  // Gets one command line (without CR LF) and returns the reply to send,
  // CR LF between the lines of a multi-line reply; "" keeps silent. The end
  // of the message data is passed as the line ".".
  using TResponder = std::function<std::string(const std::string& line)>;

  // A well-behaved server (250 to EHLO, HELO, MAIL and RCPT, 354 to DATA,
  // 250 to the data, 221 to QUIT) with the replies to some verbs replaced:
  // Replies({{"RCPT", "550 no such user"}}), the verb "." for the data.
  static TResponder Replies(std::map<std::string, std::string> byVerb = {});

  // greeting "" never greets.
  explicit TScriptedSmtpServer(TResponder responder, std::string greeting = "220 scripted.test ESMTP");
  ~TScriptedSmtpServer();
  TScriptedSmtpServer(const TScriptedSmtpServer&) = delete;
  TScriptedSmtpServer& operator=(const TScriptedSmtpServer&) = delete;

  int Port() const { return FPort; }
  // Ends the session thread and counts the connections made, also those
  // still waiting to be accepted. The getters below may be used after it.
  void Stop();
  int Connections();
  std::vector<std::string> Commands();
  // Each message's data as the client sent it (dot-stuffed), without the
  // final "." line.
  std::vector<std::string> Messages();

 private:
  void Run();
  void Serve(int fd);
  void Send(int fd, const std::string& reply);

  TResponder FResponder;
  std::string FGreeting;
  int FListen = -1;
  int FWake[2] = {-1, -1};  // a byte here ends the thread
  int FPort = 0;
  std::mutex FMutex;
  int FConnections = 0;
  std::vector<std::string> FCommands;
  std::vector<std::string> FMessages;
  std::thread FThread;
};

}  // namespace halvex
