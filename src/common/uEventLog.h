#pragma once
// A loop's event logger: the one point through which its door, fire and
// printer events pass, each with a fixed code. It records nothing: the
// callers store the events themselves (device columns, the text log).
#include <string>

namespace halvex {

class TODBC;

// Codes of the events that pass through the logger.
enum TEventCode : int {
  ecDoorAjarAlarm = 2,         // "Door Ajar Alarm", argument -1
  ecDoorAjarAcknowledged = 3,  // "Door Ajar Acknowledged", argument -1
  ecFireAlarm = 4,             // "Fire Alarm", argument -1
  ecPrinter = 9,               // "PTR", argument the reader address
};

class TEventLog {
 public:
  TEventLog(TODBC* odbc, int loopId) : FODBC(odbc), FLoopId(loopId) {}
  TEventLog(const TEventLog&) = delete;
  TEventLog& operator=(const TEventLog&) = delete;

  // Returns at once; touches neither the database nor any file.
  void LogEvent(const std::string& text, int code, int arg);

  TODBC* ODBC() const { return FODBC; }
  int LoopId() const { return FLoopId; }
  // The loop's COM port number, or the printer status just before its event;
  // nothing reads it.
  int Context = -1;

 private:
  TODBC* FODBC;  // not owned: the loop's own connection
  int FLoopId;
};

}  // namespace halvex
