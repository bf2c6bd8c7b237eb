// The records the loop's counter and input handlers pass on, any bytes, on a
// SQLite site through the ODBC driver: the device's five counts follow the
// 4-bit counters of the records (wrapping at 16) and the lot follows its
// rule; a fire input holds the fire gates open exactly while it is set; an
// empty input record is refused, nothing else raises.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "FuzzCheck.h"
#include "FuzzSite.h"
#include "loops/uCounter.h"
#include "loops/uInput.h"
#include "platform/Clock.h"

using namespace halvex;

namespace {

// Device 51 at address 5 of loop 1 in lot 1; its input 2 adds to lot 1 and
// its input 3 takes off it, down to 0. Inputs: door 2 (ajar after 1 s, output 3), fire 4.
fuzz::Site& TheSite() {
  static fuzz::Site site(
      "INSERT INTO lot (id, lot_count) VALUES (1, 0);"
      "INSERT INTO counters (id, lot_id) VALUES (1, 1);"
      "INSERT INTO device (id, loop_id, addr_ess, name, lot_id, door_input, ajar_timer, ajar_output, fire_input, "
      "fire_flag) VALUES (51, 1, 5, 'Lane 5', 1, 2, 1, 3, 4, 1);"
      "INSERT INTO device (id, loop_id, addr_ess, name, fire_flag) VALUES (52, 1, 6, 'Gate 6', 1);"
      "INSERT INTO counter_item (cntr_id, device_id, input, chg_lot) VALUES (1, 51, 2, 1);"
      "INSERT INTO counter_item (cntr_id, device_id, input, chg_lot) VALUES (1, 51, 3, 2)");
  return site;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  fuzz::Site& site = TheSite();
  site.Run("UPDATE device SET count1 = 0, count2 = 0, count3 = 0, count4 = 0, count5 = 0, perm_open = 0, "
           "door_ajar = 0, alarm_ack = 0");
  site.Run("UPDATE lot SET lot_count = 0");

  ManualClock clock;
  TFireInputs fire;
  TCounter counter(&site.Log(), site.Odbc(), 1, 5, false);
  TInput input(1, 5, nullptr, nullptr, site.Odbc(), clock, fire);
  FUZZ_CHECK(counter.DeviceId() == 51 && input.DeviceId() == 51);

  std::array<int, 5> last{}, total{};
  int lot = 0;
  bool baseline = true;
  for (int step = 0; step < 8 && in.remaining_bytes() > 0; ++step) {
    const std::string record = in.ConsumeRandomLengthString(12);
    if (in.ConsumeBool()) {
      std::string name;
      counter.Process(record, name);
      if (record.size() < 5) {
        FUZZ_CHECK(name == "Invalid");
        continue;
      }
      FUZZ_CHECK(name == "Lane 5");
      for (std::size_t i = 0; i < 5; ++i) {
        const int b = static_cast<unsigned char>(record[i]) & 0x0F;
        const int delta = baseline ? 0 : (b - last[i] + 16) % 16;
        total[i] += delta;
        if (i == 0) lot += delta;
        if (i == 1) lot = lot - delta < 0 ? 0 : lot - delta;
        last[i] = b;
      }
      baseline = false;
      TODBCStatement q(site.Odbc());
      FUZZ_CHECK(q.ExecSQL("select * from device where id = 51"));
      for (std::size_t i = 0; i < 5; ++i) FUZZ_CHECK(q.GetInteger("count" + std::to_string(i + 1)) == total[i]);
      FUZZ_CHECK(site.Whole("select lot_count as n from lot where id = 1") == lot);
    } else {
      clock.Advance(in.ConsumeIntegralInRange<int>(0, 3000));
      try {
        input.Process(record);
      } catch (const std::invalid_argument&) {
        FUZZ_CHECK(record.empty());
        continue;
      }
      FUZZ_CHECK(!record.empty());
      FUZZ_CHECK(input.FireOn() == InputSet(record, 4));
      FUZZ_CHECK(site.Whole("select count(*) as n from device where perm_open = 1") == (input.FireOn() ? 2 : 0));
      if (input.AjarAlarm()) FUZZ_CHECK(InputSet(record, 2));
    }
  }
  return 0;
}
