// The periodic work on a running system: the minute pass and its timing,
// restart requests, the automatic and count resets, manual opens, the gate
// schedules and the fire gates, over both database back-ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "loops/uLoop.h"
#include "service/ServiceSite.h"
#include "support/CuttableRelay.h"
#include "support/RefusedWrite.h"

namespace halvex::test {
namespace {

// Fixed so that weekday rules can be checked: a Thursday is day 4 in the gate schedule rows, which
// count Monday as 1 and Sunday as 7.
const TDateTime Day = EncodeDate(2026, 12, 17);  // a Thursday
TDateTime At(int h, int n, int s = 0, int ms = 0) { return Day + EncodeTime(h, n, s, ms); }
// Compared with the recorded statements as a whole text, so a heartbeat under another computer
// name would not be counted.
const std::string Heartbeat = "UPDATE loop SET lastupdate={fn now()} WHERE name='ctrl'";

// Runs the service against a simulated clock, database and reader line. Tests either drive ticks
// through TickUntil, Tick and RunUntil, or call a periodic function directly with a chosen time.
// ServiceSql records the service connection's statements in order, Sql those of the loop's
// connection. LastMinute belongs to the fixture and not to System, so it outlives a restart, as it
// must for a minute not to be repeated.
class Periodic : public ServiceSite {
 protected:
  // Starts at `at` with the program's last minute as it is.
  void StartAt(TDateTime at) {
    // The clock has to stand at the wanted time before the start, as the ticks count on from it.
    // LastMinute stays 0 unless the test sets it, so a start in any minute but 0 makes its first
    // tick a minute pass.
    Clock.SetNow(at);
    ASSERT_TRUE(Start());
  }
  // Times are kept to the millisecond, so an expectation names the exact tick that sent the
  // statement and not just its minute.
  std::vector<std::string> TimesOf(const std::string& sql) const {
    std::vector<std::string> out;
    for (TDateTime t : ServiceSqlTimes(sql)) out.push_back(FormatDateTime("hh:nn:ss.zzz", t));
    return out;
  }
  // Texts recorded since `from`.
  std::vector<std::string> SqlSince(std::size_t from) const {
    // `from` is an index taken from ServiceSql.size() before the call under test. It loses its
    // meaning if ServiceSql is cleared in between.
    std::vector<std::string> out;
    for (std::size_t i = from; i < ServiceSql.size(); ++i) out.push_back(ServiceSql[i].sql);
    return out;
  }
};

TEST_P(Periodic, TheMinutePassRunsOncePerMinuteOnItsFirstTickAndAStartInMinuteZeroWaits) {
  AddLoop(5, "ctrl", false);
  StartAt(At(10, 0, 10));
  // Drops the start-up's own statements, so that the counts below are of ticks alone.
  ServiceSql.clear();
  // Minute 0 equals the initial LastMinute, so no tick before 10:01 passes. From 10:00:10.750, 66
  // ticks of 750 ms are 49.5 s and lead to 10:01:00.250; 80 more ticks make each further minute.
  TickUntil(At(10, 3, 5));
  // Ticks every 750 ms from 10:00:10.750: the first of each minute passes.
  EXPECT_EQ(TimesOf(Heartbeat), (std::vector<std::string>{"10:01:00.250", "10:02:00.250", "10:03:00.250"}));
  EXPECT_EQ(TimesOf("SELECT * FROM settings").size(), 3u);
  EXPECT_EQ(TimesOf("SELECT * FROM lot").size(), 3u);
  // Every other tick looks for manual opens of the own loops.
  const auto polls = TimesOf("SELECT * FROM device WHERE loop_id in (5) and open_flag<>0");
  // Each tick checks for a restart request, but the three minute passes do not poll for manual
  // opens. The polls are therefore three fewer than the restart checks.
  EXPECT_EQ(polls.size() + 3, TimesOf("SELECT reset_halvexsql FROM settings").size());
  EXPECT_EQ(polls.front(), "10:00:10.750");
}

// The heartbeat is for the loops this start-up drives: a name changed in
// the registry afterwards waits for the next start-up.
TEST_P(Periodic, TheHeartbeatKeepsTheComputerNameOfTheStartUp) {
  AddLoop(5, "ctrl", false);
  // Loop 6 bears the name that the registry is changed to below. It would receive the heartbeat if
  // the name were read again at the minute pass.
  AddLoop(6, "other", false);
  StartAt(At(10, 0, 10));
  ComputerNameValue = "OTHER";
  WriteSystemRegistry();
  ServiceSql.clear();
  TickUntil(At(10, 1, 5));
  EXPECT_EQ(ServiceSqlLike("UPDATE loop SET lastupdate"), std::vector<std::string>{Heartbeat});
  EXPECT_EQ(Db->Scalar("SELECT name FROM loop WHERE lastupdate IS NOT NULL"), "ctrl");
}

TEST_P(Periodic, ARestartWithinAMinuteDoesNotRepeatIt) {
  AddLoop(5, "ctrl", false);
  StartAt(At(10, 4, 50));
  TickUntil(At(10, 5, 30));
  // Set after minute 5 was passed at 10:05:00.500, so the tick that finds the request has no
  // minute work left to do.
  Db->Seed("UPDATE settings SET reset_halvexsql = 1");
  TickUntil(At(10, 5, 31));
  EXPECT_FALSE(System->IsRunning());
  EXPECT_FALSE(TimMain.Enabled());
  EXPECT_EQ(ServiceLogCount("ShutDown..."), 1);
  // The restart timer starts the system again; the minute was done already.
  ASSERT_TRUE(System->StartUp(TimMain, ComputerNameOut));
  // The start-up clears the request itself. Left at 1, it would shut the system down again at the
  // next tick.
  EXPECT_EQ(Db->Scalar("SELECT reset_halvexsql FROM settings"), "0");
  TickUntil(At(10, 6, 10));
  // The first tick after the start passed for minute 4, as the program's
  // last minute was 0.
  EXPECT_EQ(TimesOf(Heartbeat), (std::vector<std::string>{"10:04:50.750", "10:05:00.500", "10:06:00.500"}));
  // LastMinute was 5 across the restart, which is why 10:05 shows one heartbeat above and the next
  // pass comes only in minute 6.
  EXPECT_EQ(LastMinute, 6);
}

// A site that refuses writes cannot clear the request: it restarts once,
// then again only after a minute, and never once the flag could be cleared.
TEST_P(Periodic, ARestartRequestWhoseFlagCannotBeClearedIsHeldForAMinute) {
  AddLoop(5, "ctrl", false);
  StartAt(At(10, 4, 50));
  TickUntil(At(10, 5, 30));
  Db->Seed("UPDATE settings SET reset_halvexsql = 1");
  // The request is stored first, because from here on updates of settings are refused, the
  // start-up's clearing of the flag among them.
  RefuseWrites(*Db, "UPDATE", "settings");
  TickUntil(At(10, 5, 31));
  EXPECT_FALSE(System->IsRunning());
  ASSERT_TRUE(System->StartUp(TimMain, ComputerNameOut));
  EXPECT_EQ(ServiceLogCount("Restart request could not be cleared: no restart for it within a minute"), 1);
  // The start-up took place shortly after 10:05:31, so 10:06:25 is still inside the minute of
  // holding. The flag reads 1 all this time and must not cause a restart.
  TickUntil(At(10, 6, 25));
  EXPECT_TRUE(System->IsRunning());
  EXPECT_EQ(ServiceLogCount("ShutDown..."), 1);
  TickUntil(At(10, 6, 33));  // a minute after the start: the request is taken again
  EXPECT_FALSE(System->IsRunning());
  ASSERT_TRUE(System->StartUp(TimMain, ComputerNameOut));
  // The second start-up could not clear the flag either and holds the request anew. Writes work
  // again from here, so a tick can clear it before the minute is over.
  AllowWrites(*Db, "UPDATE", "settings");
  TickUntil(At(10, 6, 40));  // cleared while held
  EXPECT_EQ(Db->Scalar("SELECT reset_halvexsql FROM settings"), "0");
  // Well past the end of the second hold. A flag cleared while held must leave nothing behind that
  // restarts the system later, so the count of shut-downs stays at two.
  TickUntil(At(10, 8, 0));
  EXPECT_TRUE(System->IsRunning());
  EXPECT_EQ(ServiceLogCount("ShutDown..."), 2);
}

TEST_P(Periodic, ARestartRequestSendsThePendingSignsAndOutputsBeforeShuttingDown) {
  AddLoop(5);
  Db->Seed("INSERT INTO lot (id, lot_count, max_capacity) VALUES (1, 30, 100);"
           "INSERT INTO settings (reset_halvexsql, auto_now) VALUES (0, 1)");
  // The device has both a lot full output and a lot full sign, so one tick has two kinds of
  // pending work to send before the shut-down.
  AddDevice(31, 5, 3, {{"name", "'Entry'"}, {"lot_id", "1"}, {"lf_enabled", "1"}, {"lf_sign", "1"}, {"lf_output", "3"}});
  StartAt(At(10, 15, 5));
  ASSERT_TRUE(RunUntil([&] { return Frames(3, 'C') > 0 || !System->IsRunning(); }, 1, 500));
  // Requested before the first tick: the loop set-up's flags are still raised.
  Db->Seed("UPDATE settings SET reset_halvexsql = 1");
  // The shut-down waits for the line to send what is queued.
  WhileTheLineRuns([&] { Tick(); });
  EXPECT_FALSE(System->IsRunning());
  EXPECT_EQ(FrameTexts(3, 'F'), std::vector<std::string>{std::string(1, '\x42')});
  // The number on the sign is the free places: capacity 100 less a count of 30 gives 70.
  EXPECT_EQ(FrameTexts(3, 'L'), std::vector<std::string>{std::string("\x14" "1" "\x0D" "\x16") + "70\\1\\1"});
  // The order matters here: both updates have to be logged before the shut-down begins, not merely
  // at some time during the tick.
  EXPECT_TRUE(InOrder(ServiceLog(), {"Lot full output is now  Off for Entry", "Lot full sign is being updated to 70 for Entry",
                                     "ShutDown...", "End Log"}));
  // No minute work in that tick.
  EXPECT_TRUE(ServiceSqlTimes(Heartbeat).empty());
  // The tick would have been a minute pass, as LastMinute was 0 in minute 15. The restart check
  // comes first and ends it, so the immediate reset stays requested in the database.
  EXPECT_EQ(Db->Scalar("SELECT auto_now FROM settings"), "1");
}

// A stop asked for while a statement of the tick waits (on a lock, say):
// the tick ends with that statement, and no tick after it does anything.
TEST_P(Periodic, AStopAskedDuringAStatementEndsTheTickThere) {
  struct Case {
    const char* name;
    std::string during;
  };
  // Each text is matched as a whole against the statement being run. A case whose text differs
  // from what the service sends would never ask for the stop and would fail at the check of
  // `asked`.
  const Case cases[] = {
      {"the restart check", "SELECT reset_halvexsql FROM settings"},
      {"the automatic resets", "SELECT * FROM settings"},
      {"the count resets", "SELECT * FROM lot"},
      {"the heartbeat", Heartbeat},
      {"the gate pass", "SELECT * FROM device WHERE loop_id = 5"},
  };
  AddLoop(5);
  Db->Seed("INSERT INTO lot (id, lot_count, max_capacity) VALUES (1, 30, 100)");
  AddDevice(31, 5, 3, {{"lot_id", "1"}, {"lf_enabled", "1"}, {"lf_sign", "1"}});
  AddDevice(32, 5, 4, {{"lot_id", "1"}});
  int minute = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh system, as the last one was told to stop. LastMinute goes back to 0
    // so that the cases starting in minutes 1 to 4 pass at their first tick. The first case starts
    // in minute 0 and needs no pass, since the restart check runs at every tick.
    System.reset();
    LastMinute = 0;
    StartAt(At(10, minute++, 50));
    ServiceSql.clear();
    std::size_t stopAt = 0, loopSqlAtStop = 0;
    bool asked = false;
    OnServiceSql = [&](const std::string& sql) {
      // Only the first match counts. A later one would move the marks forward and hide statements
      // sent after the stop.
      if (asked || sql != c.during) return;
      asked = true;
      // The statement that is running is already in the record, so the size now is what it must
      // still be after both ticks.
      stopAt = ServiceSql.size();
      loopSqlAtStop = Sql.size();
      System->AskStop();
    };
    Tick();  // the first tick after a start is a minute pass
    // The first tick shows that the work ends at the statement; this one shows that a later tick
    // begins nothing.
    Tick();
    // The hook holds references to variables of this loop turn, so it has to go before they do.
    OnServiceSql = nullptr;
    ASSERT_TRUE(asked);
    EXPECT_EQ(ServiceSql.size(), stopAt) << ServiceSql.back().sql;
    EXPECT_EQ(Sql.size(), loopSqlAtStop) << Sql.back();
  }
}

// Once a stop is asked for, the reader events queued ahead of the shut-down
// begin no handler: no statement of the loop's connection, nothing booked.
TEST_P(Periodic, AfterAStopIsAskedNoReaderEventIsHandled) {
  SeedStandard();
  StartAt(At(10, 20, 5));
  ASSERT_TRUE(RunUntil([&] { return Frames(3, 'C') > 0 && Frames(7, 'C') > 0; }, 1, 5000));
  // The predicate is never true, so this simply lets the line run on. Statements from the
  // power-ups must be over before Sql is cleared, or they would look like work done after the
  // stop.
  RunUntil([] { return false; }, 1, 500);  // the power-ups are handled
  Sql.clear();
  System->AskStop();
  Sim.QueueReport(3, 'C', "1234567");
  // The reader still gets its acknowledgement after the stop was asked. Waiting for it proves that
  // the report arrived, so the empty record below means it was not handled rather than not
  // received.
  ASSERT_TRUE(RunUntil([&] { return Frames(3, 'B') > 0; }, 1, 5000));
  RunUntil([] { return false; }, 1, 500);
  EXPECT_TRUE(Sql.empty()) << Sql.front();
  EXPECT_EQ(FreshScalar("SELECT COUNT(*) FROM trans"), "0");
  for (const auto& l : ServiceLog()) EXPECT_EQ(l.find("Got CardData"), std::string::npos) << l;
}

// A restart request while reports wait in a loop's ring: each was
// acknowledged, so each is decided before the loop closes.
TEST_P(Periodic, ARestartRequestDecidesTheReportsAlreadyAcknowledged) {
  SeedStandard();
  StartAt(At(10, 20, 5));
  ASSERT_TRUE(RunUntil([&] { return Frames(3, 'C') > 0 && Frames(7, 'C') > 0; }, 1, 5000));
  // Gets the pass for minute 20 out of the way, so that the later tick has the restart request and
  // the waiting reports to deal with.
  Tick();
  // Taken and acknowledged while the main thread does not run.
  Sim.QueueReport(3, 'C', "1234567");
  Sim.QueueReport(7, 'C', "7654321");
  // Only the clock moves here; nothing on this thread handles events, so both reports stay queued.
  // The guard counts real time, because the simulated clock is driven by the loop itself.
  for (const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       (Frames(3, 'B') == 0 || Frames(7, 'B') == 0) && std::chrono::steady_clock::now() < guard;) {
    Clock.Advance(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The wait ended with at least one acknowledgement from each reader, so a sum of two means
  // exactly one each. The frame counts at the end rest on this.
  ASSERT_EQ(Frames(3, 'B') + Frames(7, 'B'), 2);
  Db->Seed("UPDATE settings SET reset_halvexsql = 1");
  {
    // The line's time runs on while the tick waits for it.
    std::atomic<bool> ticking{true};
    // The tick blocks this thread while the line sends the answers. Without a second thread moving
    // the clock, simulated time would stand still during that wait.
    std::thread line([&] {
      while (ticking) {
        Clock.Advance(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    Tick();
    // Has to come before the join, as the thread ends only when it sees this flag down.
    ticking = false;
    line.join();
  }
  EXPECT_FALSE(System->IsRunning());
  EXPECT_EQ(FreshScalar("SELECT COUNT(*) FROM trans"), "2");
  // The answers went out before the line closed.
  EXPECT_EQ(Frames(3, 'G') + Frames(3, 'B'), 2);
  EXPECT_EQ(Frames(7, 'G') + Frames(7, 'B'), 2);
}

// One settings row and what a single call of AutoReset makes of it: the statements in order, the
// log line, and the card, pool and settings values afterwards.
struct ResetCase {
  const char* name;
  const char* flags;  // auto_reset, auto_reset_group, auto_reset_pathway, auto_now, auto_now_grp
  const char* resetTime;
  TDateTime now;
  std::vector<std::string> sql;  // after "SELECT * FROM settings"
  const char* logged;            // '' for none
  const char* card;              // in_lot, in_gate after
  const char* pool;              // cur_inlot after
  const char* settings;          // auto_now, auto_now_grp after
};

// AutoReset is called directly with each case's time, so neither ticks nor LastMinute play a part.
TEST_P(Periodic, AutomaticResetsWithTheirStatementsAndLogLines) {
  AddLoop(5, "ctrl", false);
  StartAt(At(9, 0));
  const std::string card = "UPDATE card SET in_lot=0";
  const std::string pool = "UPDATE card_pool SET cur_inlot=0";
  const std::string clearNow = "UPDATE settings SET auto_now = 0";
  const std::string clearGrp = "UPDATE settings SET auto_now_grp = 0";
  // A schedule matches by hour and minute: 10:15:00.400 fits 10:15:00, while 10:14:59.999 does
  // not. An immediate request ignores the time and also carries out the kinds that are switched on
  // for the schedule, though the log names only what was requested. Passback and pathways share
  // one card statement when both are due, and the request flags are cleared last.
  const ResetCase cases[] = {
      {"none", "0, 0, 0, 0, 0", "10:15:00", At(10, 15), {}, "", "1,4", "5", "0,0"},
      {"passback at its time", "1, 0, 0, 0, 0", "10:15:00", At(10, 15, 0, 400), {card}, "Passback ", "0,4", "5", "0,0"},
      {"passback a minute early", "1, 0, 0, 0, 0", "10:15:00", At(10, 14, 59, 999), {}, "", "1,4", "5", "0,0"},
      {"passback at 23:59", "1, 0, 0, 0, 0", "23:59:00", At(23, 59, 0, 750), {card}, "Passback ", "0,4", "5", "0,0"},
      {"all three at their time", "1, 1, 1, 0, 0", "10:15:00", At(10, 15), {"UPDATE card SET in_lot=0,in_gate=-1", pool},
       "Passback Groups Pathways ", "0,-1", "0", "0,0"},
      {"pathways at their time", "0, 0, 1, 0, 0", "10:15:00", At(10, 15), {"UPDATE card SET in_gate=-1"}, "Pathways ",
       "1,-1", "5", "0,0"},
      {"passback now", "0, 0, 0, 1, 0", "03:00:00", At(10, 16), {card, clearNow}, "Passback ", "0,4", "5", "0,0"},
      {"passback now with scheduled groups", "0, 1, 0, 1, 0", "03:00:00", At(10, 16), {card, pool, clearNow},
       "Passback ", "0,4", "0", "0,0"},
      {"groups now", "1, 0, 1, 0, 1", "03:00:00", At(10, 16), {"UPDATE card SET in_lot=0,in_gate=-1", pool, clearGrp},
       "Groups ", "0,-1", "0", "0,0"},
      {"both now", "0, 0, 0, 1, 1", "03:00:00", At(10, 16), {card, pool, clearNow, clearGrp}, "Passback Groups ", "0,4",
       "0", "0,0"},
  };
  for (const auto& c : cases) {
    // Every case starts from a card in the lot at gate 4 and a pool count of 5, so "1,4" and "5"
    // in the table mean untouched.
    Db->Seed(std::string("DELETE FROM settings; DELETE FROM card; DELETE FROM card_pool;"
                         "INSERT INTO card (number, type_id, in_lot, in_gate) VALUES (1234567, 1, 1, 4);"
                         "INSERT INTO card_pool (id, cur_inlot) VALUES (1, 5);"
                         "INSERT INTO settings (auto_reset, auto_reset_group, auto_reset_pathway, auto_now, auto_now_grp, "
                         "reset_time) VALUES (") +
             c.flags + ", '" + c.resetTime + "')");
    const std::size_t from = ServiceSql.size();
    const std::size_t logged = ServiceLog().size();
    AutoReset(*System, c.now);
    std::vector<std::string> want = {"SELECT * FROM settings"};
    want.insert(want.end(), c.sql.begin(), c.sql.end());
    EXPECT_EQ(SqlSince(from), want) << c.name;
    const auto lines = ServiceLog();
    const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end());
    // An empty text in the case means that no line at all may be added, not a line with nothing
    // after the colon.
    EXPECT_EQ(added, *c.logged ? std::vector<std::string>{std::string("Auto Reset: ") + c.logged}
                               : std::vector<std::string>{})
        << c.name;
    const auto row = Db->Row("SELECT in_lot, in_gate FROM card");
    EXPECT_EQ(row.at("in_lot") + "," + row.at("in_gate"), c.card) << c.name;
    EXPECT_EQ(Db->Scalar("SELECT cur_inlot FROM card_pool"), c.pool) << c.name;
    const auto s = Db->Row("SELECT auto_now, auto_now_grp FROM settings");
    EXPECT_EQ(s.at("auto_now") + "," + s.at("auto_now_grp"), c.settings) << c.name;
  }
}

TEST_P(Periodic, AnImmediateResetRunsAtTheFirstTickOfTheNextMinute) {
  AddLoop(5, "ctrl", false);
  StartAt(At(10, 15, 2));
  TickUntil(At(10, 15, 20));
  // Minute 15 was passed at 10:15:02.750, so the request waits for the next pass. The reset time
  // of 03:00 rules out the schedule as the cause of the reset.
  Db->Seed("UPDATE settings SET auto_now = 1, reset_time = '03:00:00'");
  TickUntil(At(10, 15, 59, 900));
  EXPECT_EQ(ServiceLogCount("Auto Reset: Passback "), 0);
  TickUntil(At(10, 16, 10));
  // 77 ticks of 750 ms after 10:15:02.750 are 57.75 s, which leads to 10:16:00.500.
  EXPECT_EQ(TimesOf("UPDATE settings SET auto_now = 0"), std::vector<std::string>{"10:16:00.500"});
  EXPECT_EQ(ServiceLogCount("Auto Reset: Passback "), 1);
  EXPECT_EQ(Db->Scalar("SELECT auto_now FROM settings"), "0");
}

TEST_P(Periodic, AFailedResetKeepsItsFlagAndRunsAgainAtTheNextMinute) {
  AddLoop(5, "ctrl", false);
  Db->Seed("INSERT INTO card_pool (id, cur_inlot) VALUES (1, 5);"
           "INSERT INTO settings (auto_now_grp) VALUES (1);"
           "ALTER TABLE card_pool RENAME TO card_pool_away");
  // Without this the tick at 10:15:58.750 would be a pass of its own and would try the reset one
  // minute too early.
  LastMinute = 15;  // minute 15 was handled before a restart
  StartAt(At(10, 15, 58));
  TickUntil(At(10, 16, 10));
  EXPECT_EQ(TimesOf("UPDATE card_pool SET cur_inlot=0"), std::vector<std::string>{"10:16:00.250"});
  // The flag is cleared only after the reset statement has succeeded, which is what makes the next
  // minute try again.
  EXPECT_EQ(Db->Scalar("SELECT auto_now_grp FROM settings"), "1");
  EXPECT_EQ(ServiceLogCount("Auto Reset: Groups "), 0);
  EXPECT_EQ(ServiceLogCount("UPDATE card_pool SET cur_inlot=0"), 1);  // the statement layer's report

  // With the table back under its name the same statement succeeds, and only then do the flag's
  // clearing and the log line follow.
  Db->Seed("ALTER TABLE card_pool_away RENAME TO card_pool");
  TickUntil(At(10, 17, 10));
  EXPECT_EQ(TimesOf("UPDATE card_pool SET cur_inlot=0"), (std::vector<std::string>{"10:16:00.250", "10:17:00.250"}));
  EXPECT_EQ(TimesOf("UPDATE settings SET auto_now_grp = 0"), std::vector<std::string>{"10:17:00.250"});
  EXPECT_EQ(Db->Scalar("SELECT auto_now_grp FROM settings"), "0");
  EXPECT_EQ(Db->Scalar("SELECT cur_inlot FROM card_pool"), "0");
  EXPECT_EQ(ServiceLogCount("Auto Reset: Groups "), 1);
}

// Cases behind the cuttable relay, which stands in front of the PostgreSQL server.
class PeriodicOnServer : public Periodic {};

TEST_P(PeriodicOnServer, AScheduledResetMissedWhileTheDatabaseWasAwayIsNotMadeUp) {
  // The relay has to be in place before the start, so that the service connects through it. The
  // macro ends the test if setting it up failed.
  ASSERT_NO_FATAL_FAILURE(UseRelay());
  AddLoop(5, "ctrl", false);
  Db->Seed("INSERT INTO card (number, type_id, in_lot) VALUES (1234567, 1, 1);"
           "INSERT INTO settings (auto_reset, reset_time) VALUES (1, '10:16:00')");
  StartAt(At(10, 15, 40));
  TickUntil(At(10, 15, 50));
  // Minute 15 has had its pass by now. The link is away over 10:16:00, the one minute in which the
  // schedule matches.
  Relay->Cut();
  TickUntil(At(10, 16, 30));
  Relay->Restore();
  TickUntil(At(10, 18, 5));
  EXPECT_EQ(Db->Scalar("SELECT in_lot FROM card"), "1");
  EXPECT_EQ(ServiceLogCount("Auto Reset: Passback "), 0);
  // The pass of 10:16 reached no database; the link came back and the
  // later minutes passed as usual.
  std::vector<int> minutes;
  for (TDateTime t : ServiceSqlTimes(Heartbeat)) minutes.push_back(MinuteOfHour(t));
  // 15 comes from the first tick after the start, as LastMinute was 0. Minute 16 is absent
  // although the link was back before 10:18.
  EXPECT_EQ(minutes, (std::vector<int>{15, 17, 18}));
  EXPECT_EQ(Db->Scalar("SELECT count(*) FROM loop WHERE lastupdate IS NOT NULL"), "1");
}

// The two lots carry different kinds of reset. Lot 1 sets its own count to reset_amt at 10:16; lot
// 2 clears the counters of its devices at midnight and leaves its lot count alone.
TEST_P(Periodic, CountResetsAtTheirTimesAndALotResetRaisesTheLotFlags) {
  AddLoop(5, "ctrl", false);
  Db->Seed(
      "INSERT INTO lot (id, lot_count, max_capacity, auto_r_count, auto_r_time, reset_amt) VALUES (1, 60, 100, 1, "
      "'10:16:00', 7);"
      "INSERT INTO lot (id, lot_count, max_capacity, cnt_reset_flag, cnt_reset_time, cnt_reset_amt) VALUES (2, 5, 50, "
      "1, '00:00:00', 0)");
  AddDevice(31, 5, 3, {{"lot_id", "1"}, {"lf_enabled", "1"}, {"lf_sign", "1"}, {"count1", "4"}});
  AddDevice(32, 5, 4, {{"lot_id", "1"}, {"lf_sign", "1"}});
  AddDevice(41, 5, 5, {{"lot_id", "2"}, {"count1", "3"}, {"count2", "2"}, {"count5", "9"}, {"count_soft", "11"}});
  StartAt(At(9, 0));
  // The loop set-up raises these flags, so they are lowered here to show that the reset raises
  // them again.
  Db->Seed("UPDATE device SET lf_output_flag = 0, lf_sign_flag = 0");

  // One call just before the minute, one inside it, and one half a second into the next day.
  // Neither later call repeats the other lot's reset, as each lot matches only in its own minute.
  const struct {
    TDateTime now;
    std::vector<std::string> sql;
  } steps[] = {
      {At(10, 15, 59, 999), {"SELECT * FROM lot"}},
      {At(10, 16, 0, 300),
       {"SELECT * FROM lot", "UPDATE lot SET lot_count = 7 WHERE id = 1",
        "UPDATE device SET lf_output_flag = 1 WHERE lot_id = 1 and lf_enabled <> 0",
        "UPDATE device SET lf_sign_flag = 1 WHERE lot_id = 1 and lf_sign <> 0"}},
      {Day + 1 + EncodeTime(0, 0, 0, 500),
       {"SELECT * FROM lot",
        "UPDATE device SET count1 = 0, count2 = 0, count3 = 0, count4 = 0, count5 = 0, count_soft = 0 WHERE lot_id = 2"}},
  };
  for (const auto& s : steps) {
    const std::size_t from = ServiceSql.size();
    AutoResetCounts(*System, s.now);
    EXPECT_EQ(SqlSince(from), s.sql) << FormatDateTime("hh:nn:ss.zzz", s.now);
  }
  EXPECT_EQ(Db->Scalar("SELECT lot_count FROM lot WHERE id = 1"), "7");
  EXPECT_EQ(Db->Scalar("SELECT lf_output_flag FROM device WHERE id = 31"), "1");
  EXPECT_EQ(Db->Scalar("SELECT lf_sign_flag FROM device WHERE id = 31"), "1");
  // Device 32 has a sign but no lf_enabled, so only its sign flag goes up.
  EXPECT_EQ(Db->Scalar("SELECT lf_output_flag FROM device WHERE id = 32"), "0");
  EXPECT_EQ(Db->Scalar("SELECT lf_sign_flag FROM device WHERE id = 32"), "1");
  const auto counts = Db->Row("SELECT count1, count2, count5, count_soft FROM device WHERE id = 41");
  // The four values are joined as text, so "0000" means that each one is 0.
  EXPECT_EQ(counts.at("count1") + counts.at("count2") + counts.at("count5") + counts.at("count_soft"), "0000");
  EXPECT_EQ(Db->Scalar("SELECT count1 FROM device WHERE id = 31"), "4");
}

TEST_P(Periodic, ALotCountResetShowsOnTheSignAtTheSameTick) {
  AddLoop(5);
  Db->Seed("INSERT INTO lot (id, lot_count, max_capacity, auto_r_count, auto_r_time, reset_amt) VALUES (1, 60, 100, 1, "
           "'10:16:00', 0)");
  AddDevice(31, 5, 3, {{"lot_id", "1"}, {"lf_sign", "1"}});
  StartAt(At(10, 15, 50));
  // The first sign text comes from the loop set-up. The second can only follow the reset at 10:16,
  // when a count of 0 leaves all 100 places free.
  ASSERT_TRUE(RunUntil([&] { return FrameTexts(3, 'L').size() == 1; }, 10, 5000));
  ASSERT_TRUE(RunUntil([&] { return FrameTexts(3, 'L').size() == 2; }, 10, 30000));
  EXPECT_EQ(FrameTexts(3, 'L').back(), std::string("\x14" "1" "\x0D" "\x16") + "100\\1\\1");
  EXPECT_EQ(MinuteOfHour(Clock.Now()), 16);
}

TEST_P(Periodic, AManualOpenRequestedMidMinuteIsServedAtTheNextTick) {
  AddLoop(5);
  // The name holds a backslash and quotes to show that it reaches the trans row unchanged. The
  // pulse of 2.9 loses its fraction and goes out as three digits, "002".
  AddDevice(31, 5, 3, {{"name", "'Gate \\ ''A'''"}, {"open_pulse", "2.9"}, {"remote_user", "'desk'"}, {"remote_ip", "'10.1.1.2'"}});
  AddDevice(37, 5, 7, {{"name", "'Held'"}, {"open_pulse", "4"}, {"perm_open", "1"}});
  StartAt(At(10, 15, 5));
  ASSERT_TRUE(RunUntil([&] { return Frames(7, 'O') == 1; }, 10, 5000));  // the minute pass holds 37 open
  TickUntil(At(10, 15, 20));
  const std::size_t heartbeats = ServiceSqlTimes(Heartbeat).size();
  // Requests an open of both gates, including 37, which is already held open.
  Db->Seed("UPDATE device SET open_flag = 1");
  const TDateTime requested = Clock.Now();
  ASSERT_TRUE(RunUntil([&] { return Frames(3, 'G') == 1; }, 10, 5000));
  // Less than five simulated seconds and still minute 15, so the request was found by the poll and
  // did not wait for the next minute.
  EXPECT_LT(DateTimeToMs(Clock.Now()) - DateTimeToMs(requested), 5000);
  EXPECT_EQ(MinuteOfHour(Clock.Now()), 15);

  EXPECT_EQ(FrameTexts(3, 'G'), std::vector<std::string>{"002Manual Open"});
  EXPECT_EQ(Frames(7, 'G'), 0);
  EXPECT_EQ(Db->Scalar("SELECT count(*) FROM device WHERE open_flag <> 0"), "0");
  // Serving a manual open runs the heartbeat once more in the middle of the minute, besides the
  // open itself.
  EXPECT_EQ(ServiceSqlTimes(Heartbeat).size(), heartbeats + 1);
  const auto rows = Db->Rows("SELECT * FROM trans");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("device_id"), "31");
  EXPECT_EQ(rows[0].at("error_code"), "999");
  EXPECT_EQ(rows[0].at("device_name"), "Gate \\ 'A'");
  EXPECT_EQ(rows[0].at("first_name"), "desk");
  EXPECT_EQ(rows[0].at("last_name"), "IP:10.1.1.2");
  // The request of the held gate is cleared as well, though it got no open frame and no trans row.
  // Left standing, it would be found again by every poll.
  EXPECT_EQ(ServiceSqlLike("UPDATE device SET open_flag"),
            (std::vector<std::string>{"UPDATE device SET open_flag = 0 WHERE id = 31",
                                      "UPDATE device SET open_flag = 0 WHERE id = 37"}));
  EXPECT_TRUE(InOrder(ServiceLog(), {"Manual open Loop Id 5 address 3"}));
  EXPECT_EQ(ServiceLogCount("Manual open Loop Id 5 address 7"), 0);
}

TEST_P(Periodic, OnlyPoePofLoopsMakeNoOpenFlagPollTheirOpensWaitForTheMinute) {
  AddLoop(8, "POE/POF", false);
  AddDevice(81, 8, 2, {{"name", "'Pay station'"}, {"open_pulse", "3"}});
  StartAt(At(10, 15, 5));
  // An empty list leaves the poll without a loop to ask for, so these opens are seen by the minute
  // pass alone.
  EXPECT_EQ(System->LoopIdList(), "");
  TickUntil(At(10, 15, 20));
  Db->Seed("UPDATE device SET open_flag = 1");
  TickUntil(At(10, 15, 59));
  EXPECT_TRUE(ServiceSqlLike("SELECT * FROM device WHERE loop_id in").empty());
  EXPECT_EQ(Db->Scalar("SELECT open_flag FROM device"), "1");
  TickUntil(At(10, 16, 5));
  EXPECT_EQ(Db->Scalar("SELECT open_flag FROM device"), "0");
  EXPECT_EQ(Db->Scalar("SELECT device_name FROM trans WHERE error_code = 999"), "Pay station");
  EXPECT_EQ(ServiceLogCount("Manual open Loop Id 8 address 2"), 1);
}

TEST_P(Periodic, AGateScheduleHoldsTheGateFromItsStartToItsEnd) {
  AddLoop(5);
  AddDevice(31, 5, 3);
  // The second row covers nearly the whole of Friday. If the day were numbered one too high, the
  // gate would already be open before 08:00.
  Db->Seed("INSERT INTO gateoc (device_id, dayofweek, start_time, end_time) VALUES (31, 4, '08:00:00', '17:00:00');"
           "INSERT INTO gateoc (device_id, dayofweek, start_time, end_time) VALUES (31, 5, '00:00:00', '23:59:59')");
  StartAt(At(7, 59, 30));
  TickUntil(At(8, 0, 30));
  ASSERT_TRUE(RunUntil([&] { return Frames(3, 'O') == 1; }, 10, 2000));
  EXPECT_EQ(TimesOf("UPDATE device SET gate_up=1 WHERE id=31"), std::vector<std::string>{"08:00:00.000"});
  EXPECT_EQ(Db->Scalar("SELECT gate_up FROM device WHERE id = 31"), "1");
  // The clock moves on to the afternoon; 17:00 lies a little before that minute's tick.
  Clock.SetNow(At(16, 59, 50));
  TickUntil(At(17, 0, 30));
  ASSERT_TRUE(RunUntil([&] { return Frames(3, 'X') == 1; }, 10, 2000));
  EXPECT_EQ(TimesOf("UPDATE device SET gate_up=0 WHERE id=31").size(), 1u);
  EXPECT_EQ(Db->Scalar("SELECT gate_up FROM device WHERE id = 31"), "0");
  // gate_up is written only when a gate command went out.
  EXPECT_EQ(ServiceSqlLike("UPDATE device SET gate_up").size(), 2u);
  // The gate stayed up through later passes, the one in minute 16:59 included, without a second
  // open frame.
  EXPECT_EQ(Frames(3, 'O'), 1);
}

struct ScheduleDayCase {
  const char* name;
  TDateTime date;
  const char* holiday;  // tab_num of a holiday on that date, '' for none
  int index;            // the only index with a schedule row
};

// On a holiday the index is 7 plus tab_num, giving 8 or 9, and it replaces the weekday's: 25
// December 2026 is a Friday, yet index 5 is not used.
TEST_P(Periodic, TheScheduleDayIndexOfSundayMondayAndBothHolidayKinds) {
  AddLoop(5);
  AddDevice(31, 5, 3);
  StartAt(At(9, 0));
  ASSERT_TRUE(RunUntil([&] { return Frames(3, 'C') > 0; }));
  const ScheduleDayCase cases[] = {
      {"Sunday", EncodeDate(2026, 12, 20), "", 7},
      {"Monday", EncodeDate(2026, 12, 21), "", 1},
      {"a holiday", EncodeDate(2026, 12, 25), "1", 8},
      {"a holiday of the second kind", EncodeDate(2026, 12, 24), "2", 9},
  };
  for (const auto& c : cases) {
    Db->Seed("DELETE FROM holiday; DELETE FROM gateoc");
    if (*c.holiday)
      Db->Seed("INSERT INTO holiday (holi_day, tab_num) VALUES ('" + FormatDateTime("yyyy-mm-dd", c.date) + "', " +
               c.holiday + ")");
    // The access-level numbering of the same day opens nothing.
    for (int index = 1; index <= 9; ++index)
      Db->Seed("INSERT INTO gateoc (device_id, dayofweek, start_time, end_time) VALUES (31, " + std::to_string(index) +
               (index == c.index ? ", '11:00:00', '13:00:00')" : ", '11:00:00', '11:00:00')"));
    // Noon lies inside the expected index's window of 11:00 to 13:00. The other eight rows start
    // and end at 11:00 and so hold nothing open.
    Clock.SetNow(c.date + EncodeTime(12, 0, 0, 0));
    UpdateGates(*System);
    EXPECT_EQ(Db->Scalar("SELECT gate_up FROM device WHERE id = 31"), "1") << c.name;
    // Without a schedule row the gate has to come down again, which also gives the next case a
    // lowered gate to start from.
    Db->Seed("DELETE FROM gateoc");
    UpdateGates(*System);
    EXPECT_EQ(Db->Scalar("SELECT gate_up FROM device WHERE id = 31"), "0") << c.name;
  }
  // Four cases with two calls of UpdateGates each make eight lookups, one per call. Index 9
  // belongs to a single case and so has two.
  EXPECT_EQ(ServiceSqlLike("SELECT * FROM gateoc WHERE device_id = 31 and dayofweek = ").size(), 8u);
  EXPECT_EQ(ServiceSqlLike("SELECT * FROM gateoc WHERE device_id = 31 and dayofweek = 9").size(), 2u);
}

TEST_P(Periodic, AFireInputGivesTheFireGatesFramesAtTheNextTick) {
  AddLoop(5);
  // This device only reports the fire input. It has no fire_flag of its own, so its gate must not
  // open with the others.
  AddDevice(31, 5, 3, {{"fire_input", "1"}});
  AddDevice(37, 5, 7, {{"fire_flag", "1"}});
  AddDevice(38, 5, 8, {{"fire_flag", "0"}});
  StartAt(At(10, 15, 2));
  // Lets the pass for minute 15 happen before the fire, so that the opening below cannot be put
  // down to the minute pass.
  TickUntil(At(10, 15, 10));
  ASSERT_EQ(Frames(7, 'O'), 0);
  // Each input is one bit of the character: 'A' is 0x41, with bits 0 and 6 set for inputs 1 and 7.
  // '@' is 0x40 and leaves only input 7.
  Sim.QueueReport(3, 'I', "A");  // inputs 1 and 7
  ASSERT_TRUE(RunUntil([&] { return Frames(7, 'O') == 1; }, 10, 20000));
  EXPECT_EQ(MinuteOfHour(Clock.Now()), 15);
  EXPECT_EQ(Db->Scalar("SELECT perm_open FROM device WHERE id = 37"), "1");
  EXPECT_EQ(Frames(8, 'O'), 0);
  EXPECT_EQ(Frames(3, 'O'), 0);

  Sim.QueueReport(3, 'I', "@");  // input 7 only: the fire input is clear
  ASSERT_TRUE(RunUntil([&] { return Frames(7, 'X') == 1; }, 10, 20000));
  EXPECT_EQ(MinuteOfHour(Clock.Now()), 15);
  EXPECT_EQ(Db->Scalar("SELECT perm_open FROM device WHERE id = 37"), "0");
  // One write for the opening and one for the closing. The ticks in between repeat neither while
  // the input stays the same.
  EXPECT_EQ(ServiceSqlLike("UPDATE device SET gate_up").size(), 2u);
}

INSTANTIATE_LOOP_SITE(Periodic);
// A derived fixture does not take over the instantiation of its base, so these tests need their
// own, limited to the back-end the relay serves.
INSTANTIATE_TEST_SUITE_P(Sites, PeriodicOnServer, ::testing::Values(Backend::Postgres), LoopSiteName);

}  // namespace
}  // namespace halvex::test
