#pragma once
// TInput: the door and fire inputs of one reader address.
// - Door: a door input that stays set for ajar_timer seconds marks the
//   device door_ajar and pulses ajar_output at every input poll until the
//   alarm is acknowledged (alarm_ack); a clear input ends it. The time is
//   measured on the monotonic tick, so a change of the wall clock neither
//   fires nor swallows an alarm.
// - Fire: a fire input switches perm_open of every device of the site with
//   fire_flag 1 on, and off again when it clears. A state is taken only when
//   its update succeeded (a failed one is tried again at the next poll), and
//   the gates are released only when no fire input of this process is on
//   any more (TFireInputs). Controllers sharing a site do not see each
//   other's inputs: the last update wins.
// Main thread only, on the loop's connection.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace halvex {

class Clock;
class TCard;
class TEventLog;
class TODBC;

// The fire inputs of the process that are on.
class TFireInputs {
 public:
  void SetOn(const void* input, bool on);
  bool AnyOtherOn(const void* input) const;
  bool Empty() const { return FOn.empty(); }
  std::size_t Count() const { return FOn.size(); }

 private:
  std::set<const void*> FOn;
};

// The process-wide set.
TFireInputs& ProcessFireInputs();

class TInput {
 public:
  // Called after each fire-state change that was written.
  using TFireReport = std::function<void(std::int16_t address, bool on)>;

  // Reads the device row of the loop and address.
  TInput(int loopId, int address, TCard* card, TEventLog* eventLog, TODBC& db, Clock& clock,
         TFireInputs& fireInputs, TFireReport report = {});
  ~TInput();
  TInput(const TInput&) = delete;
  TInput& operator=(const TInput&) = delete;

  // One input record: CheckDoor, then CheckFire. Raises for an empty record.
  void Process(const std::string& data);
  void CheckDoor(const std::string& data);
  void CheckFire(const std::string& data);

  int DeviceId() const { return FDeviceId; }
  std::int16_t Address() const { return FAddress; }
  int DoorInput() const { return FDoorInput; }
  int AjarTimer() const { return FAjarTimer; }
  int AjarOutput() const { return FAjarOutput; }
  int FireInput() const { return FFireInput; }
  bool Timing() const { return FAjarSince.has_value(); }
  bool Acked() const { return FAcked; }
  bool AjarAlarm() const { return FAjarAlarm; }
  bool FireOn() const { return FFireOn; }

 private:
  TCard* FCard;  // not owned; may be null
  int FDeviceId = 0;
  std::int16_t FAddress;
  TEventLog* FEventLog;  // not owned; may be null
  TODBC& FDb;            // not owned
  Clock& FClock;         // not owned
  TFireInputs& FFireInputs;  // not owned
  TFireReport FReport;
  int FDoorInput = 0;
  int FAjarTimer = 0;
  int FAjarOutput = 0;
  std::optional<std::int64_t> FAjarSince;  // tick of the first poll that saw the door open
  bool FAcked = false;
  bool FAjarAlarm = false;
  int FFireInput = 0;
  bool FFireOn = false;
};

// Input n (1 to 8) of an input record; false outside 1..8 or for an empty record.
bool InputSet(const std::string& data, int n);

}  // namespace halvex
