// ProcessCard for a granted card on a SQLite site holding 100,000 cards.
// The answer to the reader and the gate command take about 40 ms on the
// wire at 9600 baud; the decision should stay under a tenth of that at the
// 99th percentile (4 ms).
//
// Where the time goes: for each decision the statements it sends, the
// thread switches of the process and the time its threads spent runnable
// but waiting for a core (schedstat), for the median and the slowest 1%.
// HALVEX_BENCH_ITERATIONS sets the decisions of each run (default 2000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "access/CardDecision.h"
#include "db/ODBC.h"
#include "db/ODBCStatement.h"
#include "support/SiteDb.h"

namespace {

using namespace halvex;
using namespace halvex::test;

constexpr int CardCount = 100'000;
constexpr double FirstCard = 1'000'000;

struct Site {
  std::unique_ptr<SiteDb> Db;
  std::unique_ptr<TODBC> Odbc;
};

// `tuned`: the file in WAL mode with synchronous=NORMAL, as a site that
// keeps its database on SQLite would run it; otherwise the driver's defaults
// (rollback journal, a sync at every commit).
Site MakeSite(bool tuned) {
  Site s;
  std::string why;
  s.Db = SiteDb::Create(Backend::Sqlite, SiteLayout::Full, &why);
  if (!s.Db) {
    std::fprintf(stderr, "no site database: %s\n", why.c_str());
    std::exit(1);
  }
  s.Db->Seed(
      "INSERT INTO settings (stup_pbrst, soft_pb, soft_group, soft_path) VALUES (30, 0, 0, 0);"
      "INSERT INTO device (id, loop_id, addr_ess, name, dir_ection, debit_flag, open_pulse) VALUES "
      "(10, 1, 1, 'Entry', 1, 1, 7), (11, 1, 2, 'Exit', 2, 1, 7);"
      "INSERT INTO a_l_range (id, access_level_id, day_1, day_2, day_3, day_4, day_5, day_6, day_7, day_8, "
      "day_9, start_time, end_time) VALUES (1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, '00:00:00', '00:00:00');"
      "INSERT INTO a_l_range_device (a_l_range_id, device_id) VALUES (1, 10), (1, 11);"
      "INSERT INTO card_pool (id, max_inlot, cur_inlot) VALUES (1, 1000000, 0);"
      // Type 1: a plain card; type 2 also on a pathway and in a card pool.
      "INSERT INTO card_type (id, access_level_id, no_expiry_flg, pathway_id) VALUES (1, 1, 1, 0), "
      "(2, 1, 1, 1);"
      "INSERT INTO pathway_ft (pathway_id, from_device, to_device, time_limit) VALUES (1, 10, 11, 100000), "
      "(1, 11, 10, 100000);"
      "INSERT INTO card (number, type_id, first_name, last_name, in_lot, in_gate, group_id) "
      "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 99999) "
      "SELECT 1000000 + x, 1 + x % 2, 'Holder', 'Card ' || x, 0, -1, x % 2 FROM n");
  if (tuned) s.Db->Seed("PRAGMA journal_mode=WAL");
  s.Odbc = std::make_unique<TODBC>(SystemClock());
  if (!s.Db->Params().Connect(*s.Odbc)) {
    std::fprintf(stderr, "cannot connect to the site database\n");
    std::exit(1);
  }
  if (tuned) TODBCStatement(*s.Odbc).DoSQL("PRAGMA synchronous=NORMAL");
  return s;
}

Site& TheSite(bool tuned) {
  static Site plain = MakeSite(false);
  static Site walNormal = MakeSite(true);
  return tuned ? walNormal : plain;
}

// Thread switches (voluntary and forced) and nanoseconds spent waiting on
// a run queue, summed over the threads of this process.
struct SchedCount {
  long long switches = 0;
  long long forced = 0;
  long long waitNs = 0;
};
SchedCount ProcessSched() {
  SchedCount c;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream sched(task.path() / "schedstat");
    long long run = 0, wait = 0;
    if (sched >> run >> wait) c.waitNs += wait;
    std::ifstream status(task.path() / "status");
    std::string key;
    long long value = 0;
    while (status >> key) {
      if (key == "voluntary_ctxt_switches:" && status >> value) c.switches += value;
      else if (key == "nonvoluntary_ctxt_switches:" && status >> value) {
        c.switches += value;
        c.forced += value;
      }
    }
  }
  return c;
}

int IterationsWanted() {
  const char* n = std::getenv("HALVEX_BENCH_ITERATIONS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 2000;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

void BM_ProcessCardGranted(benchmark::State& state) {
  const bool tuned = state.range(0) != 0;
  const bool full = state.range(1) != 0;  // odd numbers: pathway and pool
  Site& site = TheSite(tuned);
  std::mt19937 gen(full ? 4711 : 815);
  std::uniform_int_distribution<int> pick(0, CardCount / 2 - 1);
  std::vector<double> ms;
  struct Cost {
    double ms;
    long long statements, switches, forced;
    double waitMs;
  };
  std::vector<Cost> costs;
  long long statements = 0;
  site.Odbc->SetSqlTrace([&statements](const std::string&) { ++statements; });
  TCardOutputs outputs;
  bool allGranted = true;
  // Each card goes in and out by turns, so that it passes passback and its pathway.
  std::vector<char> inside(CardCount, 0);
  for (auto _ : state) {
    const int i = 2 * pick(gen) + (full ? 1 : 0);
    const double card = FirstCard + i;
    const int addr = inside[static_cast<std::size_t>(i)] ? 2 : 1;
    inside[static_cast<std::size_t>(i)] = !inside[static_cast<std::size_t>(i)];
    statements = 0;
    const SchedCount c0 = ProcessSched();
    const auto t0 = std::chrono::steady_clock::now();
    const TAccessResult code =
        ProcessCard({nullptr, *site.Odbc, SystemClock(), false}, {1, addr, TCardNumber(card), false, "0000", false},
                    outputs);
    const auto t1 = std::chrono::steady_clock::now();
    const SchedCount c1 = ProcessSched();
    const double elapsed = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(elapsed);
    ms.push_back(elapsed * 1000.0);
    costs.push_back(Cost{elapsed * 1000.0, statements, c1.switches - c0.switches, c1.forced - c0.forced,
                         static_cast<double>(c1.waitNs - c0.waitNs) / 1e6});
    allGranted = allGranted && IsGranted(code);
  }
  if (ms.empty()) return;
  const double median = Percentile(ms, 0.5), p99 = Percentile(ms, 0.99);
  state.counters["median_ms"] = median;
  state.counters["p99_ms"] = p99;
  std::printf("ProcessCard, granted %s card, SQLite site (%s) with %d cards, %zu decisions: median %.3f ms, "
              "99th percentile %.3f ms (goal: under 4 ms)%s\n",
              full ? "pathway and pool" : "plain", tuned ? "WAL, synchronous=NORMAL" : "driver defaults",
              CardCount, ms.size(), median, p99,
              allGranted ? "" : " -- SOME CARDS WERE REFUSED");
  // The median decisions against the slowest 1%: statements, thread
  // switches, forced switches and time waiting for a core, on average.
  std::sort(costs.begin(), costs.end(), [](const Cost& a, const Cost& b) { return a.ms < b.ms; });
  const auto average = [&costs](std::size_t from, std::size_t to, const char* what) {
    if (to <= from) return;
    double n = 0, st = 0, sw = 0, fo = 0, wa = 0, t = 0;
    for (std::size_t i = from; i < to; ++i, ++n) {
      t += costs[i].ms;
      st += static_cast<double>(costs[i].statements);
      sw += static_cast<double>(costs[i].switches);
      fo += static_cast<double>(costs[i].forced);
      wa += costs[i].waitMs;
    }
    std::printf("  %-13s %6.3f ms: %4.1f statements, %5.1f thread switches (%4.1f forced), %6.3f ms waiting for a core\n",
                what, t / n, st / n, sw / n, fo / n, wa / n);
  };
  const std::size_t n = costs.size();
  average(n * 45 / 100, n * 55 / 100 + 1, "median 10%");
  average(n * 99 / 100, n, "slowest 1%");
}
BENCHMARK(BM_ProcessCardGranted)
    ->ArgNames({"wal", "full"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()->Iterations(IterationsWanted())->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
