#include "platform/SystemLog.h"

#include <syslog.h>

#include <mutex>

namespace halvex {

namespace {
// openlog keeps the identity pointer: it must stay valid and unchanged
// while a record is written under it.
std::mutex gMutex;
std::string gIdentity;  // guarded by gMutex
}  // namespace

void TSyslog::Error(const std::string& identity, const std::string& text) {
  std::lock_guard<std::mutex> g(gMutex);
  if (identity != gIdentity || gIdentity.empty()) {
    closelog();
    gIdentity = identity;
    openlog(gIdentity.c_str(), LOG_PID, LOG_DAEMON);
  }
  syslog(LOG_DAEMON | LOG_ERR, "%s", text.c_str());
}

ISystemLog& SystemLog() {
  static TSyslog log;
  return log;
}

}  // namespace halvex
