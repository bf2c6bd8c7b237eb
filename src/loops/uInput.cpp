/*
 * Turns the input bits of one reader address into door-ajar and fire updates of the device table.
 * The constructor copies the device row's settings once, and Process then runs both checks on each
 * record. The state between polls lives in the members, so the database is written mainly when a
 * state changes. The fire side also shares a set of the inputs that are on, which decides who
 * releases the gates.
 */
#include "loops/uInput.h"

#include <stdexcept>

#include "common/uEventLog.h"
#include "db/ODBC.h"
#include "db/ODBCStatement.h"
#include "platform/Clock.h"
#include "readers/Card.h"

namespace halvex {

void TFireInputs::SetOn(const void* input, bool on) {
  if (on) {
    FOn.insert(input);
  } else {
    FOn.erase(input);
  }
}

bool TFireInputs::AnyOtherOn(const void* input) const {
  for (const void* p : FOn)
    if (p != input) return true;
  return false;
}

TFireInputs& ProcessFireInputs() {
  static TFireInputs inputs;
  return inputs;
}

bool InputSet(const std::string& data, int n) {
  // Bit 0 of the first byte is input 1: with 0x05, inputs 1 and 3 are set and input 2 is clear.
  if (data.empty() || n < 1 || n > 8) return false;
  return ((static_cast<unsigned char>(data[0]) >> (n - 1)) & 1U) != 0;
}

TInput::TInput(int loopId, int address, TCard* card, TEventLog* eventLog, TODBC& db, Clock& clock,
               TFireInputs& fireInputs, TFireReport report)
    : FCard(card),
      FAddress(static_cast<std::int16_t>(address)),
      FEventLog(eventLog),
      FDb(db),
      FClock(clock),
      FFireInputs(fireInputs),
      FReport(std::move(report)) {
  TODBCStatement q(FDb);
  q.ExecSQLFmt("SELECT * FROM device WHERE loop_id = %d and addr_ess = %d", loopId, address);
  FDeviceId = q.GetInteger("id");
  FDoorInput = q.GetInteger("door_input");
  FAjarTimer = q.GetInteger("ajar_timer");
  FAjarOutput = q.GetInteger("ajar_output");
  FFireInput = q.GetInteger("fire_input");
}

// The set holds bare addresses of inputs, so a destroyed one must leave it or it would keep the
// gates held open.
TInput::~TInput() { FFireInputs.SetOn(this, false); }

void TInput::Process(const std::string& data) {
  if (data.empty()) throw std::invalid_argument("input record without data");
  CheckDoor(data);
  CheckFire(data);
}

void TInput::CheckDoor(const std::string& data) {
  if (FDoorInput == 0 || FAjarOutput == 0) return;
  TODBCStatement q(FDb);
  if (InputSet(data, FDoorInput)) {
    const std::int64_t now = FClock.TickMs();
    if (!FAjarSince) FAjarSince = now;
    // Whole seconds are compared: with a timer of 30, 29,999 ms gives 29 and waits, 30,000 ms
    // gives 30 and goes on.
    if ((now - *FAjarSince) / 1000 < FAjarTimer) return;
    // Taken only once written: a failed update is tried again at the next poll.
    if (!FAjarAlarm && q.ExecSQLFmt("UPDATE device SET door_ajar = 1 WHERE id = %d", FDeviceId)) {
      if (FEventLog) FEventLog->LogEvent("Door Ajar Alarm", ecDoorAjarAlarm, -1);
      FAjarAlarm = true;
    }
    if (!FAcked) {
      q.ExecSQLFmt("SELECT alarm_ack FROM device WHERE id = %d", FDeviceId);
      if (q.GetInteger("alarm_ack") != 0) {
        FAcked = true;
        // Reset at once, so that this acknowledgement does not silence the next alarm too.
        q.ExecSQLFmt("UPDATE device SET alarm_ack = 0 WHERE id = %d", FDeviceId);
        if (FEventLog) FEventLog->LogEvent("Door Ajar Acknowledged", ecDoorAjarAcknowledged, -1);
      }
    }
    if (!FAcked && FCard != nullptr) FCard->PulseOutput(FAddress, FAjarOutput, 5);
  } else {
    if (FAjarAlarm) q.ExecSQLFmt("UPDATE device SET door_ajar = 0 WHERE id = %d", FDeviceId);
    FAjarSince.reset();
    FAjarAlarm = false;
    FAcked = false;
  }
}

void TInput::CheckFire(const std::string& data) {
  if (FFireInput == 0) return;
  TODBCStatement q(FDb);
  if (InputSet(data, FFireInput)) {
    if (FFireOn) return;
    // Taken only once written: a failed update is tried again at the next poll.
    if (!q.ExecSQL("UPDATE device SET perm_open = 1, remote_user = 'FIRE INPUT!', remote_ip = 'ON' WHERE fire_flag = 1"))
      return;
    if (FEventLog) FEventLog->LogEvent("Fire Alarm", ecFireAlarm, -1);
    FFireOn = true;
    FFireInputs.SetOn(this, true);
    if (FReport) FReport(FAddress, true);
  } else {
    // A clear input that was not on writes nothing, which keeps ordinary polls from touching
    // perm_open.
    if (!FFireOn) return;
    // Another fire input of this process still holds the gates open.
    if (FFireInputs.AnyOtherOn(this)) {
      FFireOn = false;
      FFireInputs.SetOn(this, false);
      return;
    }
    if (!q.ExecSQL("UPDATE device SET perm_open = 0, remote_user = 'FIRE INPUT!', remote_ip = 'OFF' WHERE fire_flag = 1"))
      return;
    FFireOn = false;
    FFireInputs.SetOn(this, false);
    if (FReport) FReport(FAddress, false);
  }
}

}  // namespace halvex
