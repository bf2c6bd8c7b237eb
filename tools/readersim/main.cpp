// halvex-readersim: a loop of simulated readers on a pseudo-terminal, for a
// site technician and for the tests. See --help.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "readersim/ReaderSimulator.h"
#include "readersim/SimConsole.h"

namespace {

using halvex::sim::ConsoleOptions;
using halvex::sim::ReaderSimulator;
using halvex::sim::SimConsole;

// Set by the signal handler and read by the script and stdin loops in main. The handler does
// nothing more, since very little is allowed inside one; the cleanup runs in main once the loops
// have ended.
std::atomic<bool> gStop{false};
extern "C" void OnSignal(int) { gStop = true; }

// The defaults quoted here (readers 1-16, pacing, counters at 0) are set in main, so the two
// change together.
const char* kUsage =
    "Usage: halvex-readersim [options]\n"
    "A loop of simulated readers on a pseudo-terminal, answering the polls of a\n"
    "controller at 9600 baud. Commands come from --script, then from stdin, one a\n"
    "line; every frame other than a plain poll is printed, for example\n"
    "  reader 4 <- G 005 Welcome Ann     (the controller opens the gate at reader 4)\n"
    "  reader 4 -> C 1234567             (reader 4 reports card 1234567)\n"
    "\n"
    "Options:\n"
    "  --link PATH      make the line reachable at PATH (a symbolic link to the\n"
    "                   pseudo-terminal), e.g. for HalvexServer.reg:\n"
    "                   [HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
    "                   \"PATH\"=\"COM1\"\n"
    "  --com N          print that registry section for COM N at start\n"
    "  --readers LIST   readers that answer, e.g. 1-4 or 1,2,7 (default 1-16)\n"
    "  --script FILE    run the commands of FILE first; an error in it ends the\n"
    "                   simulator with exit code 1\n"
    "  --json           one JSON object a line (kind frame, status, bytes, info or\n"
    "                   error; frames carry reader, dir, letter or type, text,\n"
    "                   check, fault, t0/t1: first and last byte in ms)\n"
    "  --polls          print plain polls and acknowledgements too\n"
    "  --no-pace        answer at once instead of at 9600 baud\n"
    "  --no-counters    readers answer counter polls with a lone acknowledgement\n"
    "                   (default: a counter record, all five counters at 0)\n"
    "  --stay           keep running at the end of stdin (until a signal)\n"
    "  --help           this text\n"
    "\n";

// Slots 1 to 16 of `present` are used, slot 0 is not. Items only ever add readers, so "1-4,3"
// marks 1 to 4, and a later bad item leaves the earlier ones marked.
bool ParseReaders(const std::string& list, bool present[17]) {
  std::size_t i = 0;
  // `<=` gives the empty item after a trailing comma, or in an empty list, its own pass, where it
  // fails to parse; "1,2," is rejected.
  while (i <= list.size()) {
    const auto comma = list.find(',', i);
    const std::string item = list.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
    int a = 0, b = 0;
    char extra = 0;
    // The %c catches trailing text. "1-4" converts two fields, but "1-4x" converts three; the
    // second pattern then reads 1 and '-', two fields instead of one, and the item is refused.
    if (std::sscanf(item.c_str(), "%d-%d%c", &a, &b, &extra) == 2) {
    } else if (std::sscanf(item.c_str(), "%d%c", &a, &extra) == 1) {
      b = a;
    } else {
      return false;
    }
    // With a >= 1, b <= 16 and a <= b, both ends are in range, which keeps the loop below inside
    // the array. "4-2" fails here.
    if (a < 1 || b > 16 || b < a) return false;
    for (int r = a; r <= b; ++r) present[r] = true;
    if (comma == std::string::npos) break;
    i = comma + 1;
  }
  return true;
}

// A symbolic link at `path` to `target`, replacing an older link there.
bool MakeLink(const std::string& path, const std::string& target, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link left by an earlier run still
  // counts as a link and may be replaced. A path that does not exist passes too.
  const auto st = fs::symlink_status(path, ec);
  if (!ec && fs::exists(st) && !fs::is_symlink(st)) {
    error = path + " exists and is not a symbolic link";
    return false;
  }
  // The link is made under a temporary name and renamed over `path`, so anyone opening `path`
  // finds the old link or the new one, never a gap. The process id keeps two simulators from
  // sharing the temporary name.
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  fs::remove(tmp, ec);
  fs::create_symlink(target, tmp, ec);
  if (!ec) fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    error = "cannot link " + path + ": " + ec.message();
    return false;
  }
  return true;
}

// Removes the link only while it still points to this run's device, so a link that another
// simulator has since put at the same path survives.
void RemoveLink(const std::string& path, const std::string& target) {
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec) && std::filesystem::read_symlink(path, ec).string() == target) {
    std::filesystem::remove(path, ec);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string link, script;
  int com = 0;
  bool present[17] = {};
  bool anyReaders = false, paced = true, counters = true, stay = false;
  ConsoleOptions options;
  options.async = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument as the option's value and moves `i` past it, so the loop does
    // not read it as an option.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        std::cerr << "halvex-readersim: " << a << " needs a value\n";
        std::exit(2);
      }
      out = argv[++i];
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::cout << kUsage << SimConsole::Help();
      return 0;
    } else if (a == "--link") {
      value(link);
    } else if (a == "--script") {
      value(script);
    } else if (a == "--com") {
      value(v);
      // atoi gives 0 for text without a leading number, which the range check then refuses.
      com = std::atoi(v.c_str());
      if (com < 1 || com > 255) {
        std::cerr << "halvex-readersim: --com takes 1 to 255\n";
        return 2;
      }
    } else if (a == "--readers") {
      value(v);
      if (!ParseReaders(v, present)) {
        std::cerr << "halvex-readersim: --readers takes a list like 1-4 or 1,2,7\n";
        return 2;
      }
      anyReaders = true;
    } else if (a == "--json") {
      options.json = true;
    } else if (a == "--polls") {
      options.polls = true;
    } else if (a == "--no-pace") {
      paced = false;
    } else if (a == "--no-counters") {
      counters = false;
    } else if (a == "--stay") {
      stay = true;
    } else {
      std::cerr << "halvex-readersim: unknown option " << a << " (--help lists them)\n";
      return 2;
    }
  }
  if (!anyReaders) {
    for (int r = 1; r <= 16; ++r) present[r] = true;
  }

  // The zeroed sa_flags leave out SA_RESTART, so a signal makes a blocked read return with EINTR
  // and the loop gets to test gStop.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // Writing to a closed pipe then fails with an error instead of killing the process before the
  // link is removed.
  signal(SIGPIPE, SIG_IGN);

  ReaderSimulator sim;
  if (!sim.Ok()) {
    std::cerr << "halvex-readersim: no pseudo-terminal: " << sim.Error() << "\n";
    return 1;
  }
  const std::string device = sim.Device();
  if (!link.empty()) {
    std::string error;
    if (!MakeLink(link, device, error)) {
      std::cerr << "halvex-readersim: " << error << "\n";
      return 1;
    }
  }
  sim.SetRecording(false);
  sim.SetPaced(paced);
  std::string readers;
  for (int r = 1; r <= 16; ++r) {
    sim.SetPresent(r, present[r]);
    if (present[r] && counters) sim.SetCounters(r, std::string("00000"));
    if (present[r]) readers += (readers.empty() ? "" : ",") + std::to_string(r);
  }
  SimConsole console(sim, std::cout, options);
  // The listener holds a reference to `console`, so it has to be cleared before `console` is
  // destroyed.
  sim.SetListener([&console](const auto& frame, const auto& answer) { console.OnFrame(frame, answer); });

  console.Info("halvex-readersim: readers " + readers + " on " + device +
               (link.empty() ? "" : " (link " + link + ")") + (paced ? ", paced at 9600 baud" : ""));
  if (com > 0) {
    // The section names the link if there is one. Trailing line ends are stripped and the rest is
    // split at the first CR LF, so that header and value go out as separate lines.
    std::string section = ReaderSimulator::SerialCommSection(link.empty() ? device : link, com);
    while (!section.empty() && (section.back() == '\n' || section.back() == '\r')) section.pop_back();
    const auto cut = section.find("\r\n");
    console.Info(section.substr(0, cut));
    console.Info(section.substr(cut + 2));
  }

  int code = 0;
  bool quit = false;
  if (!script.empty()) {
    std::ifstream in(script);
    if (!in) {
      console.Fail("cannot read script " + script);
      code = 1;
      quit = true;
    }
    std::string line;
    int n = 0;
    // Blank lines count as well, so `n` matches the line number an editor shows. The first error
    // ends the run with code 1, and stdin is then not read.
    while (!quit && !gStop && std::getline(in, line)) {
      ++n;
      const auto r = console.Execute(line);
      if (r == SimConsole::Result::Error) {
        console.Fail(script + ":" + std::to_string(n) + ": script ended");
        code = 1;
        quit = true;
      } else if (r == SimConsole::Result::Quit) {
        code = console.ExitCode();
        quit = true;
      }
    }
  }

  // Input after the last newline, kept between reads: "pol" followed by "ls\n" runs as one
  // command.
  std::string pending;
  bool eof = false;
  while (!quit && !gStop) {
    if (eof) {
      if (!stay) break;
      ::pause();  // a signal ends it
      continue;
    }
    pollfd p{0, POLLIN, 0};
    // The timeout bounds the wait to 200 ms, so gStop is noticed even if the signal came just
    // before poll was entered.
    const int r = ::poll(&p, 1, 200);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      eof = true;
      continue;
    }
    if (n == 0) {
      eof = true;
      // A last line without a newline still runs.
      if (!pending.empty()) {
        if (console.Execute(pending) == SimConsole::Result::Quit) {
          code = console.ExitCode();
          quit = true;
        }
        pending.clear();
      }
      continue;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while (!quit && (nl = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      // Unlike in a script, an error here does not end the loop; only Quit does, and lines after
      // it stay unrun.
      if (console.Execute(line) == SimConsole::Result::Quit) {
        code = console.ExitCode();
        quit = true;
      }
    }
  }
  // Detached first, because locals are destroyed in reverse order: `console` goes before `sim`,
  // and its destructor still writes the waiting lines.
  sim.SetListener(nullptr);
  if (!link.empty()) RemoveLink(link, device);
  return code;
}
