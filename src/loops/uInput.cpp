#include "loops/uInput.h"

#include "db/ODBC.h"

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

TInput::TInput(int /*loopId*/, int address, TCard* card, TEventLog* eventLog, TODBC& db, Clock& clock,
               TFireInputs& fireInputs, TFireReport report)
    : FCard(card),
      FAddress(static_cast<std::int16_t>(address)),
      FEventLog(eventLog),
      FDb(db),
      FClock(clock),
      FFireInputs(fireInputs),
      FReport(std::move(report)) {}

TInput::~TInput() { FFireInputs.SetOn(this, false); }

void TInput::Process(const std::string& data) {
  CheckDoor(data);
  CheckFire(data);
}
void TInput::CheckDoor(const std::string&) {}
void TInput::CheckFire(const std::string&) {}

bool InputSet(const std::string& data, int n) {
  if (data.empty() || n < 1 || n > 8) return false;
  return (static_cast<unsigned char>(data[0]) >> (n - 1)) & 1U;
}

}  // namespace halvex
