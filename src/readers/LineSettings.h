#pragma once
// The line and timing settings of one reader loop. The card holds them; the
// poller takes a copy when the card opens, so the polling thread reads no
// setting the main thread may write.
#include <cstdint>

namespace halvex {

struct TLineSettings {
  bool NoInputs = false;       // no input polls ("I")
  bool NoCounters = false;     // no counter polls ("R")
  std::int16_t Port = 1;
  std::int16_t FirstReader = 1;
  std::int16_t LastReader = 0;
  int Baud = 9600;
  std::int16_t TurnAround = 0;  // ms before each frame goes out
  bool PayOnFoot = false;       // requests start with 0x05 (pay-on-foot readers)
  int PollDelay = 0;            // ms after each step
  int RespDly = 0;              // ms added to a frame's own length before its answer is due
  int OffLineDly = 40;          // ms past that before a missing answer counts as none
};

}  // namespace halvex
