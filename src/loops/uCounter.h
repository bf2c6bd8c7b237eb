#pragma once
// TCounter: turns what one reader address reports into changes of the lot
// counts: the five 4-bit counters of the reader's counter record, each
// passage the loop grants at the address (the soft count), and for an
// unpolled POE/POF loop the soft counts that other programs raise. Every
// change goes to the device's own totals and then, through the site's
// counter rules, to the lots; the lot-full flags of the lots' devices are
// raised after each lot change. Main thread only, on the loop's connection.
#include <array>
#include <string>

namespace halvex {

class TMessLog;
class TODBC;
class TODBCStatement;

class TCounter {
 public:
  // Reads the device row of the loop and address.
  TCounter(TMessLog* log, TODBC& db, int loopId, int address, bool isSoft);
  TCounter(const TCounter&) = delete;
  TCounter& operator=(const TCounter&) = delete;

  // One counter record; `name` receives the device's name.
  void Process(const std::string& data, std::string& name);
  // One passage at the address.
  void IncSoftCount();
  // Follows count_soft of a POE/POF device; `statement` is the caller's.
  void CheckSoftCount(TODBCStatement& statement);
  // Applies the counter rules of this device and input to the lots.
  void ChangeLots(int deviceLotId, int input, int delta);
  // Raises the lot-full flags of the devices of a lot.
  void FlagLotDevices(int lotId);

  int DeviceId() const { return FDeviceId; }
  bool First() const { return FFirst; }
  int SoftCount() const { return FSoftCount; }
  bool IsSoft() const { return FIsSoft; }
  int Last(int i) const { return FLast[static_cast<std::size_t>(i - 1)]; }

 private:
  bool LinkGone() const;
  int FDeviceId = 0;
  TMessLog* FLog;  // not owned
  TODBC& FDb;      // not owned
  bool FFirst = true;
  int FSoftCount = 0;
  bool FIsSoft;
  std::array<int, 5> FLast{};
};

}  // namespace halvex
