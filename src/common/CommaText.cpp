#include "common/CommaText.h"

#include "common/Convert.h"

namespace halvex {

namespace {

// Blanks and control characters end an item; a NUL byte does not.
bool IsItemBlank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= ' ';
}

}  // namespace

std::vector<std::string> SplitCommaText(std::string_view text) {
  // A NUL ends the text, as it does for the platform's character pointers.
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> items;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && IsItemBlank(text[i])) ++i;
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      // Up to the closing quote, "" standing for one; an unclosed quote
      // takes the rest of the text.
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      const std::size_t start = i;
      while (i < n && static_cast<unsigned char>(text[i]) > ' ' && text[i] != ',') ++i;
      item.assign(text.substr(start, i - start));
    }
    items.push_back(std::move(item));
    while (i < n && IsItemBlank(text[i])) ++i;
    if (i < n && text[i] == ',') {
      if (i + 1 == n) items.emplace_back();
      do {
        ++i;
      } while (i < n && IsItemBlank(text[i]));
    }
  }
  return items;
}

int IndexOfText(const std::vector<std::string>& list, std::string_view item) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (SameText(list[i], item)) return static_cast<int>(i);
  return -1;
}

}  // namespace halvex
