/*
 * Tests both directions of the reader protocol at byte level. Requests are built and compared with
 * literal bytes; responses are fed to TResponseParser one byte at a time through Parse, which
 * stops at the first result. The last test splits a finished body into its type and payload.
 */
#include "readers/Framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvex {
namespace {

// Builds the string from numbers, so a zero or an unprintable byte can stand anywhere in it.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// The check byte is the XOR of address, data and the closing 0x03. For reader 1 and C that is 0x31
// ^ 0x43 ^ 0x03 = 0x71. The start byte is left out, so the pay-on-foot frame, which starts with
// 0x05, has the same check. For reader 16 the result is 0x00, which must still be sent.
TEST(RequestFrame, MatchesTheLineBytes) {
  struct Case {
    int reader;
    std::string data;
    bool payOnFoot;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {1, "C", false, Bytes({0x02, 0x31, 0x43, 0x03, 0x71})},
      {1, "C", true, Bytes({0x05, 0x31, 0x43, 0x03, 0x71})},
      {1, "R", false, Bytes({0x02, 0x31, 0x52, 0x03, 0x60})},
      {1, "I", false, Bytes({0x02, 0x31, 0x49, 0x03, 0x7B})},
      {10, "C", false, Bytes({0x02, 0x3A, 0x43, 0x03, 0x7A})},
      {16, "C", false, Bytes({0x02, 0x40, 0x43, 0x03, 0x00})},
      {2, "B", false, Bytes({0x02, 0x32, 0x42, 0x03, 0x73})},
      {3, "G005Hi", false, Bytes({0x02, 0x33, 'G', '0', '0', '5', 'H', 'i', 0x03, 0x33 ^ 0x03 ^ 'G' ^ '0' ^ '0' ^ '5' ^ 'H' ^ 'i'})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildRequestFrame(c.reader, c.data, c.payOnFoot), c.bytes) << c.reader << " " << c.data;
  }
}

TEST(RequestFrame, CheckByteForEveryAddressIsAddressXorEndXorData) {
  for (int reader = 1; reader <= 16; ++reader) {
    const std::string f = BuildRequestFrame(reader, "C", false);
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(static_cast<unsigned char>(f[1]), 0x30 + reader);
    EXPECT_EQ(static_cast<unsigned char>(f[4]), (0x30 + reader) ^ 0x03 ^ 'C') << reader;
  }
}

struct Parsed {
  ParseResult result;
  std::string body;
  std::size_t used;  // bytes fed until the result
};

// Bytes after the first result are not fed. The count of those used lets a test notice a frame
// that completes too early.
Parsed Parse(const std::string& stream) {
  TResponseParser p;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const ParseResult r = p.Feed(static_cast<std::uint8_t>(stream[i]));
    if (r != ParseResult::NeedMore) return {r, p.Body(), i + 1};
  }
  return {ParseResult::NeedMore, "", stream.size()};
}

// A response check covers the body and the closing 0x04 but not the start byte: 1C123 gives 0x42,
// and with 0x04 that is 0x46. A 0x01 throws away what was collected so far, which removes noise
// and half a frame alike. A 0x06 in place of a body byte ends the response at once with the body
// *.
TEST(ResponseParser, StreamsOfBytes) {
  struct Case {
    const char* name;
    std::string stream;
    ParseResult result;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"card data", Bytes({0x01, 0x31, 0x43, 0x31, 0x32, 0x33, 0x04, 0x46}), ParseResult::Complete, "1C123"},
      {"wrong check", Bytes({0x01, 0x31, 0x43, 0x31, 0x32, 0x33, 0x04, 0x47}), ParseResult::BadCheck, ""},
      {"lone ack", Bytes({0x06}), ParseResult::Complete, "*"},
      {"ack inside a body", Bytes({0x01, 0x31, 0x43, 0x31, 0x06}), ParseResult::Complete, "*"},
      {"noise before start", Bytes({0x55, 0x7F, 0x01, 0x31, 0x43, 0x31, 0x32, 0x33, 0x04, 0x46}),
       ParseResult::Complete, "1C123"},
      {"start inside a body restarts", Bytes({0x01, 0x39, 0x39, 0x01, 0x31, 0x43, 0x31, 0x32, 0x33, 0x04, 0x46}),
       ParseResult::Complete, "1C123"},
      {"no leading start", Bytes({0x31, 0x43, 0x31, 0x32, 0x33, 0x04, 0x46}), ParseResult::Complete, "1C123"},
      {"check byte missing", Bytes({0x01, 0x31, 0x43, 0x04}), ParseResult::NeedMore, ""},
      {"empty body", Bytes({0x01, 0x04, 0x04}), ParseResult::Complete, ""},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.stream);
    EXPECT_EQ(p.result, c.result) << c.name;
    if (c.result == ParseResult::Complete) {
      EXPECT_EQ(p.body, c.body) << c.name;
      EXPECT_EQ(p.used, c.stream.size()) << c.name;
    }
  }
}

// After 0x04 the next byte has to be taken as the check before it is looked at as a control byte.
// The second body character is chosen to force the wanted check: for 0x06 it is 0x06 ^ 0x04 ^ 0x31
// = 0x33, so the body is 13.
TEST(ResponseParser, CheckByteEqualToAControlByteIsStillTheCheck) {
  for (int check : {0x01, 0x04, 0x06}) {
    const std::string body = std::string("1") + static_cast<char>(check ^ 0x04 ^ '1');
    ASSERT_EQ(ResponseCheck(body), check);
    const Parsed p = Parse(BuildResponseFrame(body));
    EXPECT_EQ(p.result, ParseResult::Complete) << check;
    EXPECT_EQ(p.body, body) << check;
  }
}

TEST(ResponseBody, TypeAndPayload) {
  EXPECT_EQ(ResponseType("1C123"), 'C');
  EXPECT_EQ(ResponsePayload("1C123"), "123");
  // A body has the address first, the type second and the payload after that. The acknowledgement
  // is too short to have a type.
  EXPECT_EQ(ResponseType("*"), '\0');
  EXPECT_EQ(ResponsePayload("*"), "");
  EXPECT_EQ(ResponsePayload("1P"), "");
}

}  // namespace
}  // namespace halvex
