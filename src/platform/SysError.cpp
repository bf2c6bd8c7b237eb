#include "platform/SysError.h"

#include <string.h>

namespace halvex {

namespace {

// strerror_r comes in two flavours; both are handled without #ifdef.
[[maybe_unused]] const char* Pick(int rc, const char* buf) { return rc == 0 ? buf : nullptr; }
[[maybe_unused]] const char* Pick(const char* text, const char*) { return text; }

}  // namespace

std::string ErrnoText(std::string_view what, int err) {
  char buf[256] = {};
  const char* text = Pick(strerror_r(err, buf, sizeof buf), buf);
  std::string message = text && *text ? text : "Unknown error " + std::to_string(err);
  if (what.empty()) return message;
  std::string out(what);
  out += ": ";
  out += message;
  return out;
}

}  // namespace halvex
