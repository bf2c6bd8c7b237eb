// The card lane of a loop on a real site, through the reader simulator: the
// answer on the wire, the trans row, the counts, the log lines, the floors
// of a lift reader and the "Card Event" mail.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CardSite.h"
#include "common/mail.h"
#include "support/ScriptedSmtpServer.h"

namespace halvex::test {
namespace {

class CardLane : public StartedCardSite {
 protected:
  // One card at a reader, run until the reader got its answer.
  void Present(int reader, const std::string& card) {
    Sim.ClearFrames();
    Sim.QueueReport(reader, 'C', card);
    ASSERT_TRUE(Await([&] { return Answered(reader); })) << "no answer to card " << card;
  }
};

TEST_P(CardLane, GrantedCardIsAcknowledgedOpenedBookedAndCounted) {
  Present(4, "4711");
  // The acknowledgement first, then the opening with the device's pulse.
  const int ack = FrameIndex(4, 'B', "");
  const int open = FrameIndex(4, 'G', "005Welcome Ann");
  ASSERT_GE(ack, 0);
  ASSERT_GE(open, 0);
  EXPECT_LT(ack, open);
  EXPECT_EQ(Answers(4), std::vector<std::string>{"G005Welcome Ann"});

  const SiteRow trans = Db->Row("SELECT * FROM trans");
  EXPECT_EQ(trans.at("error_code"), "0");
  EXPECT_EQ(trans.at("device_id"), "41");
  EXPECT_EQ(trans.at("first_name"), "Ann");
  EXPECT_EQ(SoftCount(41), 1);
  EXPECT_EQ(LotCount(), 11);
  EXPECT_EQ(Loop->Cards().LastPulse(), 5);
  EXPECT_TRUE(LogHas("Got CardData event!  - 4 - |4711|"));
  EXPECT_TRUE(LogHas("Card Allowed, Loop Id 5 address 4, Card 4711"));
  // The message is chosen after the booking: by the card's type (no
  // message there), then by the device.
  const std::vector<std::string> choice = {
      "SELECT * FROM card WHERE number = 4711.00", "SELECT * FROM card_type WHERE id = 1",
      "SELECT msg_id FROM device WHERE loop_id = 5 and addr_ess = 4", "SELECT * FROM messages WHERE id = 2"};
  const auto insert = std::find_if(Sql.begin(), Sql.end(), [](const std::string& s) {
    return s.rfind("INSERT INTO trans", 0) == 0;
  });
  ASSERT_NE(insert, Sql.end());
  EXPECT_TRUE(std::search(insert, Sql.end(), choice.begin(), choice.end()) != Sql.end());
  // No mail without a mail server, and no line about one.
  EXPECT_FALSE(LogContains("Sending email to: "));
}

TEST_P(CardLane, RefusalsAndSoftRefusalsAsATable) {
  struct Case {
    const char* name;
    std::string setup;   // SQL before the card
    std::string card;
    int code;            // trans.error_code
    std::string answer;  // the one command the reader gets
    bool counted;
  };
  const std::string passback =
      "UPDATE device SET dir_ection = 1 WHERE id = 41;"
      "UPDATE card SET in_lot = 1, trans_dt = '2026-12-17 10:55:00' WHERE number = 4711";
  const std::vector<Case> cases = {
      {"NotOnFileShowsTheNumber", "", "4712", 1, "BUnknown 4712", false},
      {"NumberWithLeadingZeros", "", "00123", 1, "BUnknown 123", false},
      {"NoValidAccessByTheTypesMessage", "", "5000", 2, "BType 3 says no", false},
      {"PassbackByTheDevicesMessage", passback, "4711", 4, "BPassback Ann", false},
      {"SoftPassbackOpens", passback + ";UPDATE settings SET soft_pb = 1", "4711", 12, "G005Passback Ann", true},
      {"MissingTypeMessageFallsBackToRowOne", "", "6000", 0, "G005Row one Cy", true},
      {"NoMessageRowAtAllOpensWithoutText", "DELETE FROM messages WHERE id = 1", "6000", 0, "G005", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db->Seed(
        "DELETE FROM trans; UPDATE device SET dir_ection = 0, count_soft = 0 WHERE id = 41;"
        "UPDATE card SET in_lot = 0, trans_dt = NULL; UPDATE settings SET soft_pb = 0");
    if (!c.setup.empty()) Db->Seed(c.setup);
    Sim.ClearFrames();
    Sim.QueueReport(4, 'C', c.card);
    // "B" with no text is also the acknowledgement: wait for the event's log line.
    ASSERT_TRUE(Await([&] { return TransCount() == 1 && !Answers(4).empty(); }));
    EXPECT_EQ(Answers(4), std::vector<std::string>{c.answer});
    EXPECT_EQ(Db->Scalar("SELECT error_code FROM trans"), std::to_string(c.code));
    EXPECT_EQ(SoftCount(41), c.counted ? 1 : 0);
    // A refusal's pulse is still the loop's last one.
    EXPECT_EQ(Loop->Cards().LastPulse(), 5);
  }
  // A code outside the message columns has a text of its own.
  std::string msg;
  Loop->Cards().ResultMessage(7, 4, TCardNumber(4711), msg);
  EXPECT_EQ(msg, "Unknown Error");
  Loop->Cards().ResultMessage(arSoft + arNotInPath, 4, TCardNumber(4711), msg);
  EXPECT_EQ(msg, "Wrong way");
}

// A card text is a card only as a whole number of at most 15 digits: a
// text near a card's number, or one with more digits than a number line
// keeps, is refused as unknown with the text itself shown and logged, and
// nothing is booked or counted.
TEST_P(CardLane, TextsThatAreNoCardNumberAreRefusedAsUnknown) {
  Db->Seed(
      "INSERT INTO card (number, type_id, first_name, in_lot, in_gate) VALUES (1234567890123456, 1, 'Long', 0, -1);"
      "INSERT INTO card (number, type_id, first_name, in_lot, in_gate) VALUES (999999999999999, 1, 'Dee', 0, -1)");
  struct Case {
    const char* name;
    std::string card;
    std::string answer;  // the one command the reader gets
    bool booked;         // a trans row and a passage
  };
  const std::vector<Case> cases = {
      {"FractionJustBelowACard", "4710.99999999", "BUnknown 4710.99999999", false},
      {"FractionJustAboveACard", "4711.0000001", "BUnknown 4711.0000001", false},
      {"ExponentForm", "4.711E3", "BUnknown 4.711E3", false},
      {"Signed", "+4711", "BUnknown +4711", false},
      {"SixteenDigitsOnFile", "1234567890123456", "BUnknown 1234567890123456", false},
      {"SeventeenDigits", "12345678901234567", "BUnknown 12345678901234567", false},
      {"FifteenDigitsIsACard", " 000999999999999999 ", "G005Welcome Dee", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db->Seed("DELETE FROM trans; UPDATE device SET count_soft = 0 WHERE id = 41");
    Present(4, c.card);
    EXPECT_EQ(Answers(4), std::vector<std::string>{c.answer});
    EXPECT_EQ(TransCount(), c.booked ? 1 : 0);
    EXPECT_EQ(SoftCount(41), c.booked ? 1 : 0);
    EXPECT_EQ(LogHas("Card |" + c.card + "| refused as unknown: not a whole number of at most 15 digits"),
              !c.booked);
  }
  EXPECT_EQ(Db->Scalar("SELECT card_no FROM trans"), "999999999999999");
  // A memory record with such a number is not decided either.
  Db->Seed("DELETE FROM trans");
  Sim.QueueReport(4, 'M', "2612171055" "4711.0000001");
  ASSERT_TRUE(Await([&] { return LogContains("Card |4711.0000001| refused as unknown"); }));
  EXPECT_EQ(TransCount(), 0);
  EXPECT_EQ(SoftCount(41), 1);
}

TEST_P(CardLane, FloorsByParkingSpaceAsATable) {
  struct Case {
    const char* name;
    int space;
    int pulse;                         // the lift reader's open pulse
    std::vector<std::string> answers;  // in order
    std::string logged;                // '' none
  };
  const std::vector<Case> cases = {
      {"Floor1Output1", 1, 3, {"BGoing Up!", "P@30"}, "'Special' output 1 going On!"},
      {"Floor2Output3", 2, 3, {"BGoing Up!", "PB30"}, "'Special' output 2 going On!"},
      {"Floor2PulseAtLeast5", 2, 0, {"BGoing Up!", "PB5"}, "'Special' output 2 going On!"},
      {"Floor3Output4", 3, 3, {"BGoing Up!", "PC30"}, "'Special' output 3 going On!"},
      {"Floor4Opens", 4, 3, {"G003Going Up!"}, "'Special' output 4 going On!"},
      {"Floor5Opens", 5, 3, {"G003Going Up!"}, "'Special' output 5 going On!"},
      {"Floor0Ordinary", 7, 3, {"G003Welcome Lift"}, "'Special' output 0 invalid"},
      {"SpaceNotInSpots", 9, 3, {"G003Welcome Lift"}, "'Special' output.  9 NOT Found in Spots file"},
      {"NoSpaceNoSelect", 0, 3, {"G003Welcome Lift"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db->Seed("UPDATE device SET open_pulse = " + std::to_string(c.pulse) + " WHERE id = 46");
    Sql.clear();
    const int counted = SoftCount(46);
    Sim.ClearFrames();
    Sim.QueueReport(6, 'C', std::to_string(7000 + c.space));
    ASSERT_TRUE(Await([&] { return Answers(6).size() == c.answers.size() && SoftCount(46) == counted + 1; }));
    EXPECT_EQ(Answers(6), c.answers);
    if (!c.logged.empty()) {
      EXPECT_TRUE(LogHas(c.logged));
    }
    const std::vector<std::string> spots = c.space > 0 ? std::vector<std::string>{"select * from spots where number=" +
                                                                                  std::to_string(c.space)}
                                                       : std::vector<std::string>{};
    EXPECT_EQ(SqlLike("select * from spots"), spots);
    // A floor answer is a passage like any other.
    EXPECT_EQ(SoftCount(46), counted + 1);
  }
  // A reader without a special output never looks up a space.
  Sql.clear();
  Db->Seed("UPDATE card SET space_no = 2 WHERE number = 4711");
  Present(4, "4711");
  EXPECT_TRUE(SqlLike("select * from spots").empty());
  EXPECT_EQ(Answers(4), std::vector<std::string>{"G005Welcome Ann"});
}

// The mail goes out after the reader's answer was queued and before the
// passage is counted: the scripted server looks at both when the message
// data ends.
TEST_P(CardLane, CardEventMailAfterTheGateFrameAndBeforeTheCount) {
  std::atomic<bool> sawGate{false};
  std::atomic<int> countAtMail{-1};
  auto replies = TScriptedSmtpServer::Replies();
  TScriptedSmtpServer server([&](const std::string& line) {
    if (line == ".") {
      // The poller sends the queued opening on its own while the main
      // thread sends the mail: the line's time goes on meanwhile.
      sawGate = LineUntil([&] { return FrameIndex(4, 'G', "005Welcome Ann") >= 0; }, 2000);
      countAtMail = SoftCount(41);
    }
    return replies(line);
  });
  ChangeLane([&](TCardLaneSettings& s) {
    s.EmailServer = "127.0.0.1";
    s.EmailPort = server.Port();
    s.EmailFrom = "lane@site.test";
    s.EmailTo = "a@x.test,b@y.test";
  });
  Present(4, "4711");
  ASSERT_TRUE(Await([&] { return SoftCount(41) == 1; }));
  server.Stop();
  ASSERT_EQ(server.Messages().size(), 1u);
  EXPECT_NE(server.Messages()[0].find("Subject: Card Event"), std::string::npos);
  EXPECT_NE(server.Messages()[0].find("Card: 4711, Name: Ann, Device: Lane 4"), std::string::npos);
  EXPECT_TRUE(sawGate);
  EXPECT_EQ(countAtMail, 0);
  EXPECT_TRUE(LogHas("Sending email to: a@x.test,b@y.test Server: 127.0.0.1 Port: " +
                     std::to_string(server.Port())));
  // Only passing cards send mail.
  Present(4, "4712");
  EXPECT_EQ(LogCount("Sending email to: "), 1);
}

// A mail server that accepts the connection and never greets holds the
// handler only for the mail's own bound, and only at the first card: the
// status is logged, the mails pause, and the next cards try no mail.
TEST_P(CardLane, SilentMailServerEndsWithinTheMailBoundAndPausesMails) {
  TScriptedSmtpServer server(TScriptedSmtpServer::Replies(), "");
  ChangeLane([&](TCardLaneSettings& s) {
    s.EmailServer = "127.0.0.1";
    s.EmailPort = server.Port();
    s.EmailTo = "a@x.test";
  });
  const auto start = std::chrono::steady_clock::now();
  Present(4, "4711");
  ASSERT_TRUE(Await([&] { return SoftCount(41) == 1; }));
  const auto held = std::chrono::steady_clock::now() - start;
  EXPECT_LT(held, std::chrono::milliseconds(MailExchangeTimeoutMs + 10'000));  // a hang guard
  for (int i = 0; i < 2; ++i) Present(4, "4711");
  ASSERT_TRUE(Await([&] { return SoftCount(41) == 3; }));
  server.Stop();
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(LogCount("Sending email to: "), 1);
  EXPECT_EQ(LogCount("Email not sent: "), 1);
  EXPECT_EQ(LogCount("Email server 127.0.0.1 did not answer in time, emails skipped for 5 minutes"), 1);
}

// No server at the mail address: one line says the mails pause, and the
// next cards try no mail and are answered and counted at once (the end of
// the pause is shown on the mail sender's own test).
TEST_P(CardLane, UnreachableMailServerPausesMailsWithOneLine) {
  std::optional<TScriptedSmtpServer> gone(std::in_place, TScriptedSmtpServer::Replies());
  const int closedPort = gone->Port();
  gone.reset();
  ChangeLane([&](TCardLaneSettings& s) {
    s.EmailServer = "127.0.0.1";
    s.EmailPort = closedPort;
    s.EmailTo = "a@x.test";
  });
  for (int i = 0; i < 3; ++i) Present(4, "4711");
  ASSERT_TRUE(Await([&] { return SoftCount(41) == 3; }));
  EXPECT_EQ(LogCount("Sending email to: "), 1);
  EXPECT_EQ(LogCount("Email server 127.0.0.1 not reached, emails skipped for 5 minutes"), 1);
  EXPECT_EQ(LogCount("Email not sent: "), 1);
  EXPECT_EQ(LogCount("Card Allowed, Loop Id 5 address 4, Card 4711"), 3);
}

INSTANTIATE_LOOP_SITE(CardLane);

}  // namespace
}  // namespace halvex::test
