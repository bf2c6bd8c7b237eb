// The format function, any pattern with any arguments: it gives a text or
// raises the format error, nothing else; a pattern without "%" is its own
// text, and no pattern makes a text of more than a few pages.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "common/DateTime.h"
#include "common/Format.h"

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<FormatArg> args;
  const int n = in.ConsumeIntegralInRange<int>(0, 4);
  std::size_t argBytes = 0;
  for (int i = 0; i < n; ++i) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: args.emplace_back(in.ConsumeIntegral<std::int64_t>()); break;
      case 1: args.emplace_back(in.ConsumeIntegralInRange<int>(-5000, 5000)); break;
      case 2: args.emplace_back(in.ConsumeFloatingPoint<double>()); break;
      default: {
        const std::string s = in.ConsumeRandomLengthString(32);
        argBytes += s.size();
        args.emplace_back(s);
        break;
      }
    }
  }
  const std::string pattern = in.ConsumeRemainingBytesAsString();
  try {
    const std::string out = FormatArgs(pattern, args);
    if (pattern.find('%') == std::string::npos) FUZZ_CHECK(out == pattern);
    // Each conversion is bounded by its width or precision.
    FUZZ_CHECK(out.size() <= pattern.size() + argBytes + 5 * (4096 + 400));
  } catch (const EConvertError& e) {
    // what() is a C string: a pattern holding a NUL shows up to it.
    const std::string message = "Format '" + pattern + "' invalid or incompatible with argument";
    FUZZ_CHECK(std::strcmp(e.what(), message.c_str()) == 0);
  }
  return 0;
}
