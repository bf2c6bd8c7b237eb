#pragma once
// Sets the process time zone (TZ) for one test and restores the one before.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace halvex::test {

class ScopedTimeZone {
 public:
  ScopedTimeZone() {
    if (const char* tz = std::getenv("TZ")) FSaved = tz;
  }
  explicit ScopedTimeZone(const char* zone) : ScopedTimeZone() { Set(zone); }
  ~ScopedTimeZone() {
    if (FSaved)
      setenv("TZ", FSaved->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  void Set(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::optional<std::string> FSaved;
};

}  // namespace halvex::test
