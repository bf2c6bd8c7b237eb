#pragma once
// Cases that need what the test command provides: a test server
// (PostgreSQL, MariaDB, the SMTP sink) or the comma-decimal locale. The test
// command sets HALVEX_REQUIRE_SERVERS=1 (CI sets CI=true): then a missing one
// fails the case with the reason, so that a run without its servers cannot
// pass. Elsewhere (a bare ctest on a developer's machine) the case is
// skipped with the reason.
//
//   auto db = TestDatabase::Create(Backend::Postgres, &why);
//   if (!db) HALVEX_NEED(why);
//
// A case that does not apply to a driver still uses GTEST_SKIP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace halvex::test {

inline bool ServersRequired() {
  auto set = [](const char* name, std::initializer_list<std::string_view> yes) {
    const char* v = std::getenv(name);
    if (v == nullptr) return false;
    for (std::string_view y : yes) {
      if (y == v) return true;
    }
    return false;
  };
  return set("HALVEX_REQUIRE_SERVERS", {"1", "true", "yes"}) || set("CI", {"1", "true", "yes"});
}

}  // namespace halvex::test

// Fails (when required) or skips the current case, naming what is missing.
// Returns from the calling function like GTEST_SKIP; for a statement
// position only (`if (!db) HALVEX_NEED(why);`).
#define HALVEX_NEED(why)                                                   \
  do {                                                                     \
    if (::halvex::test::ServersRequired()) {                               \
      GTEST_FAIL() << "missing: " << (why)                                 \
                   << " (required: HALVEX_REQUIRE_SERVERS or CI is set)"; \
    }                                                                      \
    GTEST_SKIP() << (why);                                                 \
  } while (false)
