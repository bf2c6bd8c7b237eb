// The fault runs: the real program under a database outage, under serial
// faults and in a long soak, each printing its figures and failing on loss.
// Run by scripts/fault-runs (which starts a PostgreSQL cluster of the run's
// own); HALVEX_FAULT_RUNS=long gives the long forms.
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "E2eSite.h"
#include "db/ODBC.h"
#include "db/ODBCStatement.h"

namespace halvex::test::e2e {
namespace {

bool LongForm() {
  const char* v = std::getenv("HALVEX_FAULT_RUNS");
  return v != nullptr && std::string(v) == "long";
}

// The figures of a run, printed as one block.
void Figure(const std::string& name, const std::string& value) {
  std::printf("  %-44s %s\n", name.c_str(), value.c_str());
  std::fflush(stdout);
}
void Figure(const std::string& name, long long value) { Figure(name, std::to_string(value)); }

// Card numbers: loop L, reader R, the k-th card presented there.
long long CardNumber(int loop, int reader, int k) { return loop * 1000000LL + reader * 20000LL + k; }
int ReaderOfCard(long long card) { return static_cast<int>((card % 1000000) / 20000); }

// The card number a gate or refusal frame shows (the messages show the
// card's first name, which is its number).
long long CardInFrame(const std::string& text) {
  long long found = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    if (j - i == 7) found = std::stoll(text.substr(i, 7));
    i = j;
  }
  return found;
}

class FaultRun : public ::testing::Test {
 protected:
  // The demo's messages, lot, card types and access level; loops of
  // `readers` card readers each (device id L*100+R, name "L<L> R<R>"),
  // entries on odd addresses and exits on even ones; `cards` cards for each
  // reader, their first name their number.
  void MakeSite(Backend backend, int loops, int readers, int cards) {
    std::string why;
    Db = SiteDb::Create(backend, SiteLayout::Full, &why);
    if (!Db) HALVEX_NEED(why);
    if (backend == Backend::Sqlite) {
      ASSERT_TRUE(Db->Seed("PRAGMA journal_mode=WAL"));
    }
    ASSERT_TRUE(Db->Seed(ReadFile(std::string(HALVEX_SOURCE_DIR) + "/scripts/demo-site.sql")));
    ASSERT_TRUE(Db->Seed("DELETE FROM counter_item; DELETE FROM a_l_range_device; DELETE FROM device; DELETE FROM loop;"
                         "UPDATE lot SET max_capacity = 100000; UPDATE messages SET accepted = 'Hello %f'"));
    std::string sql;
    for (int l = 1; l <= loops; ++l) {
      sql += "INSERT INTO loop (id, name, enabled, port, rfmodem) VALUES (" + std::to_string(l) + ", 'faults', 1, " +
             std::to_string(l) + ", 0);";
      for (int r = 1; r <= readers; ++r) {
        const std::string id = std::to_string(l * 100 + r);
        sql += "INSERT INTO device (id, loop_id, addr_ess, name, msg_id, dir_ection, open_pulse, lot_id, device_type,"
               " lf_enabled, lf_output, lf_sign, special_out) VALUES (" + id + ", " + std::to_string(l) + ", " +
               std::to_string(r) + ", 'L" + std::to_string(l) + " R" + std::to_string(r) + "', 1, " +
               (r % 2 == 1 ? "1" : "2") + ", 5, 1, 0, 0, 0, 0, 0);";
        sql += "INSERT INTO a_l_range_device (a_l_range_id, device_id) VALUES (1, " + id + ");";
      }
    }
    ASSERT_TRUE(Db->Seed(sql));
    ASSERT_TRUE(Db->Seed(
        "INSERT INTO card (number, type_id, first_name, last_name, in_lot, in_gate) "
        "WITH RECURSIVE k(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM k WHERE x < " + std::to_string(cards) + "), "
        "l(y) AS (SELECT 1 UNION ALL SELECT y + 1 FROM l WHERE y < " + std::to_string(loops) + "), "
        "r(z) AS (SELECT 1 UNION ALL SELECT z + 1 FROM r WHERE z < " + std::to_string(readers) + ") "
        "SELECT y * 1000000 + z * 20000 + x, 1, '' || (y * 1000000 + z * 20000 + x), 'Load', 0, -1 FROM k, l, r"));
  }

  void StartServer(int loops, const std::string& readerList, std::vector<std::string> simOptions = {}) {
    std::vector<ServiceProgram::Line> lines;
    for (int l = 1; l <= loops; ++l) {
      const std::string link = Server.File("ttyLoop" + std::to_string(l));
      Sims.push_back(std::make_unique<SimProcess>(link, readerList, simOptions));
      lines.push_back({link, l});
    }
    Server.WriteRegistry(*Db, "FAULTS", lines);
    ASSERT_TRUE(Server.Launch());
    ASSERT_TRUE(WaitUntil([&] { return Server.LogCount("Started!") == 1; }, 60s)) << Server.AllLog();
  }

  void TearDown() override {
    Server.Kill();
    Sims.clear();
  }

  // Stops the service by SIGTERM: exit 0 and one shut-down.
  void StopServer() {
    EXPECT_TRUE(Server.Alive()) << "the service died\n" << Server.AllLog();
    ASSERT_TRUE(Server.Signal(SIGTERM));
    const auto code = Server.Exited(30s);
    ASSERT_TRUE(code.has_value()) << Server.AllLog();
    EXPECT_EQ(*code, 0) << Server.Output();
  }

  // The first column of every row, read on a connection of its own (the
  // fixture's own one does not outlive a server restart).
  std::vector<std::string> FreshColumn(const std::string& select) {
    std::vector<std::string> out;
    TODBC odbc{SystemClock()};
    if (!(SiteParams ? *SiteParams : Db->Params()).Connect(odbc)) {
      ADD_FAILURE() << "no connection to the site";
      return out;
    }
    TODBCStatement q(odbc);
    if (!q.DoSQL(select) || q.Eof() || q.Columns().Count() == 0) return out;
    const std::string name = q.Columns()[0].Name;
    do {
      out.push_back(q.GetString(name));
    } while (q.dbSkip(0, 1));
    return out;
  }
  std::string FreshScalar(const std::string& select) {
    const auto c = FreshColumn(select);
    return c.empty() ? "" : c.front();
  }
  // Trans rows by card number.
  std::map<long long, int> TransByCard() {
    std::map<long long, int> out;
    for (const auto& card : FreshColumn("SELECT card_no FROM trans")) ++out[std::llround(std::atof(card.c_str()))];
    return out;
  }

  // The simulator's view (it runs with --polls): every card answer with its
  // delay after the poll it answered and whether the loop had given up on it
  // (its next frame, to another reader, began before the answer's last
  // byte); and the faults sent.
  struct CardAnswers {
    int sent = 0;
    int missed = 0;  // answers the loop had stopped waiting for
    double maxDelay = 0;
    std::vector<double> at;  // first byte of each clean answer
  };
  // A clean answer that a late answer of another reader reached the line
  // with: the loop takes neither, and the simulator does not repeat it.
  static bool BesideALateAnswer(const CardAnswers& a, const std::vector<double>& lateAt) {
    for (double t : a.at)
      for (double l : lateAt)
        if (std::abs(t - l) < 50.0) return true;
    return false;
  }
  static void ReadAnswers(SimProcess& sim, std::map<long long, CardAnswers>& answers,
                          std::map<std::string, int>& faults, long long& frames) {
    int lastReader = 0;
    double lastPollEnd = 0;
    long long pending = 0;  // a card answer whose next frame is not seen yet
    int pendingReader = 0;
    double pendingEnd = 0;
    for (const auto& l : sim.Lines()) {
      if (l.kind != "frame") continue;
      ++frames;
      if (l.dir == "<-") {
        if (pending != 0 && l.reader != pendingReader && l.t0 < pendingEnd) ++answers[pending].missed;
        pending = 0;
        lastReader = l.reader;
        lastPollEnd = l.t1;
        continue;
      }
      if (!l.fault.empty()) ++faults[l.fault];
      if (l.type == "C" && l.reader == lastReader && l.fault.empty()) {
        const long long card = std::atoll(l.text.c_str());
        CardAnswers& a = answers[card];
        ++a.sent;
        a.at.push_back(l.t0);
        a.maxDelay = std::max(a.maxDelay, l.t0 - lastPollEnd);
        pending = card;
        pendingReader = l.reader;
        pendingEnd = l.t1;
      }
    }
  }
  // A card answer the loop had stopped waiting for (or later than its 45 ms)
  // can be taken as the next reader's answer, and that reader's own answer
  // is then lost: the line's own behaviour, told apart from a real fault.
  static bool LateOnTheLine(const std::map<long long, CardAnswers>& answers, long long card, int readers) {
    auto late = [&](long long c) {
      const auto a = answers.find(c);
      return a != answers.end() && (a->second.missed > 0 || a->second.maxDelay > 45.0);
    };
    // Its own answer, or the one of the reader polled before it, which then
    // took its answer's place.
    return late(card) || late(ReaderOfCard(card) == 1 ? card + (readers - 1) * 20000LL : card - 20000);
  }
  static std::string LateFigure(const std::map<long long, CardAnswers>& answers) {
    int sent = 0, missed = 0, over = 0;
    for (const auto& [card, a] : answers) {
      sent += a.sent;
      missed += a.missed;
      over += a.maxDelay > 45.0 ? 1 : 0;
    }
    return std::to_string(missed) + " missed, " + std::to_string(over) + " over 45 ms, of " + std::to_string(sent);
  }
  // Rows booked at another reader than the card's (loop 1): each is a fault,
  // a late answer on the line included (it carries its own reader's address).
  void CheckReaders(int& wrong) {
    for (const auto& row : FreshColumn("SELECT card_no || ' ' || device_name FROM trans")) {
      const long long card = std::llround(std::atof(row.c_str()));
      const std::string device = row.substr(row.find(' ') + 1);
      if (device == "L1 R" + std::to_string(ReaderOfCard(card))) continue;
      ++wrong;
      ADD_FAILURE() << "card " << card << " booked at " << device;
    }
  }

  // The end of a run: waits for the simulator to have seen each of `waits`
  // (its "wait R LETTER" commands) and its status, then gives the service
  // two seconds to book the last answers.
  static void Drain(SimProcess& sim, const std::vector<std::string>& waits) {
    const std::size_t drain = sim.Count();
    for (const auto& w : waits) sim.Send("wait " + w);
    sim.Send("status");
    ASSERT_TRUE(sim.WaitFor(drain, [](const SimLine& l) { return l.kind == "status"; }, 60s));
    std::this_thread::sleep_for(2s);
  }
  // The gate frames the simulator saw from `mark` on, and the cards they name.
  struct Gates {
    int frames = 0;
    std::set<long long> cards;
  };
  static Gates GatesFrom(SimProcess& sim, std::size_t mark) {
    Gates gates;
    for (const auto& l : sim.Lines(mark))
      if (l.kind == "frame" && l.dir == "<-" && l.letter == "G") {
        ++gates.frames;
        gates.cards.insert(CardInFrame(l.text));
      }
    return gates;
  }
  void StartUpsFigure() {
    Figure("start-ups / shut-downs", std::to_string(Server.LogCount("Started!")) + " / " +
                                         std::to_string(Server.LogCount("ShutDown...")));
  }

  void RefusedWritesRun(const ConnectionParams& service, const std::string& title, const std::function<void()>& refuse,
                        const std::function<void()>& allow);

  std::unique_ptr<SiteDb> Db;
  // Where the service's site is when not at Db's own settings.
  std::optional<ConnectionParams> SiteParams;
  ServiceProgram Server{"faults"};
  std::vector<std::unique_ptr<SimProcess>> Sims;
};

// ---- the database stopped and started again ----

void RunPgCtl(const std::string& action) {
  const char* bin = std::getenv("HALVEX_PG_BIN");
  const char* data = std::getenv("HALVEX_PG_DATA");
  ASSERT_TRUE(bin && data) << "HALVEX_PG_BIN and HALVEX_PG_DATA name the run's own cluster (scripts/fault-runs)";
  std::string cmd = std::string(bin) + "/pg_ctl -D " + data + " -w ";
  if (action == "stop") {
    cmd += "-m immediate stop";
  } else {
    cmd += "-l " + std::string(data) + "/../pg-restart.log -o \"-p " + std::getenv("HALVEX_TEST_PG_PORT") + " -k " +
           std::getenv("HALVEX_TEST_PG_SOCKET") +
           " -c listen_addresses=127.0.0.1 -c max_connections=300 -c fsync=off\" start";
  }
  if (::geteuid() == 0) {
    std::string quoted;
    for (char c : cmd) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd = "su postgres -s /bin/sh -c '" + quoted + "'";
  }
  ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
}

TEST_F(FaultRun, DatabaseStoppedForTenSeconds) {
  if (!std::getenv("HALVEX_PG_DATA")) GTEST_SKIP() << "needs the run's own cluster: scripts/fault-runs";
  MakeSite(Backend::Postgres, 1, 4, 1000);
  if (IsSkipped() || HasFatalFailure()) return;
  // Counter 1 of readers 1 (entry) and 2 (exit) counts into lot 1; the
  // cards' passages count into lot 2, so lot 1 holds the counters alone. It
  // starts high enough that an exit counted before its entry stays above 0.
  ASSERT_TRUE(Db->Seed("INSERT INTO counter_item (device_id, input, cntr_id, chg_lot) VALUES "
                       "(101, 7, 1, 1), (102, 7, 1, 2), (101, 2, 1, 1), (102, 2, 1, 2);"
                       "INSERT INTO lot (id, lot_count, max_capacity) VALUES (2, 0, 100000);"
                       "UPDATE device SET lot_id = 2; UPDATE lot SET lot_count = 1000 WHERE id = 1"));
  StartServer(1, "1-4", {"--polls"});
  SimProcess& sim = *Sims[0];
  // Baselines: the poller's first record, then the counter's first change.
  sim.Send("wait 1 R 20000");
  sim.Send("wait 2 R 20000");
  sim.Send("counter 1 5");
  sim.Send("counter 2 5");
  for (int i = 0; i < 2; ++i) {
    sim.Send("wait 1 R");
    sim.Send("wait 2 R");
  }
  const std::size_t statusMark = sim.Count();
  sim.Send("status");
  ASSERT_TRUE(sim.WaitFor(statusMark, [](const SimLine& l) { return l.kind == "status"; }, 60s));
  const long long lotBefore = std::atoll(Db->Scalar("SELECT lot_count FROM lot WHERE id = 1").c_str());
  const std::size_t mark = sim.Count();

  // 4 readers present a card every 500 ms; the entry counts every second
  // and the exit every other; the database goes away at 5 s for 10 s.
  int presented = 0, entries = 0, exits = 0;
  const auto start = SteadyClock::now();
  SteadyClock::time_point downAt{}, upAt{};
  bool down = false, back = false;
  for (int step = 0; step < 60; ++step) {
    const auto at = start + step * 500ms;
    std::this_thread::sleep_until(at);
    if (step == 10) {
      RunPgCtl("stop");
      downAt = SteadyClock::now();
      down = true;
    }
    if (down && !back && SteadyClock::now() - downAt >= 10s) {
      RunPgCtl("start");
      upAt = SteadyClock::now();
      back = true;
    }
    for (int r = 1; r <= 4; ++r) sim.Send("card " + std::to_string(r) + " " + std::to_string(CardNumber(1, r, step + 1)));
    presented += 4;
    if (step % 2 == 0) {
      sim.Send("counter 1 1");
      ++entries;
    }
    if (step % 4 == 0) {
      sim.Send("counter 2 1");
      ++exits;
    }
  }
  ASSERT_TRUE(back);
  // The last counter changes and cards are answered.
  ASSERT_NO_FATAL_FAILURE(Drain(sim, {"1 R", "2 R", "1 R"}));

  // Gates by card, and the cards presented after the server was back two
  // ticks long: those were all booked.
  const Gates gates = GatesFrom(sim, mark);
  const auto trans = TransByCard();
  const auto log = Server.Log();
  std::set<long long> failedWrites;
  for (const auto& line : log)
    if (line.rfind("INSERT INTO trans", 0) == 0) {
      for (int r = 1; r <= 4; ++r)
        for (int k = 1; k <= 60; ++k)
          if (line.find(std::to_string(CardNumber(1, r, k))) != std::string::npos) failedWrites.insert(CardNumber(1, r, k));
    }
  int unbooked = 0;
  for (long long card : gates.cards)
    if (!trans.count(card) && !failedWrites.count(card)) {
      ++unbooked;
      ADD_FAILURE() << "gate opened for card " << card << " without a trans row or a logged failed write";
    }
  const int upStep = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(upAt - start).count() / 500);
  std::map<long long, CardAnswers> answers;
  std::map<std::string, int> faults;
  long long frames = 0;
  ReadAnswers(sim, answers, faults, frames);
  int wrongReader = 0;
  CheckReaders(wrongReader);
  int lateMissing = 0, lateOnLine = 0;
  for (int k = upStep + 4; k < 60; ++k)  // two ticks (1.5 s) after the server was back
    for (int r = 1; r <= 4; ++r) {
      const long long card = CardNumber(1, r, k + 1);
      if (trans.count(card)) continue;
      if (LateOnTheLine(answers, card, 4)) {
        ++lateOnLine;
      } else {
        ++lateMissing;
        ADD_FAILURE() << "card " << card << " presented after the reconnect was not booked";
      }
    }
  const long long lotAfter = std::atoll(FreshScalar("SELECT lot_count FROM lot WHERE id = 1").c_str());

  std::printf("database outage (PostgreSQL stopped -m immediate for 10 s, 4 readers, a card every 500 ms):\n");
  Figure("cards presented", presented);
  Figure("gate frames", gates.frames);
  Figure("trans rows", static_cast<long long>(trans.size()));
  Figure("failed writes logged", static_cast<long long>(failedWrites.size()));
  Figure("gates without a row or a logged failure", unbooked);
  Figure("cards after the reconnect not booked", lateMissing);
  Figure("  and lost to late answers on the line", lateOnLine);
  Figure("card answers late on the line", LateFigure(answers));
  Figure("events at the wrong reader", wrongReader);
  Figure("lot count change / counted passages", std::to_string(lotAfter - lotBefore) + " / " +
                                                     std::to_string(entries - exits) + " (" + std::to_string(entries) +
                                                     " in, " + std::to_string(exits) + " out)");
  StartUpsFigure();
  EXPECT_EQ(lotAfter - lotBefore, entries - exits) << Server.AllLog();
  EXPECT_EQ(Server.LogCount("Started!"), 1) << "the service restarted";
  EXPECT_EQ(Server.LogCount("ShutDown..."), 0);
  StopServer();
}

// ---- writes refused on a live link ----

// 4 readers present a card every 500 ms for 20 s; the writes are refused
// from 5 s to 15 s (`refuse`, `allow`); then the first 10 entry cards come
// again. No gate without its trans row, no card left inside without one,
// and a card granted once is refused at its second entry.
void FaultRun::RefusedWritesRun(const ConnectionParams& service, const std::string& title,
                                const std::function<void()>& refuse, const std::function<void()>& allow) {
  std::vector<ServiceProgram::Line> lines;
  const std::string link = Server.File("ttyLoop1");
  Sims.push_back(std::make_unique<SimProcess>(link, "1-4", std::vector<std::string>{"--polls"}));
  lines.push_back({link, 1});
  Server.WriteRegistry(*Db, service, "FAULTS", lines);
  ASSERT_TRUE(Server.Launch());
  ASSERT_TRUE(WaitUntil([&] { return Server.LogCount("Started!") == 1; }, 60s)) << Server.AllLog();
  SimProcess& sim = *Sims[0];
  const std::size_t mark = sim.Count();

  int presented = 0;
  const auto start = SteadyClock::now();
  for (int step = 0; step < 40; ++step) {
    std::this_thread::sleep_until(start + step * 500ms);
    if (step == 10) refuse();
    if (step == 30) allow();
    if (HasFatalFailure()) return;
    for (int r = 1; r <= 4; ++r) sim.Send("card " + std::to_string(r) + " " + std::to_string(CardNumber(1, r, step + 1)));
    presented += 4;
  }
  const std::size_t again = sim.Count();
  for (int k = 1; k <= 10; ++k) {
    std::this_thread::sleep_until(start + (40 + k) * 500ms);
    sim.Send("card 1 " + std::to_string(CardNumber(1, 1, k)));
  }
  ASSERT_NO_FATAL_FAILURE(Drain(sim, {"1 R"}));

  const Gates gates = GatesFrom(sim, mark);
  int secondGates = 0;
  for (long long card : GatesFrom(sim, again).cards)
    if (ReaderOfCard(card) == 1 && card - CardNumber(1, 1, 0) <= 10) ++secondGates;
  const auto trans = TransByCard();
  std::set<long long> accepted;
  for (const auto& card : FreshColumn("SELECT card_no FROM trans WHERE error_code = 0"))
    accepted.insert(std::llround(std::atof(card.c_str())));
  int unbooked = 0;
  for (long long card : gates.cards)
    if (!accepted.count(card)) {
      ++unbooked;
      ADD_FAILURE() << "gate opened for card " << card << " without its trans row";
    }
  int insideWithout = 0;
  for (const auto& card : FreshColumn("SELECT number FROM card WHERE in_lot = 1"))
    if (!accepted.count(std::llround(std::atof(card.c_str())))) ++insideWithout;
  // A decision taken as failed keeps nothing: no booking without its gate.
  int bookedWithout = 0;
  for (long long card : accepted)
    if (!gates.cards.count(card)) ++bookedWithout;
  const int passbacks = std::atoi(
      FreshScalar("SELECT COUNT(*) FROM trans WHERE error_desc = 'Passback Error' AND device_id = 101").c_str());
  long long rows = 0;
  for (const auto& [card, n] : trans) rows += n;
  const int notBooked = Server.LogCountLike("Booking failed for Card");

  std::printf("%s:\n", title.c_str());
  Figure("cards presented", presented);
  Figure("gate frames", gates.frames);
  Figure("trans rows", rows);
  Figure("gates without their trans row", unbooked);
  Figure("cards inside without a trans row", insideWithout);
  Figure("accepted rows without a gate", bookedWithout);
  Figure("decisions not booked (logged)", notBooked);
  Figure("second entries opened / passback rows", std::to_string(secondGates) + " / " + std::to_string(passbacks));
  StartUpsFigure();
  EXPECT_EQ(unbooked, 0);
  EXPECT_EQ(insideWithout, 0);
  EXPECT_EQ(bookedWithout, 0);
  EXPECT_EQ(secondGates, 0);
  EXPECT_EQ(passbacks, 10);
  EXPECT_GT(notBooked, 0) << "no write was refused";
  EXPECT_EQ(Server.LogCount("Started!"), 1) << "the service restarted";
  StopServer();
}

// The service's own role on the site loses INSERT on trans for 10 s.
TEST_F(FaultRun, TransInsertRevokedForTenSeconds) {
  if (!std::getenv("HALVEX_PG_DATA")) GTEST_SKIP() << "needs the run's own cluster: scripts/fault-runs";
  MakeSite(Backend::Postgres, 1, 4, 1000);
  if (IsSkipped() || HasFatalFailure()) return;
  ConnectionParams role = Db->Params();
  role.User = Db->Name() + "_svc";
  role.Password = "svc-" + Db->Name();
  ASSERT_TRUE(ExecOn(Db->Params(), "CREATE ROLE " + role.User + " LOGIN PASSWORD '" + role.Password + "'"));
  ASSERT_TRUE(Db->Seed("GRANT ALL ON ALL TABLES IN SCHEMA public TO " + role.User +
                       "; GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO " + role.User));
  RefusedWritesRun(
      role, "refused writes (INSERT on trans revoked from the service's role for 10 s, 4 readers, a card every 500 ms)",
      [&] { ASSERT_TRUE(Db->Seed("REVOKE INSERT ON trans FROM " + role.User)); },
      [&] { ASSERT_TRUE(Db->Seed("GRANT INSERT ON trans TO " + role.User)); });
  ExecOn(Db->Params(), "DROP OWNED BY " + role.User);
  ExecOn(Db->Params(), "DROP ROLE " + role.User);
}

// A small file system of its own (a tmpfs) for a SQLite site; root only.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& size) {
    char dir[] = "/tmp/halvex-fs.XXXXXX";
    if (::mkdtemp(dir) == nullptr) return;
    FPath = dir;
    FMounted = std::system(("mount -t tmpfs -o size=" + size + " tmpfs " + FPath).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (FMounted) std::system(("umount -l " + FPath).c_str());
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  bool Mounted() const { return FMounted; }
  std::string File(const std::string& name) const { return FPath + "/" + name; }
  // Takes every free byte with a file of its own.
  void Fill() {
    std::ofstream out(File("filler"), std::ios::binary);
    const std::string block(4096, '\0');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
  }
  void Free() { std::filesystem::remove(File("filler")); }

 private:
  std::string FPath;
  bool FMounted = false;
};

// The SQLite site's file system full for 10 s.
TEST_F(FaultRun, SqliteSiteOnAFullFileSystemForTenSeconds) {
  MakeSite(Backend::Sqlite, 1, 4, 1000);
  if (IsSkipped() || HasFatalFailure()) return;
  SmallFileSystem fs("8m");
  ASSERT_TRUE(fs.Mounted()) << "a tmpfs of its own: run as root (scripts/fault-runs)";
  ASSERT_TRUE(Db->Seed("PRAGMA wal_checkpoint(TRUNCATE)"));
  std::filesystem::copy_file(Db->Name(), fs.File("site.db"));
  ConnectionParams site = Db->Params();
  site.Database = fs.File("site.db");
  SiteParams = site;
  RefusedWritesRun(
      site, "refused writes (the SQLite site's tmpfs full for 10 s, 4 readers, a card every 500 ms)",
      [&] {
        // An empty log first: every write then needs space the disk lacks.
        TODBC odbc{SystemClock()};
        ASSERT_TRUE(site.Connect(odbc));
        TODBCStatement checkpoint(odbc);
        bool emptied = false;
        for (int i = 0; i < 200 && !emptied; ++i) {
          emptied = checkpoint.DoSQL("PRAGMA wal_checkpoint(TRUNCATE)") && checkpoint.GetInteger("busy") == 0;
          if (!emptied) std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(emptied) << "the log could not be emptied";
        fs.Fill();
      },
      [&] { fs.Free(); });
}

// ---- serial faults on 16 readers ----

TEST_F(FaultRun, SerialFaultsOnTenPercentOf16Readers) {
  const auto length = LongForm() ? 600s : 60s;
  const int perReader = static_cast<int>(length / 1s) + 10;
  MakeSite(Backend::Sqlite, 1, 16, perReader);
  if (IsSkipped() || HasFatalFailure()) return;
  StartServer(1, "1-16", {"--polls"});
  SimProcess& sim = *Sims[0];
  sim.Send("seed 16");
  sim.Send("faults 1-16 10 noise,badcheck,noend,silent,otheraddr");
  // Each reader presents a card every second, the readers spread over it.
  const auto start = SteadyClock::now();
  int presented = 0, rounds = 0;
  for (int k = 1; SteadyClock::now() - start < length; ++k) {
    rounds = k;
    for (int r = 1; r <= 16; ++r) {
      std::this_thread::sleep_until(start + (k - 1) * 1s + r * 60ms);
      sim.Send("card " + std::to_string(r) + " " + std::to_string(CardNumber(1, r, k)));
      ++presented;
    }
    if (!Server.Alive()) break;
  }
  // Faults off; every queued report is answered.
  sim.Send("faults 1-16 0 silent");
  bool drained = WaitUntil(
      [&] {
        const std::size_t m = sim.Count();
        sim.Send("status");
        const auto st = sim.WaitFor(m, [](const SimLine& l) { return l.kind == "status" && l.reader == 16; }, 10s);
        if (!st) return false;
        for (const auto& l : sim.Lines(m))
          if (l.kind == "status" && JsonField(l.raw, "queued") != "0") return false;
        return true;
      },
      60s);
  std::this_thread::sleep_for(2s);

  std::map<long long, CardAnswers> answers;
  std::map<std::string, int> faults;
  long long frames = 0;
  ReadAnswers(sim, answers, faults, frames);
  const auto trans = TransByCard();
  int wrongReader = 0, undecided = 0, besideLate = 0, twice = 0;
  CheckReaders(wrongReader);
  std::vector<double> lateAt;
  for (const auto& l : sim.Lines())
    if (l.kind == "frame" && l.dir == "->" && l.fault == "late") lateAt.push_back(l.t0);
  // A spoilt or late report is answered again and the loop takes no answer
  // that names another reader. A clean answer that met a late one on the
  // line, or that the loop had stopped waiting for (a late lone
  // acknowledgement, which names no reader, took its place), is lost: the
  // simulator's reader does not repeat it.
  for (int r = 1; r <= 16; ++r)
    for (int k = 1; k <= rounds; ++k) {
      const long long card = CardNumber(1, r, k);
      if (!trans.count(card)) {
        const auto a = answers.find(card);
        if ((a != answers.end() && BesideALateAnswer(a->second, lateAt)) || LateOnTheLine(answers, card, 16)) {
          ++besideLate;
        } else {
          ++undecided;
          ADD_FAILURE() << "card " << card << " never decided";
        }
      } else if (trans.at(card) > 1) {
        ++twice;
      }
    }
  std::string faultText;
  for (const auto& [kind, n] : faults) faultText += kind + " " + std::to_string(n) + "  ";

  std::printf("serial faults (10%% of 16 readers' answers, %lld s):\n", static_cast<long long>(length / 1s));
  Figure("cards presented", presented);
  Figure("frames seen by the simulator", frames);
  Figure("faults sent", faultText);
  Figure("cards decided (trans rows)", static_cast<long long>(trans.size()));
  Figure("cards never decided", undecided);
  Figure("  and lost beside a late answer on the line", besideLate);
  Figure("  of which waited over 10 s", Server.LogCountLike("Stale "));
  Figure("event queue full lines", Server.LogCountLike("Reader event queue full"));
  Figure("cards decided twice", twice);
  Figure("card answers late on the line", LateFigure(answers));
  Figure("events at the wrong reader", wrongReader);
  EXPECT_TRUE(drained) << "reports still queued at the end";
  EXPECT_TRUE(Server.Alive()) << Server.AllLog();
  EXPECT_EQ(Server.LogCount("Started!"), 1);
  StopServer();
}

// ---- soak: 8 loops of 16 readers ----

struct ProcessFigures {
  long long rssKb = 0;
  int threads = 0;
};

ProcessFigures Measure(pid_t pid) {
  ProcessFigures f;
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) f.rssKb = std::atoll(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) f.threads = std::atoi(line.c_str() + 8);
  }
  return f;
}

TEST_F(FaultRun, SoakOf8LoopsOf16Readers) {
  const auto length = LongForm() ? 3600s : 300s;
  const bool pg = std::getenv("HALVEX_TEST_PG_PORT") != nullptr;
  // Each loop presents a card at one of its readers every second.
  const int perReader = static_cast<int>(length / 1s) / 16 + 4;
  MakeSite(pg ? Backend::Postgres : Backend::Sqlite, 8, 16, perReader);
  if (IsSkipped() || HasFatalFailure()) return;
  StartServer(8, "1-16");
  const auto start = SteadyClock::now();
  std::vector<ProcessFigures> samples;
  std::vector<int> sampleAt;
  int presented = 0;
  std::map<int, int> next;  // per loop*100+reader: the next card
  for (int s = 0; SteadyClock::now() - start < length; ++s) {
    std::this_thread::sleep_until(start + s * 1s);
    const int r = s % 16 + 1;
    for (int l = 1; l <= 8; ++l) {
      Sims[static_cast<std::size_t>(l - 1)]->Send("card " + std::to_string(r) + " " +
                                                  std::to_string(CardNumber(l, r, ++next[l * 100 + r])));
      ++presented;
    }
    if (s % 10 == 0) {
      samples.push_back(Measure(Server.Pid()));
      sampleAt.push_back(s);
    }
    if (!Server.Alive()) break;
  }
  std::this_thread::sleep_for(3s);
  samples.push_back(Measure(Server.Pid()));

  // Every card presented got its answer frame at its reader and its row.
  const auto trans = TransByCard();
  int lost = 0, answered = 0;
  std::set<long long> framed;
  for (int l = 1; l <= 8; ++l)
    for (const auto& f : Sims[static_cast<std::size_t>(l - 1)]->Lines())
      if (f.kind == "frame" && f.dir == "<-" && (f.letter == "G" || f.letter == "B")) framed.insert(CardInFrame(f.text));
  for (const auto& [key, count] : next)
    for (int k = 1; k <= count; ++k) {
      const long long card = CardNumber(key / 100, key % 100, k);
      if (trans.count(card)) ++answered;
      if (!trans.count(card) || !framed.count(card)) {
        ++lost;
        if (lost <= 10) ADD_FAILURE() << "card " << card << (trans.count(card) ? " got no answer frame" : " not booked");
      }
    }
  // Flat: after the first minute's warm-up, the rest stays within 10% (and
  // 4 MB) of it; threads do not grow at all.
  const std::size_t warm = std::min<std::size_t>(6, samples.size() - 1);
  long long rssMax = 0;
  int threadsMax = 0;
  for (std::size_t i = warm; i < samples.size(); ++i) {
    rssMax = std::max(rssMax, samples[i].rssKb);
    threadsMax = std::max(threadsMax, samples[i].threads);
  }
  const ProcessFigures& base = samples[warm];
  const int queueFull = Server.LogCountLike("queue full") + Server.LogCountLike("Queue full");

  std::printf("soak (8 loops of 16 readers, %lld s, %s):\n", static_cast<long long>(length / 1s),
              pg ? "PostgreSQL" : "SQLite");
  Figure("cards presented", presented);
  Figure("cards booked", answered);
  Figure("cards lost (no row or no answer frame)", lost);
  Figure("resident memory after warm-up / max / end (kB)", std::to_string(base.rssKb) + " / " +
                                                               std::to_string(rssMax) + " / " +
                                                               std::to_string(samples.back().rssKb));
  Figure("threads after warm-up / max / end", std::to_string(base.threads) + " / " + std::to_string(threadsMax) +
                                                  " / " + std::to_string(samples.back().threads));
  Figure("\"queue full\" lines", queueFull);
  EXPECT_EQ(lost, 0);
  EXPECT_LE(rssMax, base.rssKb + std::max(base.rssKb / 10, 4096LL)) << "resident memory grows";
  EXPECT_EQ(threadsMax, base.threads) << "threads grow";
  EXPECT_EQ(queueFull, 0) << Server.AllLog();
  EXPECT_EQ(Server.LogCount("Started!"), 1);
  StopServer();
}

}  // namespace
}  // namespace halvex::test::e2e
