/*
 * Asks the system for the host name and cuts it at the first dot, so "db1.lan" gives "db1".
 */
#include "platform/HostName.h"

#include <unistd.h>

#include <climits>

namespace halvex {

std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  std::string name(buf);
  const std::size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace halvex
