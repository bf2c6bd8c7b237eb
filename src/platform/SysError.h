#pragma once
// One errno-to-text mapper for the platform layer:
// ErrnoText("open /dev/ttyS0", EBUSY) == "open /dev/ttyS0: Device or resource busy".
#include <string>
#include <string_view>

namespace halvex {

std::string ErrnoText(std::string_view what, int err);

}  // namespace halvex
