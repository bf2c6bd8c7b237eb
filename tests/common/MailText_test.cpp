/*
 * Checks how text is turned into mail: body encodings, header values, mailbox parsing, line
 * splitting and the date header. The tables compare exact output bytes, because line lengths, CRLF
 * ends and escapes are part of the result. The encodings build on each other: the expected long
 * header is put together with Base64, which has its own table first.
 */
#include "common/MailText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/DateTime.h"
#include "support/ScopedTimeZone.h"

namespace halvex::mail {
namespace {

using Lines = std::vector<std::string>;

TEST(MailText, Base64) {
  struct Case {
    std::string in, out;
  };
  // One byte left over needs two "=" signs, two bytes need one. The last row has an explicit
  // length because it starts with a NUL; its bits regroup as 0, 15, 63 and 62, giving "AP/+".
  const Case cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\0\xFF\xFE", 3), "AP/+"},
  };
  for (const Case& c : cases) EXPECT_EQ(Base64(c.in), c.out) << c.in;
}

TEST(MailText, QuotedPrintableKeepsLinesShortAndBytesSafe) {
  struct Case {
    const char* name;
    Lines in;
    std::string out;
  };
  // An encoded line holds at most 76 characters including the soft break "=", so 80 letters split
  // into 75 and 5. After 74 letters a three-character escape would reach 77, so it moves whole to
  // the next line. The "Gr..." literal is split before its "e", which would otherwise be read as
  // part of the hex escape.
  const Case cases[] = {
      {"plain", {"Card: 123"}, "Card: 123\r\n"},
      {"equals sign", {"a=b"}, "a=3Db\r\n"},
      {"blank at the end", {"end "}, "end=20\r\n"},
      {"tab inside", {"a\tb"}, "a\tb\r\n"},
      {"8-bit", {"Gr\xC3\xBC\xC3\x9F" "e"}, "Gr=C3=BC=C3=9Fe\r\n"},
      {"NUL", {std::string("a\0b", 3)}, "a=00b\r\n"},
      {"empty line", {"", "x"}, "\r\nx\r\n"},
      {"soft break", {std::string(80, 'a')}, std::string(75, 'a') + "=\r\n" + std::string(5, 'a') + "\r\n"},
      {"escape kept whole", {std::string(74, 'a') + "="}, std::string(74, 'a') + "=\r\n=3D\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedPrintable(c.in), c.out) << c.name;
  // 998 bytes is the longest line that may go out as it is; one more byte, or a byte above 127,
  // calls for encoding.
  EXPECT_FALSE(NeedsEncoding({"plain", std::string(998, 'a')}));
  EXPECT_TRUE(NeedsEncoding({std::string(999, 'a')}));
  EXPECT_TRUE(NeedsEncoding({"\xE9"}));
}

TEST(MailText, HeaderValuesAndDisplayNames) {
  struct Case {
    const char* name;
    std::string in, header, display;
  };
  // A line break becomes one blank, so a value cannot begin a header line of its own. Commas and
  // colons need quotes in a display name but not in a plain header. Bytes that are valid UTF-8 are
  // labelled so, others as windows-1252.
  const Case cases[] = {
      {"plain", "Card Event", "Card Event", "Card Event"},
      {"line break", "Card\r\nBcc: x@y", "Card Bcc: x@y", "\"Card Bcc: x@y\""},
      {"comma", "Smith, Ann", "Smith, Ann", "\"Smith, Ann\""},
      {"quote and backslash", "A \"B\" \\C", "A \"B\" \\C", "\"A \\\"B\\\" \\\\C\""},
      {"utf-8", "Gr\xC3\xBC\xC3\x9F" "e", "=?utf-8?B?R3LDvMOfZQ==?=", "=?utf-8?B?R3LDvMOfZQ==?="},
      {"single byte", "Caf\xE9", "=?windows-1252?B?Q2Fm6Q==?=", "=?windows-1252?B?Q2Fm6Q==?="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HeaderText(c.in), c.header) << c.name;
    EXPECT_EQ(DisplayName(c.in), c.display) << c.name;
  }
  // Long texts: words of at most 45 bytes, a UTF-8 sequence never split.
  std::string umlauts;
  for (int i = 0; i < 30; ++i) umlauts += "\xC3\xBC";
  const std::string words = EncodedWords(umlauts);
  // The 30 two-byte letters make 60 bytes. Cutting at 45 would split the 23rd letter, so the first
  // word takes 44 bytes and the second 16. The blank after CRLF marks a continued header line.
  EXPECT_EQ(words, "=?utf-8?B?" + Base64(umlauts.substr(0, 44)) + "?=\r\n =?utf-8?B?" + Base64(umlauts.substr(44)) + "?=");
  EXPECT_EQ(CharsetOf("abc"), "us-ascii");
  EXPECT_EQ(CharsetOf("\xC3"), "windows-1252");  // a cut sequence is no UTF-8
}

TEST(MailText, AddressItems) {
  struct Case {
    std::string item, name, address;
    bool usable;
  };
  const Case cases[] = {
      {"a@x.test", "", "a@x.test", true},
      {"  a@x.test  ", "", "a@x.test", true},
      {"Ann <a@x.test>", "Ann", "a@x.test", true},
      {"\"Smith, Ann\" <a@x.test>", "Smith, Ann", "a@x.test", true},
      {"<a@x.test>", "", "a@x.test", true},
      {"", "", "", true},
      {"a@x.test>", "", "a@x.test>", false},
      {"a@x.test\r\nRCPT TO:<b@y>", "a@x.test\r\nRCPT TO:", "b@y", false},
      {"Ann <a<b@x.test>", "Ann <a", "b@x.test", true},
      {"<a@x.test> NOTIFY=NEVER", "", "<a@x.test> NOTIFY=NEVER", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.item));
    const TMailbox mb = ParseMailbox(c.item);
    EXPECT_EQ(mb.Name, c.name);
    EXPECT_EQ(mb.Address, c.address);
    EXPECT_EQ(UsableAddress(c.item, mb), c.usable);
  }
  EXPECT_EQ(FormatMailbox({"Smith, Ann", "a@x.test"}), "\"Smith, Ann\" <a@x.test>");
  std::vector<TMailbox> many(6, TMailbox{"", "someone.long@example.test"});
  // The 4 stands for columns already used before the list. Two addresses of 25 characters with
  // separators take 53 columns, so a third would pass 76 and the line folds.
  const std::string list = AddressListText(many, 4);
  EXPECT_EQ(list.substr(0, 55), "someone.long@example.test, someone.long@example.test,\r\n");
  for (std::size_t start = 0, end = 0; start < list.size(); start = end + 2) {
    end = list.find("\r\n", start);
    // The last line has no CRLF, so it ends with the text; the next start then lies past the end
    // and stops the loop.
    if (end == std::string::npos) end = list.size();
    EXPECT_LE(end - start + (start == 0 ? 4 : 0), 76u);
  }
  EXPECT_EQ(Printable(std::string("a\r\n\x01", 4)), "a\\r\\n\\x01");
}

TEST(MailText, BodyLinesEndWithCrLf) {
  Lines lines;
  AppendLines("a\r\nb\nc\rd", lines);
  AppendLines("", lines);
  // CRLF, LF and CR each end one line, and an empty text still adds an empty line.
  EXPECT_EQ(lines, (Lines{"a", "b", "c", "d", ""}));
  EXPECT_EQ(JoinLines(lines), "a\r\nb\r\nc\r\nd\r\n\r\n");
}

TEST(MailText, DateHeaderWithTheZoneOffset) {
  test::ScopedTimeZone tz;
  struct Case {
    const char* zone;
    TDateTime at;
    const char* text;
  };
  // The zone changes the offset, not the clock time. "IST-5:30" must keep its half hour, and the
  // two CET rows differ by daylight saving. The day has no leading zero, and milliseconds are
  // dropped.
  const Case cases[] = {
      {"UTC0", EncodeDateTime(2026, 12, 17, 9, 5, 3, 42), "Thu, 17 Dec 2026 09:05:03 +0000"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", EncodeDateTime(2026, 12, 17, 9, 5, 3, 0), "Thu, 17 Dec 2026 09:05:03 +0100"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", EncodeDateTime(2026, 7, 1, 14, 0, 0, 0), "Wed, 1 Jul 2026 14:00:00 +0200"},
      {"EST5EDT,M3.2.0,M11.1.0", EncodeDateTime(2026, 1, 5, 7, 15, 0, 0), "Mon, 5 Jan 2026 07:15:00 -0500"},
      {"IST-5:30", EncodeDateTime(2026, 3, 1, 0, 0, 0, 0), "Sun, 1 Mar 2026 00:00:00 +0530"},
  };
  for (const Case& c : cases) {
    // Has to precede the call, since the offset comes from the zone set at that moment.
    tz.Set(c.zone);
    EXPECT_EQ(DateHeaderText(c.at), c.text) << c.zone;
  }
}

}  // namespace
}  // namespace halvex::mail
