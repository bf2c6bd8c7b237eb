#pragma once
#include <string>

namespace halvex {

// The computer's host name up to its first '.', '' when it cannot be read.
std::string HostName();

}  // namespace halvex
