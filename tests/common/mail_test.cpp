#include "common/mail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "platform/Clock.h"
#include "support/ScriptedSmtpServer.h"
#include "support/SmtpSink.h"

namespace halvex {
namespace {

using Lines = std::vector<std::string>;

// A sender address no other test (or earlier run) uses.
std::string UniqueSender(const std::string& tag) {
  static std::atomic<int> counter{0};
  const auto ns = std::chrono::steady_clock::now().time_since_epoch().count();
  return tag + "-" + std::to_string(ns) + "-" + std::to_string(++counter) + "@site.test";
}

bool OnlyCrLfLineEnds(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
    if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return false;
  }
  return true;
}

std::vector<std::string> Verbs(const std::vector<std::string>& commands) {
  std::vector<std::string> verbs;
  for (const std::string& c : commands) verbs.push_back(c.substr(0, c.find_first_of(" :")));
  return verbs;
}

// ---------------------------------------------------------------------------
// Against the real SMTP server that the test command starts on loopback.

class MailToSink : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<TSmtpSink> sink = TSmtpSink::FromEnvironment();
    if (!sink) HALVEX_NEED("no SMTP sink: HALVEX_TEST_SMTP_HOST/PORT/DIR not set");
    FSink = *sink;
  }

  // Sends from a fresh sender; returns the status.
  std::string Send(const std::string& to, const std::string& bcc, const std::string& subject,
                   const std::string& body, const std::string& attach = "") {
    FSender = UniqueSender("lane");
    std::string status;
    MailMessage("", FSink.Host, FSink.Port, FSender, to, bcc, subject, body, attach, status, SystemClock());
    return status;
  }

  // The messages the sink stored for the last Send.
  std::vector<TSinkMessage> Stored() const { return FSink.MessagesWith("MAIL FROM:<" + FSender + ">\r\n"); }

  TSinkMessage OnlyStored() const {
    std::vector<TSinkMessage> all = Stored();
    EXPECT_EQ(all.size(), 1u) << "messages stored for " << FSender;
    return all.empty() ? TSinkMessage{} : all.front();
  }

  std::string TempFile(const std::string& name, const std::string& content) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / UniqueSender("attach");
    std::filesystem::create_directories(dir);
    FTempDirs.push_back(dir);
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  }

  void TearDown() override {
    std::error_code ec;
    for (const auto& d : FTempDirs) std::filesystem::remove_all(d, ec);
  }

  TSmtpSink FSink;
  std::string FSender;
  std::vector<std::filesystem::path> FTempDirs;
};

TEST_F(MailToSink, CardEventReachesBothRecipientsWithItsHeadersAndBodyLine) {
  ASSERT_EQ(Send("a@x.test, b@y.test", "", "Card Event", "Card: 123, Name: Ann, Device: Entry 1"), "Sent");
  TSinkMessage m = OnlyStored();
  EXPECT_EQ(m.MailFrom, FSender);
  EXPECT_EQ(m.Recipients, (Lines{"a@x.test", "b@y.test"}));
  EXPECT_FALSE(m.HeloName.empty());
  EXPECT_EQ(m.Headers("From"), Lines{"Automated Systems <" + FSender + ">"});
  EXPECT_EQ(m.Headers("Reply-To"), Lines{FSender});
  EXPECT_EQ(m.Headers("To"), Lines{"a@x.test, b@y.test"});
  EXPECT_EQ(m.Headers("Subject"), Lines{"Card Event"});
  EXPECT_EQ(m.Headers("Date").size(), 1u);
  EXPECT_TRUE(m.Headers("Bcc").empty());
  EXPECT_EQ(m.Headers("Content-Type"), Lines{"text/plain; charset=us-ascii"});
  EXPECT_EQ(m.Body(), "Card: 123, Name: Ann, Device: Entry 1\r\n");
  EXPECT_TRUE(OnlyCrLfLineEnds(m.Data));
}

TEST_F(MailToSink, DateHeaderComesFromTheGivenClock) {
  ManualClock clock(EncodeDateTime(2026, 12, 17, 9, 5, 3, 42));
  FSender = UniqueSender("date");
  std::string status;
  MailMessage("", FSink.Host, FSink.Port, FSender, "a@x.test", "", "Card Event", "body", "", status, clock);
  ASSERT_EQ(status, "Sent");
  const Lines date = OnlyStored().Headers("Date");
  ASSERT_EQ(date.size(), 1u);
  EXPECT_EQ(date[0].substr(0, 26), "Thu, 17 Dec 2026 09:05:03 ") << date[0];
}

TEST_F(MailToSink, FailedTransportSetUpIsTheStatusAndSendsNothing) {
  SetMailTransportSetUpForTests([] { return 2; });  // CURLE_FAILED_INIT
  EXPECT_EQ(Send("a@x.test", "", "Card Event", "body"), "Mail transport could not be set up: Failed initialization");
  EXPECT_TRUE(Stored().empty());
  // Tried again with the next mail.
  SetMailTransportSetUpForTests(nullptr);
  EXPECT_EQ(Send("a@x.test", "", "Card Event", "body"), "Sent");
  EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(MailToSink, RecipientListsGiveOneEnvelopeRecipientPerAddress) {
  struct Case {
    const char* To;
    const char* Bcc;
    Lines Recipients;
    const char* ToHeader;
  };
  const Case cases[] = {
      {"a@x.test b@y.test", "", {"a@x.test", "b@y.test"}, "a@x.test, b@y.test"},
      {"\"Smith, Ann <ann@x.test>\"", "", {"ann@x.test"}, "\"Smith, Ann\" <ann@x.test>"},
      {"a@x.test", "hid@z.test, den@z.test", {"a@x.test", "hid@z.test", "den@z.test"}, "a@x.test"},
      {"a@x.test,,b@y.test,", "", {"a@x.test", "b@y.test"}, "a@x.test, b@y.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.To);
    ASSERT_EQ(Send(c.To, c.Bcc, "Card Event", "body"), "Sent");
    TSinkMessage m = OnlyStored();
    EXPECT_EQ(m.Recipients, c.Recipients);
    EXPECT_EQ(m.Headers("To"), Lines{c.ToHeader});
    // Blind copies get the mail, and nobody sees them.
    EXPECT_TRUE(m.Headers("Bcc").empty());
    EXPECT_EQ(m.Data.find("@z.test"), std::string::npos);
  }
}

TEST_F(MailToSink, BodyGoesOutAsCrLfLinesAndArrivesIntact) {
  struct Case {
    const char* Name;
    std::string Body;
    std::string Received;
    const char* ContentType;
  };
  const Case cases[] = {
      {"empty", "", "", "text/plain; charset=us-ascii"},
      {"lone dot line", "first\r\n.\r\nlast", "first\r\n.\r\nlast\r\n", "text/plain; charset=us-ascii"},
      {"dot lines", ".\r\n..x", ".\r\n..x\r\n", "text/plain; charset=us-ascii"},
      {"bare LF and CR", "a\nb\rc", "a\r\nb\r\nc\r\n", "text/plain; charset=us-ascii"},
      {"utf-8 name", "Name: J\xC3\xBCrgen", "Name: J=C3=BCrgen\r\n", "text/plain; charset=utf-8"},
      {"code page name", "Name: J\xFCrgen", "Name: J=FCrgen\r\n", "text/plain; charset=windows-1252"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(Send("a@x.test", "", "Card Event", c.Body), "Sent");
    TSinkMessage m = OnlyStored();
    EXPECT_EQ(m.Body(), c.Received);
    EXPECT_EQ(m.Headers("Content-Type"), Lines{c.ContentType});
    EXPECT_TRUE(OnlyCrLfLineEnds(m.Data));
  }
}

TEST_F(MailToSink, SubjectIsOneHeaderWhateverItHolds) {
  struct Case {
    const char* Name;
    std::string Subject;
    std::string Header;  // unfolded
  };
  const Case cases[] = {
      {"line breaks", "Card Event\r\nBcc: evil@z.test\r\n\r\nforged", "Card Event Bcc: evil@z.test forged"},
      {"utf-8", "Karte J\xC3\xBCrgen", "=?utf-8?B?S2FydGUgSsO8cmdlbg==?="},
      {"code page", "Karte J\xFCrgen", "=?windows-1252?B?S2FydGUgSvxyZ2Vu?="},
      {"longer than a line may be", std::string(1200, 'x'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(Send("a@x.test", "", c.Subject, "body"), "Sent");
    TSinkMessage m = OnlyStored();
    const Lines subject = m.Headers("Subject");
    ASSERT_EQ(subject.size(), 1u);
    if (!c.Header.empty()) {
      EXPECT_EQ(subject[0], c.Header);
    }
    EXPECT_TRUE(m.Headers("Bcc").empty());
    EXPECT_EQ(m.Recipients, Lines{"a@x.test"});
    EXPECT_EQ(m.Body(), "body\r\n");
    for (std::size_t pos = 0, eol; (eol = m.Data.find("\r\n", pos)) != std::string::npos; pos = eol + 2)
      EXPECT_LE(eol - pos, 998u);
  }
}

TEST_F(MailToSink, AttachmentGoesInlineAndIsDeletedAfterwards) {
  struct Case {
    const char* Name;
    const char* Body;
    const char* ContentType;  // start of the message's content type
  };
  // Multipart only with a body line beside the attachment.
  const Case cases[] = {{"with a body line", "see the file", "multipart/mixed; boundary="},
                        {"without a body", "", "application/octet-stream"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = TempFile("lane.txt", "gate log\r\nline 2\r\n");
    ASSERT_EQ(Send("a@x.test", "", "Card Event", c.Body, file), "Sent");
    EXPECT_FALSE(std::filesystem::exists(file));
    TSinkMessage m = OnlyStored();
    ASSERT_EQ(m.Headers("Content-Type").size(), 1u);
    EXPECT_EQ(m.Headers("Content-Type")[0].rfind(c.ContentType, 0), 0u) << m.Headers("Content-Type")[0];
    EXPECT_EQ(m.Headers("From"), Lines{"Automated Systems <" + FSender + ">"});
    EXPECT_EQ(m.Headers("Subject"), Lines{"Card Event"});
    EXPECT_NE(m.Data.find("\r\nContent-Disposition: inline; filename=\"lane.txt\"\r\n"), std::string::npos);
    EXPECT_NE(m.Body().find("Z2F0ZSBsb2cNCmxpbmUgMg0K\r\n"), std::string::npos);
    EXPECT_EQ(m.Body().find("text/plain") != std::string::npos, *c.Body != '\0');
    if (*c.Body) {
      EXPECT_NE(m.Body().find("\r\nsee the file\r\n"), std::string::npos);
    }
    EXPECT_TRUE(OnlyCrLfLineEnds(m.Data));
  }
}

TEST_F(MailToSink, MissingAttachmentIsNotSent) {
  const std::string missing = (std::filesystem::temp_directory_path() / UniqueSender("none")).string();
  const std::string status = Send("a@x.test", "", "Card Event", "body", missing);
  EXPECT_NE(status, "Sent");
  EXPECT_NE(status.find("attachment"), std::string::npos) << status;
  EXPECT_TRUE(Stored().empty());
}

// ---------------------------------------------------------------------------
// Against a scripted peer, for refusals, silence and what is not sent.

std::string SendTo(TScriptedSmtpServer& server, const std::string& to, const std::string& body = "body",
                   const std::string& from = "lane@site.test") {
  std::string status;
  MailMessage("", "127.0.0.1", server.Port(), from, to, "", "Card Event", body, "", status, SystemClock());
  return status;
}

TEST(MailRefusedBeforeSending, NoRecipientOrUnsafeAddressMakesNoConnection) {
  struct Case {
    const char* Name;
    std::string From;
    std::string To;
    std::string Status;  // expected start of the status
  };
  const Case cases[] = {
      {"empty list", "lane@site.test", "", "No one to send to!"},
      {"blanks only", "lane@site.test", "   ", "No one to send to!"},
      {"commas only", "lane@site.test", ",", "No recipient address"},
      {"line break in a quoted item", "lane@site.test", "\"a@x.test\r\nRCPT TO:<evil@z.test>\"",
       "Invalid recipient address"},
      {"line feed in a quoted item", "lane@site.test", "b@y.test, \"a@x.test\nDATA\"", "Invalid recipient address"},
      {"angle bracket in the address", "lane@site.test", "\"<a@x.test> NOTIFY=NEVER\"",
       "Invalid recipient address"},
      {"line break in the sender", "lane@site.test\r\nRCPT TO:<evil@z.test>", "a@x.test", "Invalid sender address"},
      {"NUL in the sender", std::string("lane@site.test\0evil", 19), "a@x.test", "Invalid sender address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedSmtpServer server(TScriptedSmtpServer::Replies());
    const std::string status = SendTo(server, c.To, "body", c.From);
    EXPECT_EQ(status.rfind(c.Status, 0), 0u) << status;
    EXPECT_EQ(status.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
    server.Stop();
    EXPECT_EQ(server.Connections(), 0);
  }
}

TEST(MailRefusedBeforeSending, NulInAListedAddressIsRefused) {
  TScriptedSmtpServer server(TScriptedSmtpServer::Replies());
  std::string status;
  MailMessageLists("", "127.0.0.1", server.Port(), "lane@site.test", {std::string("a@x.test\0b@y.test", 17)}, {},
                   "Card Event", "body", nullptr, "", status, SystemClock());
  EXPECT_EQ(status.rfind("Invalid recipient address", 0), 0u) << status;
  server.Stop();
  EXPECT_EQ(server.Connections(), 0);
}

TEST(MailToScriptedServer, SessionsThatEndInSent) {
  struct Case {
    const char* Name;
    std::map<std::string, std::string> Replies;
    std::string To;
    Lines Verbs;
  };
  const Case cases[] = {
      {"plain", {}, "a@x.test", {"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}},
      {"EHLO refused, HELO accepted",
       {{"EHLO", "502 5.5.2 command not recognised"}},
       "a@x.test",
       {"EHLO", "HELO", "MAIL", "RCPT", "DATA", "QUIT"}},
      // No user: no AUTH, whatever the server offers.
      {"AUTH offered", {{"EHLO", "250-scripted.test\r\n250 AUTH LOGIN PLAIN"}}, "a@x.test",
       {"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}},
      // A semicolon list is one item and one address.
      {"semicolon list", {}, "a@x.test;b@y.test", {"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedSmtpServer server(TScriptedSmtpServer::Replies(c.Replies));
    EXPECT_EQ(SendTo(server, c.To), "Sent");
    server.Stop();
    const Lines commands = server.Commands();
    EXPECT_EQ(Verbs(commands), c.Verbs);
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[commands.size() - 4], "MAIL FROM:<lane@site.test>");
    EXPECT_EQ(commands[commands.size() - 3], "RCPT TO:<" + c.To + ">");
    EXPECT_EQ(server.Messages().size(), 1u);
  }
}

// With a user name the client logs in with AUTH LOGIN when the server offers
// it; the password the sender passes is empty.
TEST(MailToScriptedServer, UserLogsInWithAuthLoginWhenOffered) {
  struct Case {
    const char* Name;
    const char* Ehlo;
    bool Auth;
  };
  const Case cases[] = {
      {"LOGIN offered", "250-scripted.test\r\n250 AUTH PLAIN LOGIN", true},
      {"no AUTH offered", "250 scripted.test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto defaults = TScriptedSmtpServer::Replies({{"EHLO", c.Ehlo}});
    TScriptedSmtpServer server([defaults](const std::string& line) -> std::string {
      if (line == "AUTH LOGIN") return "334 VXNlcm5hbWU6";
      if (line == "bGFuZQ==") return "334 UGFzc3dvcmQ6";
      if (line.empty() || line == "=") return "235 2.7.0 accepted";
      return defaults(line);
    });
    std::string status;
    MailMessage("lane", "127.0.0.1", server.Port(), "lane@site.test", "a@x.test", "", "Card Event", "body", "",
                status, SystemClock());
    EXPECT_EQ(status, "Sent");
    server.Stop();
    Lines commands = server.Commands();
    ASSERT_GE(commands.size(), 5u);
    if (c.Auth) {
      EXPECT_EQ(commands[1], "AUTH LOGIN");
      EXPECT_EQ(commands[2], "bGFuZQ==");  // the user name; the (empty) password follows
      commands.erase(commands.begin() + 1, commands.begin() + 4);
    }
    EXPECT_EQ(Verbs(commands), (Lines{"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}));
  }
}

// A request of its own carries what the comma-text call leaves out: a
// password, blind copies in the envelope only, and lines after the body.
TEST(MailToScriptedServer, RequestWithPasswordBlindCopyAndBodyLines) {
  auto defaults = TScriptedSmtpServer::Replies({{"EHLO", "250-scripted.test\r\n250 AUTH LOGIN"}});
  TScriptedSmtpServer server([defaults](const std::string& line) -> std::string {
    if (line == "AUTH LOGIN") return "334 VXNlcm5hbWU6";
    if (line == "bGFuZQ==") return "334 UGFzc3dvcmQ6";
    if (line == "Z2F0ZSA3") return "235 2.7.0 accepted";
    return defaults(line);
  });
  const TMailRequest request{.Host = "127.0.0.1",
                             .Port = server.Port(),
                             .User = "lane",
                             .Password = "gate 7",
                             .From = "lane@site.test",
                             .To = {"a@x.test"},
                             .Bcc = {"b@y.test"},
                             .Subject = "Card Event",
                             .Body = "first",
                             .BodyLines = {"second", "third"}};
  ManualClock clock;
  TMailContext mail{.clock = clock, .Trouble = TMailTrouble::NoAnswer};
  SendMailMessage(request, mail);
  EXPECT_EQ(mail.Status, "Sent");
  EXPECT_EQ(mail.Trouble, TMailTrouble::None);
  server.Stop();
  const Lines commands = server.Commands();
  EXPECT_EQ(commands, (Lines{commands.empty() ? "" : commands[0], "AUTH LOGIN", "bGFuZQ==", "Z2F0ZSA3",
                             "MAIL FROM:<lane@site.test>", "RCPT TO:<a@x.test>", "RCPT TO:<b@y.test>", "DATA",
                             "QUIT"}));
  const Lines messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("\r\nTo: a@x.test\r\n"), std::string::npos) << messages[0];
  EXPECT_EQ(messages[0].find("b@y.test"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("\r\n\r\nfirst\r\nsecond\r\nthird\r\n"), std::string::npos) << messages[0];
}

TEST(MailToScriptedServer, RefusalGivesTheServersReplyAndEndsWithQuit) {
  struct Case {
    const char* Name;
    std::string Greeting;
    std::map<std::string, std::string> Replies;
    std::string Status;
    bool DataSent;
    bool Quit;  // refused after the greeting and EHLO/HELO: the session is closed with QUIT
  };
  const std::string hello = "220 scripted.test ESMTP";
  const Case cases[] = {
      {"greeting", "554 5.3.2 not accepting mail", {}, "554 5.3.2 not accepting mail", false, false},
      {"EHLO and HELO",
       hello,
       {{"EHLO", "550 5.7.1 go away"}, {"HELO", "550 5.7.1 still no"}},
       "550 5.7.1 still no",
       false, false},
      {"sender", hello, {{"MAIL", "451 4.3.0 try again later"}}, "451 4.3.0 try again later", false, true},
      {"recipient",
       hello,
       {{"RCPT", "550 5.1.1 <a@x.test>: Recipient address rejected: User unknown"}},
       "550 5.1.1 <a@x.test>: Recipient address rejected: User unknown",
       false, true},
      {"multi-line refusal",
       hello,
       {{"RCPT", "550-5.1.1 no such user\r\n550 5.1.1 see the site's directory"}},
       "550 5.1.1 no such user 5.1.1 see the site's directory",
       false, true},
      {"data", hello, {{"DATA", "554 5.5.1 no valid recipients"}}, "554 5.5.1 no valid recipients", false, true},
      {"message", hello, {{".", "552 5.3.4 message too big"}}, "552 5.3.4 message too big", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedSmtpServer server(TScriptedSmtpServer::Replies(c.Replies), c.Greeting);
    EXPECT_EQ(SendTo(server, "a@x.test, b@y.test"), c.Status);
    server.Stop();
    const Lines verbs = Verbs(server.Commands());
    EXPECT_EQ(server.Messages().size(), c.DataSent ? 1u : 0u);
    if (c.Replies.count("RCPT")) {
      EXPECT_EQ(std::count(verbs.begin(), verbs.end(), "RCPT"), 1);
    }
    EXPECT_EQ(!verbs.empty() && verbs.back() == "QUIT", c.Quit);
  }
}

// The attachment goes with the message: once the server has taken up the
// session it is deleted, sent or refused; without a session it stays.
TEST(MailToScriptedServer, AttachmentIsDeletedOnlyOnceTheSessionWasOpen) {
  struct Case {
    const char* Name;
    std::string Greeting;
    std::map<std::string, std::string> Replies;
    bool Listening;
    bool Deleted;
  };
  const std::string hello = "220 scripted.test ESMTP";
  const Case cases[] = {
      {"sent", hello, {}, true, true},
      {"recipient refused", hello, {{"RCPT", "550 5.1.1 User unknown"}}, true, true},
      {"message refused", hello, {{".", "552 5.3.4 message too big"}}, true, true},
      {"greeting refused", "554 5.3.2 not accepting mail", {}, true, false},
      {"EHLO and HELO refused", hello, {{"EHLO", "550 5.7.1 go away"}, {"HELO", "550 5.7.1 still no"}}, true, false},
      {"nobody listening", hello, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / UniqueSender("keep");
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "lane.txt").string();
    std::ofstream(file, std::ios::binary) << "gate log\r\n";
    std::optional<TScriptedSmtpServer> server(std::in_place, TScriptedSmtpServer::Replies(c.Replies), c.Greeting);
    const int port = server->Port();
    if (!c.Listening) server.reset();
    std::string status;
    MailMessage("", "127.0.0.1", port, "lane@site.test", "a@x.test", "", "Card Event", "see the file", file,
                status, SystemClock());
    EXPECT_EQ(status == "Sent", c.Replies.empty() && c.Greeting == hello && c.Listening) << status;
    EXPECT_EQ(std::filesystem::exists(file), !c.Deleted);
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

TEST(MailToScriptedServer, BodyWithALoneDotLineIsOneDotStuffedMessage) {
  TScriptedSmtpServer server(TScriptedSmtpServer::Replies());
  EXPECT_EQ(SendTo(server, "a@x.test", "Card: 1\r\n.\r\nQUIT\r\n.x"), "Sent");
  server.Stop();
  const Lines messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string& data = messages[0];
  EXPECT_NE(data.find("\r\n\r\nCard: 1\r\n..\r\nQUIT\r\n..x\r\n"), std::string::npos) << data;
  EXPECT_EQ(data.substr(data.size() - 7), "\r\n..x\r\n");
  EXPECT_EQ(Verbs(server.Commands()), (Lines{"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}));
}

TEST(MailToScriptedServer, BadServerSettingsGiveAStatus) {
  std::optional<TScriptedSmtpServer> closed(std::in_place, TScriptedSmtpServer::Replies());
  const int closedPort = closed->Port();
  closed.reset();
  struct Case {
    const char* Host;
    std::int32_t Port;
    const char* Status;  // expected start, "" for any
  };
  const Case cases[] = {
      {"127.0.0.1", closedPort, ""},
      {"mail.site.test/x?y", 25, "Invalid mail server name"},
      {"mail\r\n.site.test", 25, "Invalid mail server name"},
      {"", 25, "Invalid mail server name"},
      {"127.0.0.1", 0, "Invalid mail server port"},
      {"127.0.0.1", 70000, "Invalid mail server port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Host);
    std::string status;
    MailMessage("", c.Host, c.Port, "lane@site.test", "a@x.test", "", "Card Event", "body", "", status, SystemClock());
    EXPECT_NE(status, "Sent");
    EXPECT_FALSE(status.empty());
    EXPECT_EQ(status.rfind(c.Status, 0), 0u) << status;
  }
}

// Only an attempt that found no server to talk to says so; a refusal, a
// bad setting or a sent mail does not (a silent server: MailToSilentServer).
TEST(MailToScriptedServer, NoConnectionOnlyWhenNoConnectionCameAbout) {
  std::optional<TScriptedSmtpServer> closed(std::in_place, TScriptedSmtpServer::Replies());
  const int closedPort = closed->Port();
  closed.reset();
  TScriptedSmtpServer refusing(TScriptedSmtpServer::Replies({{"RCPT", "550 5.1.1 User unknown"}}));
  TScriptedSmtpServer taking(TScriptedSmtpServer::Replies());
  struct Case {
    const char* Name;
    const char* Host;
    std::int32_t Port;
    TMailTrouble Trouble;
  };
  const Case cases[] = {
      {"refused connect", "127.0.0.1", closedPort, TMailTrouble::NoConnection},
      {"recipient refused", "127.0.0.1", refusing.Port(), TMailTrouble::None},
      {"sent", "127.0.0.1", taking.Port(), TMailTrouble::None},
      {"bad host name", "mail\r\n.site.test", 25, TMailTrouble::None},
      {"no recipient", "127.0.0.1", closedPort, TMailTrouble::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string to = std::string(c.Name) == "no recipient" ? "" : "a@x.test";
    ManualClock clock;
    TMailContext mail{.clock = clock, .Trouble = TMailTrouble::NoAnswer};
    MailMessage("", c.Host, c.Port, "lane@site.test", to, "", "Card Event", "body", "", mail);
    EXPECT_EQ(mail.Trouble, c.Trouble) << mail.Status;
    EXPECT_EQ(mail.Status == "Sent", std::string(c.Name) == "sent") << mail.Status;
  }
}

// Silence: the call gives up by itself at the time bound (connect 5 s, the
// whole exchange 15 s) and tells that the server did not answer. The future
// only keeps a hang from blocking the run.
std::string SendAsync(TScriptedSmtpServer& server, TMailTrouble& trouble) {
  auto pending = std::async(std::launch::async, [&server, &trouble] {
    ManualClock clock;
    TMailContext mail{.clock = clock};
    MailMessage("", "127.0.0.1", server.Port(), "lane@site.test", "a@x.test", "", "Card Event", "body", "", mail);
    trouble = mail.Trouble;
    return mail.Status;
  });
  if (pending.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
    ADD_FAILURE() << "the mail call did not return";
    server.Stop();
  }
  return pending.get();
}

TEST(MailToSilentServer, ServerThatNeverGreetsEndsWithinTheBound) {
  TScriptedSmtpServer server(TScriptedSmtpServer::Replies(), "");
  TMailTrouble trouble = TMailTrouble::None;
  const std::string status = SendAsync(server, trouble);
  EXPECT_NE(status, "Sent");
  EXPECT_NE(status.find("timed out"), std::string::npos) << status;
  EXPECT_EQ(trouble, TMailTrouble::NoAnswer);
  server.Stop();
  EXPECT_TRUE(server.Messages().empty());
}

TEST(MailToSilentServer, UnconfirmedMessageIsNotReportedSent) {
  TScriptedSmtpServer server(TScriptedSmtpServer::Replies({{".", ""}}));
  TMailTrouble trouble = TMailTrouble::None;
  const std::string status = SendAsync(server, trouble);
  EXPECT_NE(status, "Sent");
  EXPECT_NE(status.find("time"), std::string::npos) << status;
  EXPECT_EQ(trouble, TMailTrouble::NoAnswer);
  server.Stop();
  EXPECT_EQ(server.Messages().size(), 1u);
}

}  // namespace
}  // namespace halvex
