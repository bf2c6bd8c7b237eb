#pragma once
// The comma-text split of the platform's string lists: an item ends at a
// comma or at a blank or control character; a double-quoted item may hold
// both ("" inside quotes is one quote); an empty item where two commas meet
// or after a final comma; blanks between items are skipped.
//   SplitCommaText("a@x, b@y") == {"a@x", "b@y"}
//   SplitCommaText("a,,b,")    == {"a", "", "b", ""}
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

std::vector<std::string> SplitCommaText(std::string_view text);
// Case-insensitive index of `item` in `list`, -1 when absent.
int IndexOfText(const std::vector<std::string>& list, std::string_view item);

}  // namespace halvex
