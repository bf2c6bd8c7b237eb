#include "common/uEventLog.h"

namespace halvex {

void TEventLog::LogEvent(const std::string& /*text*/, int /*code*/, int /*arg*/) {}

}  // namespace halvex
