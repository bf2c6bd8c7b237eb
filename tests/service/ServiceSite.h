#pragma once
// The running system on a loops site: the start-up object with the
// fixture's program folder (registry file, ini, log/), the work timer
// driving MainLoop the way the service object does, the service
// connection's SQL recorded with the clock's time, and the service log read
// back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Convert.h"
#include "common/DateTime.h"
#include "common/MessLog.h"
#include "service/uPeriodic.h"
#include "service/uStartup.h"
#include "support/LoopSite.h"
#include "support/ProgramFolder.h"

namespace halvex::test {

class ServiceSite : public LoopSite {
 protected:
  struct TimedSql {
    TDateTime at;
    std::string sql;
  };

  void TearDown() override {
    System.reset();
    LoopSite::TearDown();
  }

  // The computer-name value of the registry; none written when empty.
  std::string ComputerNameValue = "CTRL";

  // The site's registry file with the computer name.
  void WriteSystemRegistry() {
    RegistrySettings settings = SiteRegistry();
    settings.ComputerName = ComputerNameValue;
    Tmp.Write("HalvexServer.reg", RegistryText(settings));
  }

  TStartupSeams SystemSeams() {
    TStartupSeams seams;
    seams.PortOpener = PortOpener();
    seams.Pinger = &Pinger;
    seams.ProgramFolder = Tmp.Path();
    seams.SqlTrace = [this](const std::string& sql) {
      ServiceSql.push_back({Clock.Now(), sql});
      if (OnServiceSql) OnServiceSql(sql);
    };
    seams.LoopSqlTrace = [this](int, const std::string& sql) { Sql.push_back(sql); };
    seams.FireInputs = &Fire;
    return seams;
  }

  // The restart timer's start-up attempt.
  bool Start() {
    WriteSystemRegistry();
    if (!System) System = std::make_unique<TStartup>(Events, Clock, SystemSeams());
    return System->StartUp(TimMain, ComputerNameOut);
  }

  // One tick of the work timer as the service object runs it.
  void Tick() {
    TimMain.SetEnabled(false);
    MainLoop(*System, TimMain, LastMinute);
    if (System->IsRunning()) TimMain.SetEnabled(true);
  }

  // Steps the clock tick by tick (750 ms) and runs what is due, as long as
  // the next step does not pass `until`.
  void TickUntil(TDateTime until) {
    while (DateTimeToMs(Clock.Now()) + 750 <= DateTimeToMs(until)) {
      Clock.Advance(750);
      Events.RunPending();
    }
  }

  // Lines of the service log files (every weekday's), without header lines
  // and time stamps.
  std::vector<std::string> ServiceLog() {
    if (System && System->Log()) System->Log()->Log("");
    return ReadLogFolder(Tmp.File("log"));
  }

  int ServiceLogCount(const std::string& line) {
    int n = 0;
    for (const auto& l : ServiceLog()) n += l == line ? 1 : 0;
    return n;
  }

  // The recorded service texts that begin with `prefix` (letter case ignored).
  std::vector<std::string> ServiceSqlLike(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& s : ServiceSql)
      if (StartsText(prefix, s.sql)) out.push_back(s.sql);
    return out;
  }
  std::vector<TDateTime> ServiceSqlTimes(const std::string& sql) const {
    std::vector<TDateTime> out;
    for (const auto& s : ServiceSql)
      if (s.sql == sql) out.push_back(s.at);
    return out;
  }

  // `wanted` appears in `lines` in this order (other lines between allowed).
  static ::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                            const std::vector<std::string>& wanted) {
    std::size_t i = 0;
    for (const auto& l : lines)
      if (i < wanted.size() && l == wanted[i]) ++i;
    if (i == wanted.size()) return ::testing::AssertionSuccess();
    std::string all;
    for (const auto& l : lines) all += "\n  " + l;
    return ::testing::AssertionFailure() << "missing in order: \"" << wanted[i] << "\"; the log:" << all;
  }

  std::unique_ptr<TStartup> System;
  Timer TimMain{Events, 750, [this] { Tick(); }};
  int LastMinute = 0;
  std::string ComputerNameOut;
  std::vector<TimedSql> ServiceSql;
  // Sees each service text as it starts, after it was recorded.
  std::function<void(const std::string& sql)> OnServiceSql;
};

}  // namespace halvex::test
