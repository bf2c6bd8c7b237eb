#pragma once
// The system log (syslog, facility daemon): where the service reports what
// it cannot write to its own log file, such as an error that escaped a
// handler. Behind an interface so that tests can read the records back.
#include <string>

namespace halvex {

class ISystemLog {
 public:
  virtual ~ISystemLog() = default;
  // One error record under `identity` (the program file name or the
  // service name). Any thread.
  virtual void Error(const std::string& identity, const std::string& text) = 0;
};

// syslog(3), facility daemon, with the process id.
class TSyslog : public ISystemLog {
 public:
  void Error(const std::string& identity, const std::string& text) override;
};

// The process-wide real system log.
ISystemLog& SystemLog();

}  // namespace halvex
