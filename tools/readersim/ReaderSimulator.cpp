/*
 * Plays up to sixteen card readers on one serial line and answers each request frame that the loop
 * sends. Bytes come in either through a pseudo terminal, served by the thread in Run, or through a
 * Line inside the process, served on the thread that writes to it. Both gather bytes into whole
 * frames for OnFrame, which records the frame, picks and perhaps spoils the answer, and passes it
 * to Send. FMutex guards the readers' state, the settings and the records; OnFrame lets go of it
 * before Send and before the listener, which has a mutex of its own.
 */
#include "readersim/ReaderSimulator.h"

#include <algorithm>
#include <chrono>

#include "platform/Clock.h"
#include "platform/Pty.h"
#include "platform/RegistryFile.h"
#include "platform/SerialPort.h"

namespace halvex::sim {
namespace {
using SteadyClock = SimClock;
// Ten bits a byte at 9600 baud.
constexpr auto kByteTime = std::chrono::microseconds(1042);
// How long a line inside the process waits for a step of a manual clock
// before its wait ends empty.
constexpr auto kQuietCap = std::chrono::milliseconds(20);
// How far past a due step the simulator counts as behind.
constexpr auto kBehindSlack = std::chrono::milliseconds(2);

// Paced answers keep to the byte time: sleep most of the way, then yield
// until the moment, since a plain sleep overshoots by a good part of a byte.
void SleepUntilPrecise(SteadyClock::time_point at) {
  // With a byte time of 1042 microseconds this sleeps for about 740 and yields through the last
  // 300.
  const auto early = at - std::chrono::microseconds(300);
  if (SteadyClock::now() < early) std::this_thread::sleep_until(early);
  while (SteadyClock::now() < at) std::this_thread::yield();
}

// These letters alone can fetch a queued report; a request with another letter is answered with a
// bare 0x06.
bool IsPoll(char letter) { return letter == 'C' || letter == 'R' || letter == 'I'; }

SimClock::time_point AtTick(std::int64_t tick) { return SimClock::time_point(std::chrono::milliseconds(tick)); }
}  // namespace

// The loop's bytes are framed and answered on the writer's thread; answer
// bytes wait here until the clock reaches their time.
class ReaderSimulator::Line : public halvex::SerialPort {
 public:
  // Keeps references to both, so the simulator and the clock must outlive the line. OpenLine, not
  // this constructor, enters it in FLines.
  Line(ReaderSimulator& sim, halvex::Clock& clock) : FSim(sim), FClock(clock) {}
  ~Line() override {
    std::lock_guard<std::mutex> lock(FSim.FMutex);
    FSim.FLines.erase(std::find(FSim.FLines.begin(), FSim.FLines.end(), this));
  }

  // Never blocks: gives the bytes whose tick has come, or 0 when none is due. After Close it gives
  // -1 even if bytes are left.
  int Read(std::uint8_t* buffer, std::size_t size) override {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FClosed) return -1;
    const std::int64_t now = FClock.TickMs();
    std::size_t n = 0;
    while (n < size && !FIncoming.empty() && FIncoming.front().first <= now) {
      buffer[n++] = FIncoming.front().second;
      FIncoming.pop_front();
    }
    return static_cast<int>(n);
  }

  // On a manual clock the wait also ends, empty, when no step came for a
  // while (as a signal may end it): the poller then looks whether it is
  // told to stop, which only the clock could otherwise let it see.
  int WaitReadable(int timeoutMs) override {
    std::unique_lock<std::mutex> lock(FMutex);
    // A negative timeout counts as zero, so the call then only looks whether a byte is due.
    const std::int64_t deadline = FClock.TickMs() + std::max(timeoutMs, 0);
    auto* manual = dynamic_cast<halvex::ManualClock*>(&FClock);
    for (;;) {
      if (FClosed) return -1;
      const std::int64_t now = FClock.TickMs();
      if (!FIncoming.empty() && FIncoming.front().first <= now) return 1;
      if (now >= deadline) return 0;
      // Sleeps until the deadline or the first byte's tick, whichever is sooner: with a deadline
      // of 150 and a byte due at 104 it wakes at 104. A byte queued meanwhile notifies FArrived
      // and the times are worked out anew.
      const std::int64_t until = FIncoming.empty() ? deadline : std::min(deadline, FIncoming.front().first);
      if (manual == nullptr) {
        FClock.WaitUntil(lock, FArrived, until);
        continue;
      }
      const auto realEnd = std::chrono::steady_clock::now() + kQuietCap;
      manual->WaitUntilFor(lock, FArrived, until, kQuietCap);
      // Both tests are needed: a notify can end the wait early with the tick unchanged, and then
      // the loop must look at the queue again.
      if (FClock.TickMs() == now && std::chrono::steady_clock::now() >= realEnd) return 0;
    }
  }

  // Answers complete frames before it returns. FMutex is held only for the first block, because
  // OnFrame leads through Send to Arrive, which locks it again on this same thread.
  int Write(const std::uint8_t* data, std::size_t size) override {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FClosed) return -1;
      FWriter = std::this_thread::get_id();
      FWritten = true;
    }
    const SimClock::time_point now = Now();
    {
      std::lock_guard<std::mutex> lock(FSim.FMutex);
      FSim.FBytesIn += size;
    }
    for (std::size_t i = 0; i < size; ++i) {
      const auto b = data[i];
      if (FPending.empty()) {
        if (b == 0x02 || b == 0x05) {
          FPending.push_back(static_cast<char>(b));
          FFirst = now;
        }
        continue;  // noise between frames
      }
      FPending.push_back(static_cast<char>(b));
      // The search starts at 2 to pass over the start and address bytes. In 02 31 43 03 plus a
      // check byte, 0x03 is at index 3 and the frame is whole at size 5. A check byte that is
      // itself 0x03 does not matter, as the first match counts.
      const std::size_t end = FPending.find('\x03', 2);
      if (end != std::string::npos && FPending.size() == end + 2) {
        FSim.OnFrame(FPending, FFirst, this);
        FPending.clear();
      }
    }
    return static_cast<int>(size);
  }

  // Drops only what has already reached the line; bytes with a later tick stay queued and still
  // arrive.
  bool PurgeInput() override {
    std::lock_guard<std::mutex> lock(FMutex);
    const std::int64_t now = FClock.TickMs();
    while (!FIncoming.empty() && FIncoming.front().first <= now) FIncoming.pop_front();
    return !FClosed;
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(FMutex);
    FClosed = true;
    // Wakes a thread in WaitReadable, which then returns -1 rather than sitting out its timeout.
    FArrived.notify_all();
  }

  std::string ErrorText() const override {
    std::lock_guard<std::mutex> lock(FMutex);
    return FClosed ? "closed" : "";
  }

  // A byte of an answer, on the line at `tick`.
  void Arrive(std::int64_t tick, std::uint8_t byte) {
    std::lock_guard<std::mutex> lock(FMutex);
    // After every byte due no later: a late answer may still be on its way.
    auto at = std::upper_bound(FIncoming.begin(), FIncoming.end(), tick,
                               [](std::int64_t t, const auto& in) { return t < in.first; });
    // Keeps the queue sorted, which Read and WaitReadable rely on when they look only at its
    // front. Bytes with equal ticks stay in the order they were queued.
    FIncoming.insert(at, {tick, byte});
    FArrived.notify_all();
  }

  halvex::Clock& GetClock() { return FClock; }
  SimClock::time_point Now() { return AtTick(FClock.TickMs()); }
  // The thread that writes, once it has and while the line is open.
  std::optional<std::thread::id> Writer() {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FClosed || !FWritten) return std::nullopt;
    return FWriter;
  }

 private:
  ReaderSimulator& FSim;
  halvex::Clock& FClock;
  // Guards the fields below except FPending and FFirst, which belong to the writer's thread.
  // LinesSettled takes this mutex while it holds the simulator's, so code here must not take the
  // simulator's while holding this one: the two could deadlock.
  mutable std::mutex FMutex;
  std::condition_variable FArrived;
  std::deque<std::pair<std::int64_t, std::uint8_t>> FIncoming;  // by tick
  bool FClosed = false;
  bool FWritten = false;
  std::thread::id FWriter;
  std::string FPending;  // writer's thread only
  // When the start byte in FPending came; it is kept across Write calls, so a frame sent in pieces
  // still carries the time of its beginning.
  SimClock::time_point FFirst{};
};

// The caller owns the line, and FLines keeps a bare pointer that the line's destructor takes out.
// The line must therefore be destroyed before the simulator.
std::unique_ptr<halvex::SerialPort> ReaderSimulator::OpenLine(halvex::Clock& clock) {
  auto line = std::make_unique<Line>(*this, clock);
  std::lock_guard<std::mutex> lock(FMutex);
  FLines.push_back(line.get());
  return line;
}

// True when the clock reports each writing thread as blocked. Closed lines and lines not yet
// written to are left out, so with no others the answer is true. The ids are copied first, so the
// clock is asked with FMutex free.
bool ReaderSimulator::LinesSettled(halvex::ManualClock& clock) {
  std::vector<std::thread::id> writers;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    for (Line* l : FLines)
      if (const auto w = l->Writer()) writers.push_back(*w);
  }
  for (const auto& w : writers)
    if (!clock.Blocked(w)) return false;
  return true;
}

// Without a working terminal no thread is started, and Ok tells the caller so. OpenLine does not
// need the terminal.
ReaderSimulator::ReaderSimulator() : FPty(std::make_unique<Pty>()) {
  if (FPty->Ok()) FThread = std::thread([this] { Run(); });
}

ReaderSimulator::~ReaderSimulator() {
  {
    // The lock is released before the join, since Run takes it on each pass to look at FStop.
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
  }
  if (FThread.joinable()) FThread.join();
}

bool ReaderSimulator::Ok() const { return FPty->Ok(); }
std::string ReaderSimulator::Error() const { return FPty->Error(); }
std::string ReaderSimulator::Device() const { return FPty->SlavePath(); }

// Addresses run from 1 to 16 and index FReaders directly; here, as in the other setters, one
// outside that range is ignored. Frames to an absent reader are still recorded and counted, but
// get no answer.
void ReaderSimulator::SetPresent(int reader, bool present) {
  if (reader < 1 || reader > 16) return;
  std::lock_guard<std::mutex> lock(FMutex);
  FReaders[reader].present = present;
}

void ReaderSimulator::SetPresent(int first, int last, bool present) {
  // Locks once per reader, so a request may be served while only part of the range has changed.
  for (int r = first; r <= last; ++r) SetPresent(r, present);
}

bool ReaderSimulator::Present(int reader) {
  if (reader < 1 || reader > 16) return false;
  std::lock_guard<std::mutex> lock(FMutex);
  return FReaders[reader].present;
}

void ReaderSimulator::SetListener(Listener listener) {
  // OnFrame holds this mutex during the call, so once SetListener returns the old listener is no
  // longer running. A listener must not call SetListener itself, but it may call methods that take
  // FMutex.
  std::lock_guard<std::mutex> lock(FListenerMutex);
  FListener = std::move(listener);
}

void ReaderSimulator::SetRecording(bool on) {
  std::lock_guard<std::mutex> lock(FMutex);
  // Off, new frames are missing from Frames, FrameCount and WaitFor, while the counts in Stats go
  // on.
  FRecording = on;
}

void ReaderSimulator::SetPaced(bool paced) {
  std::lock_guard<std::mutex> lock(FMutex);
  // Matters for the terminal only; Send paces an in-process line in any case.
  FPaced = paced;
}

void ReaderSimulator::SetLateMs(int ms) {
  std::lock_guard<std::mutex> lock(FMutex);
  // The extra delay for an answer with SimFault::Late; other answers do not use it.
  FLateMs = ms;
}

std::string ReaderSimulator::SerialCommSection(int comNumber) const {
  return SerialCommSection(Device(), comNumber);
}

std::string ReaderSimulator::SerialCommSection(const std::string& device, int comNumber) {
  return "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n" + RegistryFile::Quoted(device) + "=\"COM" +
         std::to_string(comNumber) + "\"\r\n";
}

// The check byte is the XOR of the body and the 0x04, without the start byte. Body "2C" gives 0x32
// ^ 0x43 ^ 0x04 = 0x75, so the frame is 01 32 43 04 75.
std::string ReaderSimulator::Frame(const std::string& body) {
  std::string f = "\x01" + body + "\x04";
  unsigned char check = 0x04;
  for (char c : body) check ^= static_cast<unsigned char>(c);
  f.push_back(static_cast<char>(check));
  return f;
}

void ReaderSimulator::QueueReport(int reader, char type, const std::string& payload,
                                  std::optional<SimFault> fault) {
  if (reader < 1 || reader > 16) return;
  // The address is one character counted from 0x30: reader 2 becomes '2' and reader 16 becomes
  // '@'.
  std::string body(1, static_cast<char>(0x30 + reader));
  body.push_back(type);
  body += payload;
  QueueRaw(reader, Frame(body), fault);
}

// The bytes go out as they stand, with no frame or check added, so a malformed answer can be
// queued too. Reports leave in the order queued, one per poll, and `fault` spoils this report
// alone.
void ReaderSimulator::QueueRaw(int reader, const std::string& bytes, std::optional<SimFault> fault) {
  if (reader < 1 || reader > 16) return;
  std::lock_guard<std::mutex> lock(FMutex);
  FReaders[reader].reports.emplace_back(bytes, fault);
}

void ReaderSimulator::QueueFault(int reader, SimFault fault, int count, char letter) {
  if (reader < 1 || reader > 16) return;
  std::lock_guard<std::mutex> lock(FMutex);
  // A letter of '\0' fits any request. Otherwise the fault waits for its letter, and as OnFrame
  // looks only at the front, it holds back the faults behind it.
  for (int i = 0; i < count; ++i) FReaders[reader].faults.emplace_back(fault, letter);
}

std::size_t ReaderSimulator::QueuedReports(int reader) {
  if (reader < 1 || reader > 16) return 0;
  std::lock_guard<std::mutex> lock(FMutex);
  return FReaders[reader].reports.size();
}

void ReaderSimulator::SetRandomFaults(int reader, int percent, std::vector<SimFault> kinds) {
  if (reader < 1 || reader > 16) return;
  std::lock_guard<std::mutex> lock(FMutex);
  // An empty list turns random faults off; otherwise OnFrame would draw an index from an empty
  // vector.
  FReaders[reader].randomPercent = kinds.empty() ? 0 : percent;
  FReaders[reader].randomKinds = std::move(kinds);
}

void ReaderSimulator::SetRandomSeed(std::uint32_t seed) {
  std::lock_guard<std::mutex> lock(FMutex);
  // One generator serves all readers, so the faults repeat only if the requests also come in the
  // same order.
  FRandom.seed(seed);
}

void ReaderSimulator::ClearQueue(int reader) {
  if (reader < 1 || reader > 16) return;
  std::lock_guard<std::mutex> lock(FMutex);
  // Random faults, counters and inputs stay as they are.
  FReaders[reader].reports.clear();
  FReaders[reader].faults.clear();
}

void ReaderSimulator::SetCounters(int reader, std::optional<std::string> record) {
  if (reader < 1 || reader > 16) return;
  std::lock_guard<std::mutex> lock(FMutex);
  // Unlike a report, the record is not used up: each 'R' poll gets it while no report is queued.
  // With nullopt such a poll gets the bare 0x06.
  FReaders[reader].counters = std::move(record);
}

std::optional<std::string> ReaderSimulator::Counters(int reader) {
  if (reader < 1 || reader > 16) return std::nullopt;
  std::lock_guard<std::mutex> lock(FMutex);
  return FReaders[reader].counters;
}

void ReaderSimulator::SetInputs(int reader, std::optional<std::string> record) {
  if (reader < 1 || reader > 16) return;
  std::lock_guard<std::mutex> lock(FMutex);
  FReaders[reader].inputs = std::move(record);
}

std::optional<std::string> ReaderSimulator::Inputs(int reader) {
  if (reader < 1 || reader > 16) return std::nullopt;
  std::lock_guard<std::mutex> lock(FMutex);
  return FReaders[reader].inputs;
}

SimReaderStats ReaderSimulator::Stats(int reader) {
  if (reader < 1 || reader > 16) return {};
  std::lock_guard<std::mutex> lock(FMutex);
  return FReaders[reader].stats;
}

std::vector<SimFrame> ReaderSimulator::Frames() {
  std::lock_guard<std::mutex> lock(FMutex);
  // A copy, so the caller can go through it while more frames come in.
  return FFrames;
}

std::size_t ReaderSimulator::FrameCount() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FFrames.size();
}

void ReaderSimulator::ClearFrames() {
  std::lock_guard<std::mutex> lock(FMutex);
  FFrames.clear();
}

bool ReaderSimulator::WaitFor(const std::function<bool(const std::vector<SimFrame>&)>& pred, int timeoutMs) {
  std::unique_lock<std::mutex> lock(FMutex);
  // The predicate runs with FMutex held and must not call the simulator's locking methods. Frames
  // already recorded count at once. OnFrame notifies before it sends, so a true result does not
  // mean that the answer has gone out.
  return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(FFrames); });
}

std::uint64_t ReaderSimulator::BytesIn() {
  std::lock_guard<std::mutex> lock(FMutex);
  // Includes noise between frames, since bytes are counted before they are sorted into frames.
  return FBytesIn;
}

std::uint64_t ReaderSimulator::BytesOut() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FBytesOut;
}

void ReaderSimulator::Run() {
  std::string pending;  // bytes of the frame being received
  SteadyClock::time_point first{};
  std::uint8_t buf[256];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FStop) return;
    }
    const int n = FPty->Read(buf, sizeof buf, 10);
    if (n <= 0) continue;
    const auto now = SteadyClock::now();
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FBytesIn += static_cast<std::uint64_t>(n);
      // FBusy and FDue let Behind see from another thread whether this one is keeping up; Send
      // moves FDue on to each step it waits for.
      FBusy = true;
      FDue = now;
    }
    for (int i = 0; i < n; ++i) {
      const auto b = buf[i];
      if (pending.empty()) {
        if (b == 0x02 || b == 0x05) {
          pending.push_back(static_cast<char>(b));
          first = now;
        }
        continue;  // noise between frames
      }
      pending.push_back(static_cast<char>(b));
      // start, address, data..., 0x03, check: complete once the byte after
      // the first 0x03 past the address is in.
      const std::size_t end = pending.find('\x03', 2);
      if (end != std::string::npos && pending.size() == end + 2) {
        OnFrame(pending, first);
        pending.clear();
      }
    }
    // The rest of an unfinished frame is the loop's to send.
    std::lock_guard<std::mutex> lock(FMutex);
    FBusy = false;
  }
}

// True when a step is more than 2 ms overdue or the terminal holds bytes not yet read. In-process
// lines set neither sign, so this speaks for the terminal only.
bool ReaderSimulator::Behind() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FBusy && SteadyClock::now() > FDue + kBehindSlack) return true;
  }
  return FPty->Unread() > 0;
}

void ReaderSimulator::OnFrame(const std::string& raw, SteadyClock::time_point first, Line* line) {
  SimFrame f;
  f.payOnFoot = raw[0] == '\x05';
  f.reader = static_cast<unsigned char>(raw[1]) - 0x30;
  // Leaves off start, address, 0x03 and check: 02 31 43 03 71 has size 5 and gives the one
  // character "C".
  f.data = raw.substr(2, raw.size() - 4);
  f.first = first;
  f.last = line != nullptr ? line->Now() : SteadyClock::now();
  unsigned char check = 0x03;
  // Runs from the address to the last data byte, with 0x03 already in the start value: 0x31 ^ 0x43
  // ^ 0x03 = 0x71 for that frame.
  for (std::size_t i = 1; i + 2 < raw.size(); ++i) check ^= static_cast<unsigned char>(raw[i]);
  f.checkOk = check == static_cast<unsigned char>(raw.back());

  SimAnswer result;
  std::string answer;
  // Silence is the default: a wrong check, an address outside 1 to 16 or an absent reader gets no
  // answer at all.
  bool silent = true, late = false;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FRecording) FFrames.push_back(f);
    const bool addressed = f.reader >= 1 && f.reader <= 16;
    if (addressed) {
      auto& stats = FReaders[f.reader].stats;
      if (!f.checkOk) {
        ++stats.badFrames;
      } else if (f.IsPoll()) {
        ++stats.polls;
      } else {
        ++stats.commands;
      }
    }
    if (f.checkOk && addressed && FReaders[f.reader].present) {
      Reader& r = FReaders[f.reader];
      silent = false;

      bool spoil = false;
      SimFault fault = SimFault::Silent;
      // Queued faults come before random ones, and a request that takes one makes no random draw.
      if (!r.faults.empty() && (r.faults.front().second == '\0' || r.faults.front().second == f.Letter())) {
        fault = r.faults.front().first;
        r.faults.pop_front();
        spoil = true;
      }
      bool retry = false;  // a randomly spoilt report is answered again
      // The draw runs from 0 to 99, so 25 percent means the values 0 to 24.
      if (!spoil && r.randomPercent > 0 &&
          std::uniform_int_distribution<int>(0, 99)(FRandom) < r.randomPercent) {
        fault = r.randomKinds[std::uniform_int_distribution<std::size_t>(0, r.randomKinds.size() - 1)(FRandom)];
        spoil = true;
        // Noise before the frame and a restarted body still deliver it.
        retry = fault != SimFault::Noise && fault != SimFault::StartInBody;
      }
      if (spoil) ++r.stats.faults;
      if (spoil && fault == SimFault::Silent) {
        silent = true;  // a silent reader keeps its reports for later
        result.fault = fault;
      } else {
        const bool poll = IsPoll(f.Letter());
        // Reports go first: a reader with a counter record answers an 'R' poll with its queued
        // report and gives the record on a later poll.
        if (poll && !r.reports.empty()) {
          answer = r.reports.front().first;
          result.source = SimAnswer::Source::Report;
          // The report's own fault is applied first, and a fault of the reader can then spoil the
          // result further. A report with Silent as its own fault is still taken off the queue
          // below.
          if (r.reports.front().second) {
            result.fault = r.reports.front().second;
            answer = Spoil(answer, *r.reports.front().second, silent, late);
          }
          // After a random fault that ruins the answer the report stays in front and the next poll
          // gets it again. A fault from QueueFault, other than Silent, uses the report up. Stats
          // count a report only when it leaves the queue.
          if (!retry) {
            r.reports.pop_front();
            ++r.stats.reports;
          }
        } else if (poll && f.Letter() == 'R' && r.counters) {
          answer = Frame(std::string(1, static_cast<char>(0x30 + f.reader)) + "R" + *r.counters);
          result.source = SimAnswer::Source::Counters;
        } else if (poll && f.Letter() == 'I' && r.inputs) {
          answer = Frame(std::string(1, static_cast<char>(0x30 + f.reader)) + "I" + *r.inputs);
          result.source = SimAnswer::Source::Inputs;
        } else {
          answer = "\x06";
          result.source = SimAnswer::Source::Ack;
        }
        // Taken before the reader's fault is applied, so the listener learns the body that was
        // meant: 01 32 43 04 75 gives "2C". The bare 0x06 has none.
        if (answer.size() >= 3 && answer[0] == '\x01') result.body = answer.substr(1, answer.size() - 3);
        if (spoil) {
          result.fault = fault;
          answer = Spoil(answer, fault, silent, late);
        }
      }
    }
  }
  // Done before Send, which may sleep for the whole length of the answer.
  FChanged.notify_all();
  if (!silent) {
    Send(answer, raw.size(), late, result, line);
  } else {
    result.source = SimAnswer::Source::None;
  }
  // The listener runs on the thread that served the frame, after the answer is written or queued,
  // and a slow one delays the next request.
  std::lock_guard<std::mutex> lock(FListenerMutex);
  if (FListener) FListener(f, result);
}

// `silent` and `late` are only ever set here, never cleared, so two faults on one answer add up.
// Faults that alter a frame leave the bare 0x06 as it is.
std::string ReaderSimulator::Spoil(std::string answer, SimFault fault, bool& silent, bool& late) {
  const bool framed = answer.size() >= 3 && answer[0] == '\x01';
  switch (fault) {
    case SimFault::Silent: silent = true; return "";
    case SimFault::Noise: return std::string("\x55\x7f\x31\xaa", 4) + answer;
    case SimFault::WrongCheck:
      if (framed) answer.back() = static_cast<char>(answer.back() ^ 0x01);
      return answer;
    case SimFault::MissingCheck:
      if (framed) answer.pop_back();
      return answer;
    case SimFault::AckInBody:
      // The check byte is not worked out again, so it no longer fits the body either.
      if (framed) answer.insert(answer.size() / 2, "\x06");
      return answer;
    // The second start byte opens the intact answer, which a receiver that restarts there still
    // gets.
    case SimFault::StartInBody: return std::string("\x01") + "9Cjunk" + answer;
    // Replaces any answer, even the bare 0x06, with 601 bytes that hold no end byte; paced, they
    // take about 626 ms.
    case SimFault::NoEnd: return "\x01" + std::string(600, 'x');
    case SimFault::Late: late = true; return answer;
    case SimFault::OtherAddress:
      if (framed && answer.size() >= 4) {
        std::string body = answer.substr(1, answer.size() - 3);
        const int own = static_cast<unsigned char>(body[0]) - 0x30;
        // Reader 1 turns into 16 and any other into the one below, so 5 answers as 4. Frame works
        // out a fitting check, which leaves the address as the only thing wrong.
        body[0] = static_cast<char>(0x30 + (own <= 1 ? 16 : own - 1));
        answer = Frame(body);
      }
      return answer;
  }
  return answer;
}

// Must be called with FMutex free, since it locks it for the settings and the byte count.
void ReaderSimulator::Send(const std::string& bytes, std::size_t requestBytes, bool late,
                           SimAnswer& answer, Line* line) {
  bool paced;
  int lateMs;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    paced = FPaced;
    lateMs = FLateMs;
  }
  if (line != nullptr) {
    // Microseconds on the line's clock: a byte time is not a whole millisecond.
    // A line inside the process is always paced: without byte times the
    // loop would poll it at no cost of time at all.
    std::int64_t us = line->GetClock().TickMs() * 1000;
    // The whole request is stamped with one time, so its own time on the line is added first: five
    // bytes move the answer back by 5210 microseconds.
    us += kByteTime.count() * static_cast<std::int64_t>(requestBytes);
    if (late) us += std::int64_t{lateMs} * 1000;
    // Rounds up, so that no byte can be read before its time: 1006252 microseconds become tick
    // 1007.
    const auto tick = [&us] { return (us + 999) / 1000; };
    answer.first = AtTick(tick() + 1);
    for (char c : bytes) {
      us += kByteTime.count();
      // All bytes are queued now with ticks still to come, so Send returns without waiting and the
      // clock lets them through.
      line->Arrive(tick(), static_cast<std::uint8_t>(c));
    }
    answer.last = AtTick(tick());
    answer.bytes = bytes;
    std::lock_guard<std::mutex> lock(FMutex);
    FBytesOut += bytes.size();
    return;
  }
  auto at = SteadyClock::now();
  if (paced) at += kByteTime * static_cast<int>(requestBytes);
  if (late) at += std::chrono::milliseconds(lateMs);
  const auto due = [this](SteadyClock::time_point t) {
    std::lock_guard<std::mutex> lock(FMutex);
    FDue = t;
  };
  // Unpaced, the answer goes out in one write, held back only by a late fault.
  if (!paced) {
    due(at);
    std::this_thread::sleep_until(at);
    answer.first = SteadyClock::now();
    FPty->Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  } else {
    bool firstByte = true;
    for (char c : bytes) {
      // Times add up from the start, not from the last write, so one overslept byte does not push
      // back the rest.
      at += kByteTime;  // a byte is on the line once its last bit is
      due(at);
      SleepUntilPrecise(at);
      if (firstByte) answer.first = SteadyClock::now();
      firstByte = false;
      FPty->Write(reinterpret_cast<const std::uint8_t*>(&c), 1);
    }
  }
  answer.last = SteadyClock::now();
  answer.bytes = bytes;
  std::lock_guard<std::mutex> lock(FMutex);
  FBytesOut += bytes.size();
}

// Frames with a wrong check count as well, since OnFrame records them before it looks at the
// check.
int CountLetter(const std::vector<SimFrame>& frames, int reader, char letter) {
  int n = 0;
  for (const auto& f : frames) n += (f.reader == reader && f.Letter() == letter) ? 1 : 0;
  return n;
}

// Gives the reader's polls in order of arrival, such as "CCR". A frame with anything after the
// letter is left out.
std::string PollLetters(const std::vector<SimFrame>& frames, int reader) {
  std::string s;
  for (const auto& f : frames) {
    if (f.reader == reader && IsPoll(f.Letter()) && f.data.size() == 1) s.push_back(f.Letter());
  }
  return s;
}

}  // namespace halvex::sim
