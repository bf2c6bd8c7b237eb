/*
 * Looks up loop addresses in a vector of slots, where the address itself is the index.
 */
#include "loops/uDeviceSlots.h"

#include "loops/uCounter.h"
#include "loops/uInput.h"

namespace halvex {

// Defined here because unique_ptr needs the complete TCounter and TInput to destroy them.
TDeviceSlot::TDeviceSlot() = default;
TDeviceSlot::~TDeviceSlot() = default;
TDeviceSlot::TDeviceSlot(TDeviceSlot&&) noexcept = default;
TDeviceSlot& TDeviceSlot::operator=(TDeviceSlot&&) noexcept = default;

TDeviceSlot* TDeviceSlots::At(int address) {
  if (address < 0 || static_cast<std::size_t>(address) >= FSlots.size()) return nullptr;
  return &FSlots[static_cast<std::size_t>(address)];
}

const TDeviceSlot* TDeviceSlots::At(int address) const {
  if (address < 0 || static_cast<std::size_t>(address) >= FSlots.size()) return nullptr;
  return &FSlots[static_cast<std::size_t>(address)];
}

int TDeviceSlots::Type(int address) const {
  const TDeviceSlot* slot = At(address);
  return slot != nullptr ? slot->Type : 0;
}

void TDeviceSlots::Grow(std::size_t size) {
  // Growing may move the slots, so a pointer from At must not be kept across it.
  if (FSlots.size() < size) FSlots.resize(size);
}

}  // namespace halvex
