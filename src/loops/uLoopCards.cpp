#include "loops/uLoop.h"

namespace halvex {

void TLoop::CardDataEvent(std::int16_t /*reader*/, const std::string& /*data*/) {}

void TLoop::MemoryDataEvent(std::int16_t /*reader*/, const std::string& /*data*/) {}

void TLoop::BarcodeEvent(std::int16_t /*reader*/, const std::string& /*data*/) {}

}  // namespace halvex
