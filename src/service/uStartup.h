#pragma once
// The running system: the service log, the service's own connection keeper
// with its connection, the loops of this computer and the "POE/POF" loops,
// and the list of this computer's own loop ids. StartUp brings it all up,
// ShutDown takes it down again; both run on the main thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/Pinger.h"
#include "readers/Card.h"

namespace halvex {

class TFireInputs;
class TLoop;
class TMessLog;
class TODBC;
class TODBCConn;

// Empty or null: the real thing.
struct TStartupSeams {
  TPortOpener PortOpener;       // handed to every loop
  IPinger* Pinger = nullptr;    // handed to every keeper; not owned
  std::string ProgramFolder;    // where log/, the ini and the registry file are looked up
  // Sees every SQL text of the service's own connection before it runs.
  std::function<void(const std::string& sql)> SqlTrace;
  // Sees every SQL text of each loop's connection, with the loop's id.
  std::function<void(int loopId, const std::string& sql)> LoopSqlTrace;
  TFireInputs* FireInputs = nullptr;  // the fire inputs that are on (default: the process's); not owned
};

// What the service object drives: the running system and its tick. The
// real one is TStartup with the periodic work; tests script one where they
// need a start-up that throws or a tick that fails.
class IRunningSystem {
 public:
  virtual ~IRunningSystem() = default;
  virtual void ClearRunning() = 0;
  virtual bool IsRunning() const = 0;
  virtual bool StartUp(Timer& timMain, std::string& computerName) = 0;
  virtual void ShutDown(Timer& timMain) = 0;
  virtual void MainLoop(Timer& timMain, int& lastMinute) = 0;
  // Any thread, when a stop has been asked for: work in progress ends at its
  // next statement.
  virtual void AskStop() {}
};

class TStartup : public IRunningSystem {
 public:
  TStartup(EventLoop& events, Clock& clock, TStartupSeams seams = {});
  ~TStartup() override;  // shuts down when still running
  TStartup(const TStartup&) = delete;
  TStartup& operator=(const TStartup&) = delete;

  // Service thread, once, before the restart timer is switched on. Also
  // forgets a stop asked for earlier.
  void ClearRunning() override;
  bool IsRunning() const override;
  // Any thread: a stop is coming. The periodic work starts no further
  // statement, so the shut-down waits only for the one in progress.
  void AskStop() override { FStopAsked = true; }
  bool StopAsked() const { return FStopAsked; }
  // Main thread. True when at least one loop was created; then timMain is
  // on. On false the system has been shut down again. computerName gets the
  // lower-cased name once the database was reached. Raises nothing.
  bool StartUp(Timer& timMain, std::string& computerName) override;
  // Main thread; timMain off; any number of times.
  void ShutDown(Timer& timMain) override;
  // One tick of the periodic work (service/uPeriodic.h).
  void MainLoop(Timer& timMain, int& lastMinute) override;

  TMessLog* Log() const;

  // The keeper and connection of the service; null while not started.
  TODBCConn* ServiceConn() const;
  TODBC* ServiceDb() const;
  // The loops of this computer in the order found, then the "POE/POF" loops.
  const std::vector<std::unique_ptr<TLoop>>& Loops() const { return FLoops; }
  // "(3,7)": this computer's own loops; '' when it has none.
  const std::string& LoopIdList() const;
  // The lower-cased computer name that selected this start-up's loops, as
  // the registry beside the program gave it then; '' while not started.
  const std::string& ComputerName() const { return FComputerName; }
  // Folder of log/, the ini and the registry file, with a trailing '/'.
  const std::string& ProgramFolder() const { return FProgramFolder; }
  EventLoop& Events() const { return FEvents; }
  Clock& GetClock() const { return FClock; }

  // A restart request whose flag the last start could not clear (a site
  // that refuses writes) is held: it restarts nothing again until its flag
  // could be cleared or a minute has passed.
  bool ResetHeld() const;
  void ReleaseReset() { FResetHeldSince.reset(); }

 private:
  // Brings the system up as far as it goes: true when at least one loop was created.
  bool BringUp(std::string& computerName);
  TLoop* CreateLoop(int loopId);

  EventLoop& FEvents;  // not owned
  Clock& FClock;       // not owned
  TStartupSeams FSeams;
  std::string FProgramFolder;
  std::unique_ptr<TMessLog> FLog;          // owned
  std::unique_ptr<TODBCConn> FServiceConn;  // owned; freed before FServiceDb
  std::unique_ptr<TODBC> FServiceDb;        // owned
  std::vector<std::unique_ptr<TLoop>> FLoops;  // owned; freed first
  std::string FLoopIdList;
  std::string FComputerName;
  std::atomic<bool> FRunning{false};
  std::optional<std::int64_t> FResetHeldSince;  // the clock's tick of the failed clear
  std::atomic<bool> FStopAsked{false};
};

}  // namespace halvex
