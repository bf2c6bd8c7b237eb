// Comma text, any text: every item is found again by its own text, and an
// item without quotes, commas, blanks or control characters joined back
// splits the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "common/CommaText.h"

using namespace halvex;

namespace {

bool Plain(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= ' ' || c == ',' || c == '"') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> items = SplitCommaText(text);
  FUZZ_CHECK(items.size() <= text.size() + 1);
  std::string joined;
  std::vector<std::string> plain;
  for (const auto& item : items) {
    FUZZ_CHECK(item.size() <= text.size());
    const int at = IndexOfText(items, item);
    FUZZ_CHECK(at >= 0 && items[static_cast<std::size_t>(at)].size() == item.size());
    if (Plain(item)) {
      if (!plain.empty()) joined += ",";
      joined += item;
      plain.push_back(item);
    }
  }
  if (!plain.empty()) FUZZ_CHECK(SplitCommaText(joined) == plain);
  return 0;
}
