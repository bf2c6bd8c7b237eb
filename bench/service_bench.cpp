// The real HalvexServer binary in a temporary program folder, its loops on
// simulated readers paced at 9600 baud. Not a test: run it by hand or
// through scripts/bench.
//
//   service_bench latency [sqlite|postgresql] [DECISIONS] [--offline]
//       card-to-gate: from the last byte of a card answer to the first byte
//       of its "G" frame, 16 readers on a site of 100,000 cards (--offline:
//       15 of them off-line), as a ratio of the wire floor of what the cycle
//       puts between the two (the "B" transaction and one poll)
//   service_bench polls [SECONDS] [--offline]
//       poll rate of one loop of 16 readers as a ratio of the wire limit,
//       and the CPU of the loop's threads
//   service_bench idle [SECONDS] [LOOPS]
//       CPU of the whole service with LOOPS (default 8) loops of 16 readers
//
// PostgreSQL comes from the HALVEX_TEST_PG_* variables (scripts/bench
// starts a private cluster). HALVEX_BENCH_DEBUGLOG=1 turns the service's
// debug log on, HALVEX_BENCH_LOG=FILE keeps its log there.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramFolder.h"
#include "support/ReaderSimulator.h"
#include "support/SiteDb.h"
#include "support/TempFolder.h"

namespace {

using namespace halvex;
using namespace halvex::test;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int CardCount = 100'000;
constexpr long long FirstCard = 1'000'000;
constexpr double MsPerByte = 10.0 * 1000.0 / 9600.0;  // ten bits a byte at 9600 baud

// The program started last: stopped on a failure or a signal too, so that
// no copy keeps polling after the bench.
volatile pid_t gProgram = -1;

void StopProgram() {
  const pid_t pid = gProgram;
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  gProgram = -1;
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "service_bench: %s\n", why.c_str());
  StopProgram();
  std::exit(1);
}

extern "C" void OnStopSignal(int sig) {
  const pid_t pid = gProgram;
  if (pid > 0) kill(pid, SIGKILL);
  signal(sig, SIG_DFL);
  raise(sig);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// CPU seconds of one thread (schedstat in ns, else utime + stime in ticks).
double TaskCpu(const std::filesystem::path& task) {
  std::ifstream sched(task / "schedstat");
  long long ns = -1;
  if (sched >> ns) return static_cast<double>(ns) / 1e9;
  std::ifstream stat(task / "stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atoll(field.c_str());
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of every thread of `pid` by thread id, with its name.
struct TaskTime {
  std::string name;
  double cpu = 0;
};
std::map<std::string, TaskTime> ProcessThreads(pid_t pid) {
  std::map<std::string, TaskTime> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    TaskTime t;
    std::ifstream comm(task.path() / "comm");
    std::getline(comm, t.name);
    t.cpu = TaskCpu(task.path());
    out[task.path().filename().string()] = t;
  }
  return out;
}

double TotalCpu(const std::map<std::string, TaskTime>& threads) {
  double sum = 0;
  for (const auto& [tid, t] : threads) sum += t.cpu;
  return sum;
}

// CPU seconds of this bench's threads but the calling one: the simulators'
// (their pacing and the listener), to be told apart from the service's.
double SimulatorCpu() {
  auto threads = ProcessThreads(getpid());
  threads.erase(std::to_string(gettid()));
  return TotalCpu(threads);
}

// CPU of the service and of the simulators over one span, each as a share
// of one core.
class CpuSpan {
 public:
  explicit CpuSpan(pid_t service) : FService(service) { Restart(); }
  void Restart() {
    FStart = SteadyClock::now();
    FServiceCpu = TotalCpu(ProcessThreads(FService));
    FSimCpu = SimulatorCpu();
  }
  void Print(std::size_t simulators) const {
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - FStart).count();
    std::printf("  service CPU     %.2f%% of one core over %.1f s\n",
                (TotalCpu(ProcessThreads(FService)) - FServiceCpu) / elapsed * 100, elapsed);
    std::printf("  simulator CPU   %.2f%% of one core (%zu simulator%s in the bench, not the service)\n",
                (SimulatorCpu() - FSimCpu) / elapsed * 100, simulators, simulators == 1 ? "" : "s");
  }

 private:
  pid_t FService;
  SteadyClock::time_point FStart;
  double FServiceCpu = 0, FSimCpu = 0;
};

// A program folder with a copy of the binary, its registry file, ini and
// log/, on a site database with one loop of 16 readers per simulator.
class Service {
 public:
  Service(Backend backend, int loops) {
    std::string why;
    Db = SiteDb::Create(backend, SiteLayout::Full, &why);
    if (!Db) Fail("no site database: " + why);
    for (int i = 0; i < loops; ++i) {
      Sims.push_back(std::make_unique<ReaderSimulator>());
      if (!Sims.back()->Ok()) Fail("no pseudo-terminal");
      Sims.back()->SetPaced(true);
      Sims.back()->SetRecording(false);
      Sims.back()->SetPresent(1, 16, true);
    }
  }
  ~Service() {
    if (const char* keep = std::getenv("HALVEX_BENCH_LOG")) {
      std::ofstream out(keep, std::ios::binary);
      out << Folder.LogText();
    }
    if (Folder.Signal(SIGTERM) && !Folder.Exited(5s)) Folder.Kill();
    gProgram = -1;
  }

  // The loops (one a simulator, on COM1...), 16 card readers each, every
  // card valid at every reader at any time.
  void Seed(int cards) {
    const bool sqlite = Db->Params().Driver.find("SQLite") != std::string::npos;
    if (sqlite && !Db->Seed("PRAGMA journal_mode=WAL")) Fail("WAL");
    std::string sql =
        "INSERT INTO settings (stup_pbrst, soft_pb, soft_group, soft_path, reset_halvexsql) VALUES (0, 0, 0, 0, 0);"
        "INSERT INTO messages (id, idle, gateup, accepted, not_on_file, access, inac_tive, passback) VALUES "
        "(1, 'Welcome', 'Please drive on', 'Welcome %f', 'Card %c unknown', 'No access now', 'Card expired', "
        "'Passback');"
        "INSERT INTO card_type (id, access_level_id, no_expiry_flg, msg_id) VALUES (1, 1, 1, 1);"
        "INSERT INTO a_l_range (id, access_level_id, day_1, day_2, day_3, day_4, day_5, day_6, day_7, day_8, "
        "day_9, start_time, end_time) VALUES (1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, '00:00:00', '00:00:00');";
    for (std::size_t l = 1; l <= Sims.size(); ++l) {
      const std::string loop = std::to_string(l);
      sql += "INSERT INTO loop (id, name, enabled, port, rfmodem) VALUES (" + loop + ", 'bench', 1, " + loop +
             ", 0);";
      for (int a = 1; a <= 16; ++a) {
        const std::string id = std::to_string(100 * static_cast<int>(l) + a);
        sql += "INSERT INTO device (id, loop_id, addr_ess, name, msg_id, dir_ection, open_pulse, device_type) "
               "VALUES (" + id + ", " + loop + ", " + std::to_string(a) + ", 'Reader " + id + "', 1, " +
               (a % 2 ? "1" : "2") + ", 5, 0);";
        sql += "INSERT INTO a_l_range_device (a_l_range_id, device_id) VALUES (1, " + id + ");";
      }
    }
    if (!Db->Seed(sql)) Fail("seed");
    if (cards > 0 &&
        !Db->Seed("INSERT INTO card (number, type_id, first_name, last_name, in_lot, in_gate) "
                  "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                  std::to_string(cards - 1) + ") SELECT " + std::to_string(FirstCard) +
                  " + x, 1, 'Holder', 'Card', 0, -1 FROM n"))
      Fail("cards");
  }

  void WriteFiles() {
    RegistrySettings settings;
    settings.Connection = Db->Params();
    // As the sample site runs SQLite: WAL with synchronous=NORMAL.
    if (settings.Connection.Driver.find("SQLite") != std::string::npos)
      settings.ODBCOptions = settings.Connection.Custom + ";SyncPragma=NORMAL";
    settings.DebugLog = std::getenv("HALVEX_BENCH_DEBUGLOG") != nullptr;
    settings.ComputerName = "BENCH";
    for (std::size_t l = 0; l < Sims.size(); ++l) settings.Lines.emplace_back(Sims[l]->Device(), static_cast<int>(l) + 1);
    Folder.WriteRegistry(settings);
    Folder.WriteIni();
  }

  void Start() {
    WriteFiles();
    if (!Folder.Launch()) Fail("cannot start the program");
    Pid = Folder.Pid();
    gProgram = Pid;
    // Every reader polled on every loop.
    const auto polled = [this] {
      for (auto& sim : Sims)
        for (int r = 1; r <= 16; ++r)
          if (sim->Present(r) && sim->Stats(r).polls == 0) return false;
      return true;
    };
    if (!WaitUntil(polled, 60s)) Fail("the loops were not polled; output: " + Folder.Output() + "\nlog: " + Folder.LogText());
  }

  std::unique_ptr<SiteDb> Db;
  std::vector<std::unique_ptr<ReaderSimulator>> Sims;
  TempFolder Tmp;
  // HALVEX_BENCH_PROGRAM: another build of the program, to compare.
  ProgramFolder Folder{Tmp.Path(), std::getenv("HALVEX_BENCH_PROGRAM") ? std::getenv("HALVEX_BENCH_PROGRAM") : ""};
  pid_t Pid = -1;
};

// What the listener saw of one presented card.
struct Sample {
  SteadyClock::time_point cardLast{};  // last byte of the card answer
  bool answered = false;
  int between = 0;          // frames between the card answer and the "G"
  std::size_t bytes = 0;    // bytes of the "B" transaction and one poll
  bool gate = false;
  bool refused = false;
  double latencyMs = 0;
  std::string trail;        // reader and letter of each frame between, with its time after the card
};

int Latency(Backend backend, int decisions, bool offline) {
  Service service(backend, 1);
  service.Seed(CardCount);
  ReaderSimulator& sim = *service.Sims[0];
  std::vector<int> online;
  for (int r = 1; r <= 16; ++r)
    if (!offline || r == 1) online.push_back(r);
  if (offline) sim.SetPresent(2, 16, false);

  std::mutex m;
  std::condition_variable changed;
  std::map<int, Sample> open;  // by reader
  std::vector<Sample> done;
  sim.SetListener([&](const SimFrame& frame, const SimAnswer& answer) {
    std::lock_guard<std::mutex> lock(m);
    const auto it = open.find(frame.reader);
    if (answer.source == SimAnswer::Source::Report && answer.body.size() > 1 && answer.body[1] == 'C') {
      Sample s;
      s.cardLast = answer.last;
      s.answered = true;
      open[frame.reader] = s;
      return;
    }
    // Frames of any reader between the card answer and the gate frame.
    for (auto& [reader, s] : open) {
      if (reader == frame.reader && frame.Letter() == 'G') continue;
      ++s.between;
      char step[64];
      std::snprintf(step, sizeof step, " %d%c@%.1f", frame.reader, frame.Letter(),
                    std::chrono::duration<double, std::milli>(frame.first - s.cardLast).count());
      s.trail += step;
      if (reader == frame.reader && frame.Letter() == 'B') {
        s.bytes += frame.data.size() + 4 + answer.bytes.size();
        if (frame.Text().size() > 0) s.refused = true;  // a refusal's text follows the "B"
      }
    }
    if (it != open.end() && frame.Letter() == 'G') {
      Sample s = it->second;
      s.gate = true;
      s.latencyMs = std::chrono::duration<double, std::milli>(frame.first - s.cardLast).count();
      done.push_back(s);
      open.erase(it);
      changed.notify_all();
    }
  });
  service.Start();
  std::this_thread::sleep_for(2s);  // power-up records and the first tick's work

  std::mt19937 gen(4711);
  std::vector<long long> cards(CardCount);
  for (int i = 0; i < CardCount; ++i) cards[static_cast<std::size_t>(i)] = FirstCard + i;
  std::shuffle(cards.begin(), cards.end(), gen);
  std::uniform_int_distribution<std::size_t> pickReader(0, online.size() - 1);
  std::uniform_int_distribution<int> gap(20, 120);
  int lost = 0;
  const CpuSpan cpu(service.Pid);
  for (int i = 0; i < decisions; ++i) {
    const int reader = online[pickReader(gen)];
    const std::size_t before = done.size();
    sim.QueueReport(reader, 'C', std::to_string(cards[static_cast<std::size_t>(i)]));
    std::unique_lock<std::mutex> lock(m);
    if (!changed.wait_for(lock, 3s, [&] { return done.size() > before; })) {
      ++lost;
      const auto it = open.find(reader);
      std::fprintf(stderr, "no gate frame for card %lld at reader %d:%s\n", cards[static_cast<std::size_t>(i)],
                   reader, it == open.end() ? " its card answer was not seen" : it->second.trail.c_str());
      open.erase(reader);
    }
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(gap(gen)));
  }
  sim.SetListener(nullptr);

  // Sorted by latency: the frames between come from the p50 and p99 gates.
  std::sort(done.begin(), done.end(), [](const Sample& a, const Sample& b) { return a.latencyMs < b.latencyMs; });
  const auto at = [&](double p) -> const Sample* {
    if (done.empty()) return nullptr;
    return &done[std::min(done.size() - 1, static_cast<std::size_t>(p * static_cast<double>(done.size() - 1) + 0.5))];
  };
  const auto framesAt = [&](double p) { return at(p) ? at(p)->between : 0; };
  std::vector<double> ms;
  std::vector<int> between;
  std::size_t floorBytes = 0;
  for (const auto& s : done) {
    ms.push_back(s.latencyMs);
    between.push_back(s.between);
    floorBytes = std::max(floorBytes, s.bytes);
  }
  // The "B" transaction as seen and one poll ("C" frame of 5 bytes, a lone
  // acknowledgement back).
  const double floorMs = static_cast<double>(floorBytes + 5 + 1) * MsPerByte;
  const double p50 = Percentile(ms, 0.5), p99 = Percentile(ms, 0.99);
  std::printf("card to gate, %s site of %d cards (%s), %s, %zu gates of %d cards presented%s\n",
              backend == Backend::Sqlite ? "SQLite" : "PostgreSQL", CardCount,
              backend == Backend::Sqlite ? "WAL, synchronous=NORMAL" : "private cluster",
              offline ? "15 of 16 readers off-line" : "16 readers on-line", done.size(), decisions,
              lost ? (", " + std::to_string(lost) + " WITHOUT A GATE FRAME").c_str() : "");
  std::printf("  wire floor      %.2f ms (B transaction %zu bytes + one poll 6 bytes at 9600 baud)\n", floorMs,
              floorBytes);
  std::printf("  p50             %.2f ms = %.3f x floor, %d frames between card and gate\n", p50, p50 / floorMs,
              framesAt(0.5));
  std::printf("  p99             %.2f ms = %.3f x floor%s, %d frames between card and gate\n", p99, p99 / floorMs,
              offline ? "" : " (goal <= 1.2)", framesAt(0.99));
  if (offline) {
    // The poll between goes to an off-line reader: its 5 bytes and the
    // wait for an answer that does not come (OffLineDly, 40 ms).
    const double offlineFloor = static_cast<double>(floorBytes + 5) * MsPerByte + 40.0;
    std::printf("  off-line floor  %.2f ms (the poll between waits 40 ms for an off-line reader): p50 %.3f, p99 %.3f x\n",
                offlineFloor, p50 / offlineFloor, p99 / offlineFloor);
  }
  std::printf("  max             %.2f ms; frames between card and gate: median %.0f, max %.0f\n",
              Percentile(ms, 1.0), Percentile(std::vector<double>(between.begin(), between.end()), 0.5),
              Percentile(std::vector<double>(between.begin(), between.end()), 1.0));
  if (!done.empty()) {
    // The frames around a median and the slowest gate (reader, letter, ms after the card).
    std::printf("  median's frames%s -> G@%.1f\n", at(0.5)->trail.c_str(), at(0.5)->latencyMs);
    std::printf("  p99's frames   %s -> G@%.1f\n", at(0.99)->trail.c_str(), at(0.99)->latencyMs);
    std::printf("  slowest frames %s -> G@%.1f\n", done.back().trail.c_str(), done.back().latencyMs);
  }
  cpu.Print(1);
  std::printf("  load average    %s\n", LoadAverage().c_str());
  return lost ? 1 : 0;
}

int Polls(int seconds, bool offline) {
  Service service(Backend::Sqlite, 1);
  service.Seed(0);
  ReaderSimulator& sim = *service.Sims[0];
  if (offline) sim.SetPresent(2, 16, false);
  service.Start();
  std::this_thread::sleep_for(3s);

  const auto polls = [&] {
    std::uint64_t n = 0;
    for (int r = 1; r <= 16; ++r) n += sim.Stats(r).polls + sim.Stats(r).commands;
    return n;
  };
  const auto t0 = SteadyClock::now();
  const std::uint64_t frames0 = polls(), bytes0 = sim.BytesIn() + sim.BytesOut(), online0 = sim.Stats(1).polls;
  const auto cpu0 = ProcessThreads(service.Pid);
  const double sim0 = SimulatorCpu();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double elapsed = std::chrono::duration<double>(SteadyClock::now() - t0).count();
  const auto cpu1 = ProcessThreads(service.Pid);
  const double simUsed = SimulatorCpu() - sim0;
  const double frames = static_cast<double>(polls() - frames0);
  const double bytes = static_cast<double>(sim.BytesIn() + sim.BytesOut() - bytes0);
  const double online = static_cast<double>(sim.Stats(1).polls - online0);

  std::printf("poll rate, one loop, %s, %.1f s\n", offline ? "15 of 16 readers off-line" : "16 readers", elapsed);
  std::printf("  transactions    %.1f per second, %.2f bytes each\n", frames / elapsed, frames > 0 ? bytes / frames : 0);
  if (!offline) {
    const double limit = 960.0 / (bytes / frames);
    std::printf("  wire limit      %.1f per second; ratio %.3f (goal >= 0.95)\n", limit, frames / elapsed / limit);
  } else {
    std::printf("  line in use     %.3f of 960 bytes a second (the rest waits for off-line readers)\n",
                bytes / elapsed / 960.0);
    std::printf("  on-line reader  %.1f polls a second\n", online / elapsed);
  }
  double total = 0;
  std::map<std::string, double> byName;
  for (const auto& [tid, t] : cpu1) {
    const auto before = cpu0.find(tid);
    const double used = t.cpu - (before == cpu0.end() ? 0 : before->second.cpu);
    total += used;
    byName[t.name] += used;
  }
  std::printf("  service CPU     %.2f%% of one core (goal for one loop's threads < 1%%)\n", total / elapsed * 100);
  for (const auto& [name, used] : byName)
    if (used > 0) std::printf("    %-15s %.3f%%\n", name.c_str(), used / elapsed * 100);
  std::printf("  simulator CPU   %.2f%% of one core (in the bench, not the service)\n", simUsed / elapsed * 100);
  std::printf("  load average    %s\n", LoadAverage().c_str());
  return 0;
}

int Idle(int seconds, int loops) {
  Service service(Backend::Sqlite, loops);
  service.Seed(0);
  service.Start();
  std::this_thread::sleep_for(3s);
  const auto t0 = SteadyClock::now();
  const auto cpu0 = ProcessThreads(service.Pid);
  const double sim0 = SimulatorCpu();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double elapsed = std::chrono::duration<double>(SteadyClock::now() - t0).count();
  const auto cpu1 = ProcessThreads(service.Pid);
  const double simUsed = SimulatorCpu() - sim0;
  double total = 0;
  std::map<std::string, double> byName;
  for (const auto& [tid, t] : cpu1) {
    const auto before = cpu0.find(tid);
    const double used = t.cpu - (before == cpu0.end() ? 0 : before->second.cpu);
    total += used;
    byName[t.name] += used;
  }
  std::printf("idle service, %d loops of 16 readers polled, no cards, %.1f s, %zu threads\n", loops, elapsed,
              cpu1.size());
  std::printf("  service CPU     %.2f%% of one core (%.2f%% a loop)\n", total / elapsed * 100,
              total / elapsed * 100 / loops);
  for (const auto& [name, used] : byName)
    if (used > 0) std::printf("    %-15s %.3f%% (all threads of that name)\n", name.c_str(), used / elapsed * 100);
  std::printf("  simulator CPU   %.2f%% of one core (%.2f%% a loop; in the bench, not the service)\n",
              simUsed / elapsed * 100, simUsed / elapsed * 100 / loops);
  std::printf("  load average    %s\n", LoadAverage().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool offline = std::find(args.begin(), args.end(), "--offline") != args.end();
  args.erase(std::remove(args.begin(), args.end(), "--offline"), args.end());
  const auto number = [&](std::size_t i, int def) { return args.size() > i ? std::max(1, std::atoi(args[i].c_str())) : def; };
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, OnStopSignal);
  signal(SIGTERM, OnStopSignal);
  signal(SIGHUP, OnStopSignal);
  if (args.empty()) Fail("usage: service_bench latency [sqlite|postgresql] [DECISIONS] [--offline] | polls [SECONDS] [--offline] | idle [SECONDS] [LOOPS]");
  if (args[0] == "latency") {
    const Backend backend = args.size() > 1 && args[1] == "postgresql" ? Backend::Postgres : Backend::Sqlite;
    return Latency(backend, number(2, 300), offline);
  }
  if (args[0] == "polls") return Polls(number(1, 10), offline);
  if (args[0] == "idle") return Idle(number(1, 10), number(2, 8));
  Fail("unknown mode " + args[0]);
}
