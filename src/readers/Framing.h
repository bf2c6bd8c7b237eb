#pragma once
// The reader line's frames, without any I/O.
//
// Request (poller to reader): start 0x02 (0x05 on pay-on-foot loops),
// address 0x30 + reader, the command letter and text, 0x03, and a check byte
// = 0x03 xor address xor every data byte.
//
// Response (reader to poller), fed one byte at a time: 0x01 starts a body
// afresh, 0x04 ends it and the next byte is its check (0x04 xor every body
// byte); a 0x06 before the 0x04 is a complete answer that reads as "*".
#include <cstdint>
#include <string>
#include <string_view>

namespace halvex {

constexpr std::uint8_t kFrameStart = 0x02;
constexpr std::uint8_t kFrameStartPayOnFoot = 0x05;
constexpr std::uint8_t kFrameEnd = 0x03;
constexpr std::uint8_t kBodyStart = 0x01;
constexpr std::uint8_t kBodyEnd = 0x04;
constexpr std::uint8_t kAck = 0x06;

// The request frame for `reader` with `data` (letter, then text): four
// bytes longer than data.
std::string BuildRequestFrame(int reader, std::string_view data, bool payOnFoot);

// The check byte a response frame ends with for this body.
std::uint8_t ResponseCheck(std::string_view body);

// A response frame as a reader sends it: 0x01, body, 0x04, check.
std::string BuildResponseFrame(std::string_view body);

enum class ParseResult {
  NeedMore,  // keep feeding
  Complete,  // Body() holds the answer ("*" for a lone acknowledgement)
  BadCheck,  // the check byte did not match; the answer is void
};

class TResponseParser {
 public:
  ParseResult Feed(std::uint8_t b);
  // The answer after Complete.
  const std::string& Body() const { return FBody; }
  void Reset();

 private:
  std::string FBody;
  bool FAwaitCheck = false;
};

// Character 2 of a body is its type, the rest from character 3 its payload.
char ResponseType(std::string_view body);
std::string ResponsePayload(std::string_view body);

}  // namespace halvex
