/*
 * Works on bytes alone, in both directions. The builders size the whole frame first and then fill
 * it. The parser keeps the body between calls, so a caller feeds bytes until something other than
 * NeedMore comes back, then splits Body() into type and payload.
 */
#include "readers/Framing.h"

namespace halvex {

std::string BuildRequestFrame(int reader, std::string_view data, bool payOnFoot) {
  std::string frame(data.size() + 4, '\0');
  const auto address = static_cast<std::uint8_t>(0x30 + reader);
  frame[0] = static_cast<char>(payOnFoot ? kFrameStartPayOnFoot : kFrameStart);
  frame[1] = static_cast<char>(address);
  // Reader 1 with data "C" gives 0x03 ^ 0x31 ^ 0x43 = 0x71, so the frame ends in 03 71.
  std::uint8_t check = kFrameEnd ^ address;
  for (std::size_t i = 0; i < data.size(); ++i) {
    frame[i + 2] = data[i];
    check ^= static_cast<std::uint8_t>(data[i]);
  }
  frame[data.size() + 2] = static_cast<char>(kFrameEnd);
  frame[data.size() + 3] = static_cast<char>(check);
  return frame;
}

std::uint8_t ResponseCheck(std::string_view body) {
  std::uint8_t check = kBodyEnd;
  for (char c : body) check ^= static_cast<std::uint8_t>(c);
  return check;
}

std::string BuildResponseFrame(std::string_view body) {
  std::string frame(body.size() + 3, '\0');
  frame[0] = static_cast<char>(kBodyStart);
  for (std::size_t i = 0; i < body.size(); ++i) frame[i + 1] = body[i];
  frame[body.size() + 1] = static_cast<char>(kBodyEnd);
  frame[body.size() + 2] = static_cast<char>(ResponseCheck(body));
  return frame;
}

ParseResult TResponseParser::Feed(std::uint8_t b) {
  // Comes before the switch because a check byte can equal a control byte, such as 0x06.
  if (FAwaitCheck) {
    FAwaitCheck = false;
    return b == ResponseCheck(FBody) ? ParseResult::Complete : ParseResult::BadCheck;
  }
  switch (b) {
    case kAck:
      FBody = "*";
      return ParseResult::Complete;
    case kBodyStart:
      FBody.clear();
      return ParseResult::NeedMore;
    case kBodyEnd:
      FAwaitCheck = true;
      return ParseResult::NeedMore;
    default:
      FBody.push_back(static_cast<char>(b));
      return ParseResult::NeedMore;
  }
}

void TResponseParser::Reset() {
  FBody.clear();
  FAwaitCheck = false;
}

// The lone "*" is too short for a type and gives '\0', with an empty payload.
char ResponseType(std::string_view body) { return body.size() >= 2 ? body[1] : '\0'; }

std::string ResponsePayload(std::string_view body) {
  return body.size() > 2 ? std::string(body.substr(2)) : std::string();
}

}  // namespace halvex
