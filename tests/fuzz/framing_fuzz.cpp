// The reader-answer parser, fed the bytes of a line: any bytes end in an
// answer, a bad check or a wait for more; a frame built for a body parses
// back to that body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "readers/Framing.h"

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  TResponseParser parser;
  for (std::uint8_t b : bytes) {
    switch (parser.Feed(b)) {
      case ParseResult::Complete: {
        const std::string& body = parser.Body();
        FUZZ_CHECK(body == "*" || body.size() <= bytes.size());
        (void)ResponseType(body);
        FUZZ_CHECK(ResponsePayload(body).size() == (body.size() > 2 ? body.size() - 2 : 0));
        parser.Reset();
        break;
      }
      case ParseResult::BadCheck:
        parser.Reset();
        break;
      case ParseResult::NeedMore:
        break;
    }
  }

  // A body without the framing bytes travels unchanged.
  std::string body;
  for (char c : bytes)
    if (c != kBodyStart && c != kBodyEnd && c != kAck) body.push_back(c);
  const std::string frame = BuildResponseFrame(body);
  TResponseParser back;
  ParseResult last = ParseResult::NeedMore;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    last = back.Feed(static_cast<std::uint8_t>(frame[i]));
    FUZZ_CHECK(i + 1 == frame.size() || last == ParseResult::NeedMore);
  }
  FUZZ_CHECK(last == ParseResult::Complete);
  FUZZ_CHECK(back.Body() == body);

  // A request frame: start, address, data, end, check over all but the start.
  const int reader = size > 0 ? data[0] % 17 : 1;
  const std::string request = BuildRequestFrame(reader, body, size > 1 && (data[1] & 1));
  FUZZ_CHECK(request.size() == body.size() + 4);
  std::uint8_t check = 0;
  for (std::size_t i = 1; i + 1 < request.size(); ++i) check ^= static_cast<std::uint8_t>(request[i]);
  FUZZ_CHECK(static_cast<std::uint8_t>(request.back()) == check);
  return 0;
}
