#pragma once
// The devices of a loop by address: the stored kind, id and name of the
// device row there, and the lot counter and the door and fire input made
// for the address. An address without a row between the lowest and the
// highest has a counter and an input all the same, with kind, id and name
// left empty.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace halvex {

class TCounter;
class TInput;

// The kind of a device (column device_type). Only 1 and 2 are the ticket
// kinds; every other stored value is handled as a card reader.
enum TDeviceTypes { dtCardReader = 0, dtTicketSpitter = 1, dtBarcodeExit = 2 };

struct TDeviceSlot {
  TDeviceSlot();
  ~TDeviceSlot();
  TDeviceSlot(TDeviceSlot&&) noexcept;
  TDeviceSlot& operator=(TDeviceSlot&&) noexcept;

  int Type = 0;  // device_type as stored (0 without a row)
  int Id = 0;    // 0 without a row
  std::string Name;
  std::unique_ptr<TCounter> Counter;  // null below the lowest address
  std::unique_ptr<TInput> Input;      // null below the lowest address and for soft counting
};

class TDeviceSlots {
 public:
  // The slot at an address; null outside the table.
  TDeviceSlot* At(int address);
  const TDeviceSlot* At(int address) const;
  // The device_type stored at an address; 0 outside the table and without a row.
  int Type(int address) const;
  // The table holds addresses 0 to size - 1 at least; the slots there stay.
  void Grow(std::size_t size);
  std::size_t Size() const { return FSlots.size(); }
  bool Empty() const { return FSlots.empty(); }
  void Clear() { FSlots.clear(); }

  std::vector<TDeviceSlot>::iterator begin() { return FSlots.begin(); }
  std::vector<TDeviceSlot>::iterator end() { return FSlots.end(); }
  std::vector<TDeviceSlot>::const_iterator begin() const { return FSlots.begin(); }
  std::vector<TDeviceSlot>::const_iterator end() const { return FSlots.end(); }

 private:
  std::vector<TDeviceSlot> FSlots;
};

}  // namespace halvex
