// The "Card Event" mail on its own: what reaches a real SMTP server, the
// status lines, and the pause after a server that could not be reached,
// timed by the injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "common/MailText.h"
#include "common/MessLog.h"
#include "loops/uCardMail.h"
#include "platform/Clock.h"
#include "support/ScriptedSmtpServer.h"
#include "support/SmtpSink.h"
#include "support/TempFolder.h"

namespace halvex::test {
namespace {

std::string UniqueSender() {
  static std::atomic<int> counter{0};
  return "lane-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
         std::to_string(++counter) + "@site.test";
}

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class CardMailTest : public ::testing::Test {
 protected:
  CardMailTest() : FLog(FFolder.File("mail.log"), TMessLogSwitches{false, false, false, true}, FClock), FMail(FClock) {}

  std::string LogText() {
    FLog.Log("");
    return FFolder.Read("mail.log");
  }
  int ClosedPort() {
    std::optional<TScriptedSmtpServer> closed(std::in_place, TScriptedSmtpServer::Replies());
    const int port = closed->Port();
    closed.reset();
    return port;
  }

  TempFolder FFolder;
  ManualClock FClock;
  TMessLog FLog;
  TCardMail FMail;
};

TEST(CardMailBody, NumberInShortestFormAndBothNames) {
  EXPECT_EQ(CardMailBody(TCardNumber(123), "Ann", "Entry 'North'"), "Card: 123, Name: Ann, Device: Entry 'North'");
  EXPECT_EQ(CardMailBody(TCardNumber(4711.5), "", ""), "Card: 4711.5, Name: , Device: ");
}

TEST_F(CardMailTest, ReachesTheServerWithSubjectBodyAndRecipients) {
  std::optional<TSmtpSink> sink = TSmtpSink::FromEnvironment();
  if (!sink) HALVEX_NEED("no SMTP sink: HALVEX_TEST_SMTP_HOST/PORT/DIR not set");
  const std::string from = UniqueSender();
  FMail.Send(&FLog, sink->Host, sink->Port, from, "a@x.test,b@y.test", CardMailBody(TCardNumber(123), "Ann", "Entry"));
  const auto stored = sink->MessagesWith("MAIL FROM:<" + from + ">\r\n");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Recipients, (std::vector<std::string>{"a@x.test", "b@y.test"}));
  EXPECT_EQ(stored[0].Headers("Subject"), std::vector<std::string>{"Card Event"});
  EXPECT_NE(stored[0].Body().find("Card: 123, Name: Ann, Device: Entry"), std::string::npos);
  // Stamped by the loop's clock, as everything else of the loop.
  EXPECT_EQ(stored[0].Headers("Date"), std::vector<std::string>{mail::DateHeaderText(FClock.Now())});
  const std::string log = LogText();
  EXPECT_NE(log.find("Sending email to: a@x.test,b@y.test Server: " + sink->Host +
                     " Port: " + std::to_string(sink->Port)),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Email not sent"), std::string::npos) << log;
  EXPECT_FALSE(FMail.Paused());
}

TEST_F(CardMailTest, RefusalIsLoggedWithItsStatusAndNeverPauses) {
  TScriptedSmtpServer server(TScriptedSmtpServer::Replies({{"RCPT", "550 5.1.1 User unknown"}}));
  FMail.Send(&FLog, "127.0.0.1", server.Port(), "lane@site.test", "a@x.test", "body");
  FMail.Send(&FLog, "127.0.0.1", server.Port(), "lane@site.test", "a@x.test", "body");
  server.Stop();
  EXPECT_EQ(server.Connections(), 2);
  const std::string log = LogText();
  EXPECT_EQ(Occurrences(log, "Email not sent: 550 5.1.1 User unknown"), 2) << log;
  EXPECT_EQ(log.find("skipped"), std::string::npos) << log;
}

// A server that takes the connection and never greets: the attempt ends at
// the mail's own bound, its status is logged, and the mails pause as after
// a server that is not there, or every card would wait that bound again.
TEST_F(CardMailTest, SilentServerEndsWithItsStatusLoggedAndPausesMails) {
  TScriptedSmtpServer server(TScriptedSmtpServer::Replies(), "");
  FMail.Send(&FLog, "127.0.0.1", server.Port(), "lane@site.test", "a@x.test", "first");
  EXPECT_TRUE(FMail.Paused());
  FClock.Advance(TCardMail::PauseMs - 1);
  FMail.Send(&FLog, "127.0.0.1", server.Port(), "lane@site.test", "a@x.test", "second");
  server.Stop();
  EXPECT_EQ(server.Connections(), 1);
  const std::string log = LogText();
  EXPECT_EQ(Occurrences(log, "Email not sent: "), 1) << log;
  EXPECT_EQ(Occurrences(log, "Email server 127.0.0.1 did not answer in time, emails skipped for 5 minutes"), 1)
      << log;
  FClock.Advance(1);
  EXPECT_FALSE(FMail.Paused());
}

TEST_F(CardMailTest, NoServerPausesMailsForFiveMinutesWithOneLine) {
  TScriptedSmtpServer server(TScriptedSmtpServer::Replies());
  const int closed = ClosedPort();
  FMail.Send(&FLog, "127.0.0.1", closed, "lane@site.test", "a@x.test", "first");
  EXPECT_TRUE(FMail.Paused());
  // Within the pause nothing is tried, not even a server that is there.
  FClock.Advance(TCardMail::PauseMs - 1);
  FMail.Send(&FLog, "127.0.0.1", server.Port(), "lane@site.test", "a@x.test", "second");
  FMail.Send(&FLog, "127.0.0.1", server.Port(), "lane@site.test", "a@x.test", "third");
  EXPECT_EQ(server.Connections(), 0);
  // The next mail after the pause is tried again.
  FClock.Advance(1);
  FMail.Send(&FLog, "127.0.0.1", server.Port(), "lane@site.test", "a@x.test", "fourth");
  server.Stop();
  EXPECT_EQ(server.Connections(), 1);
  ASSERT_EQ(server.Messages().size(), 1u);
  EXPECT_NE(server.Messages()[0].find("fourth"), std::string::npos);
  const std::string log = LogText();
  EXPECT_EQ(Occurrences(log, "Sending email to: "), 2) << log;
  EXPECT_EQ(Occurrences(log, "Email not sent: "), 1) << log;
  EXPECT_EQ(Occurrences(log, "Email server 127.0.0.1 not reached, emails skipped for 5 minutes"), 1) << log;
}

}  // namespace
}  // namespace halvex::test
