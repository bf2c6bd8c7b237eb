#include "readersim/SimConsole.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <thread>
#include <vector>

namespace halvex::sim {
namespace {

// One row of the help table. Execute also looks here for the usage text, so name must equal the
// word it compares with.
struct Command {
  const char* name;
  const char* args;
  const char* help;
};

// The order of the help text.
const Command kCommands[] = {
    {"card", "R NUMBER", "present a card: the reader reports NUMBER at its next poll"},
    {"memory", "R NUMBER [YYMMDDHHNN]", "a memory record: a card read stored at that time (default now)"},
    {"ticket", "R [LANE [NUMBER [FLAGS]]]",
     "a ticket spitter issues a ticket: 17-character record, issue time now, lane (default R), "
     "ticket number (default the next one), flag digit (1 off-line, 2 back-out)"},
    {"barcode", "R CODE|last", "a barcode read at R; \"last\" is the last ticket issued"},
    {"counter", "R N [PULSES]", "counter N (1-5) of R counts PULSES (default 1, wraps at 16)"},
    {"counters", "R RECORD|off", "set the counter record answered to \"R\" polls (off: none)"},
    {"input", "R N on|off", "input N (1-8) of R goes on or off"},
    {"inputs", "R HEX|off", "set the input byte answered to \"I\" polls (off: none)"},
    {"printer", "R STATUS[,STATUS2]", "a printer status record (status bits in decimal)"},
    {"powerup", "R", "the reader reports a power-up"},
    {"report", "R TYPE [PAYLOAD]", "any framed report: type character and payload"},
    {"raw", "R HEX...", "raw answer bytes to the next poll, sent as they are"},
    {"silent", "R [N]", "R leaves N answers out, or stays silent until \"on R\""},
    {"off", "R", "R stops answering (absent)"},
    {"on", "R", "R answers again"},
    {"fault", "R KIND [COUNT [LETTER]]",
     "spoil R's next COUNT answers (of frames with LETTER only): silent, noise, badcheck, "
     "nocheck, ackinbody, restart, noend, late, otheraddr"},
    {"faults", "R PERCENT KIND[,KIND...]|off",
     "spoil that share of R's answers with faults drawn at random; a report kept from the loop is "
     "answered again, as a reader repeats it until acknowledged"},
    {"seed", "N", "seed of the random faults (default 1)"},
    {"late", "MS", "how late a \"late\" answer comes (default 90)"},
    {"clear", "R", "drop R's queued reports and faults"},
    {"status", "", "readers, polls, commands, queued reports, counter and input records"},
    {"polls", "on|off", "print plain polls and acknowledgements too"},
    {"echo", "TEXT", "print TEXT"},
    {"sleep", "MS", "pause the commands"},
    {"wait", "R LETTER [MS]", "wait until the loop sends a LETTER frame to R (R 0: any), default 10000 ms"},
    {"help", "", "this list"},
    {"quit", "[CODE]", "end the simulator (also \"exit\", Ctrl-D, Ctrl-C)"},
};

// Splits at white space, so a blank line gives an empty list and no word is empty.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// The rest of the line after `count` words, leading blanks skipped.
std::string Rest(const std::string& line, std::size_t count) {
  // Keeps blanks inside the rest, which joining the words again would lose: "card 4 12 34" with
  // count 2 gives "12 34". With too few words i stops at the end of the line and the result is
  // empty.
  std::size_t i = 0;
  for (std::size_t n = 0; n < count; ++n) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::string s = line.substr(i);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

bool ToInt(const std::string& s, long long lo, long long hi, long long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  // A number too large for long long comes back as the type's limit, which the range test refuses
  // for the bounds used here. The end test refuses "12x". v is overwritten even on failure.
  v = std::strtoll(s.c_str(), &end, 10);
  return end && *end == '\0' && v >= lo && v <= hi;
}

// "4", "1-4", "all".
bool ReaderRange(const std::string& s, int& first, int& last) {
  if (s == "all") {
    first = 1;
    last = 16;
    return true;
  }
  long long a = 0, b = 0;
  const auto dash = s.find('-');
  if (dash == std::string::npos) {
    if (!ToInt(s, 1, 16, a)) return false;
    first = last = static_cast<int>(a);
    return true;
  }
  // An empty side fails in ToInt, so "-4" and "1-" are refused, as is a range running backwards
  // such as "4-1".
  if (!ToInt(s.substr(0, dash), 1, 16, a) || !ToInt(s.substr(dash + 1), 1, 16, b) || b < a) return false;
  first = static_cast<int>(a);
  last = static_cast<int>(b);
  return true;
}

// These bytes start a frame, end it or stand for an acknowledgement, and ReaderSimulator::Frame
// does not escape them.
bool Sendable(const std::string& body) {
  return body.find_first_of(std::string("\x01\x04\x06", 3)) == std::string::npos;
}

std::string Printable(const std::string& s) {
  std::string out;
  for (char c : s) {
    // Through unsigned char, since a plain char may be negative from 0x80 up and would print as a
    // longer hex number.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out.push_back(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    }
  }
  return out;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", u);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

const char* FaultName(SimFault f) {
  switch (f) {
    case SimFault::Silent: return "silent";
    case SimFault::Noise: return "noise";
    case SimFault::WrongCheck: return "badcheck";
    case SimFault::MissingCheck: return "nocheck";
    case SimFault::AckInBody: return "ackinbody";
    case SimFault::StartInBody: return "restart";
    case SimFault::NoEnd: return "noend";
    case SimFault::Late: return "late";
    case SimFault::OtherAddress: return "otheraddr";
  }
  return "?";
}

bool FaultByName(const std::string& s, SimFault& f) {
  for (SimFault k : {SimFault::Silent, SimFault::Noise, SimFault::WrongCheck, SimFault::MissingCheck,
                     SimFault::AckInBody, SimFault::StartInBody, SimFault::NoEnd, SimFault::Late,
                     SimFault::OtherAddress}) {
    if (s == FaultName(k)) {
      f = k;
      return true;
    }
  }
  return false;
}

// The width is a minimum: 7 at width 2 gives "07", but 123 stays "123". Callers that need a fixed
// length reduce the value first.
std::string Digits(long long v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, v);
  return buf;
}

// Text after the clock of an "o"/"x"/"M" frame: hhnnss yymmdd.
std::string ClockAndRest(const std::string& text) {
  // A text too short to hold the 12 clock characters is shown whole. "143000240131Hello" gives
  // "143000240131 Hello".
  if (text.size() < 12) return Printable(text);
  std::string s = text.substr(0, 12);
  if (text.size() > 12) s += " " + Printable(text.substr(12));
  return s;
}

}  // namespace

SimConsole::SimConsole(ReaderSimulator& sim, std::ostream& out, ConsoleOptions options)
    : FSim(sim), FOut(out), FOptions(options), FPolls(options.polls), FStart(SimClock::now()) {
  // The writer thread exists in async mode only, which is why the destructor asks whether it is
  // joinable.
  if (FOptions.async) FWriter = std::thread([this] { Writer(); });
}

// Lines still queued are written before this returns, so the output stream must live longer than
// the console.
SimConsole::~SimConsole() {
  {
    std::lock_guard<std::mutex> lock(FOutMutex);
    FOutStop = true;
  }
  FOutChanged.notify_all();
  if (FWriter.joinable()) FWriter.join();
}

void SimConsole::Writer() {
  std::unique_lock<std::mutex> lock(FOutMutex);
  for (;;) {
    FOutChanged.wait(lock, [this] { return FOutStop || !FPending.empty(); });
    // The wait ended with nothing queued, so FOutStop must be set. With lines left the loop writes
    // them first and comes back here.
    if (FPending.empty()) return;  // stopping, all written
    std::deque<std::string> lines;
    // Takes the whole batch and frees the lock before writing, so a slow stream does not block the
    // threads that call Line.
    lines.swap(FPending);
    const auto dropped = FDropped;
    FDropped = 0;
    lock.unlock();
    for (const auto& l : lines) FOut << l << '\n';
    // Lines are dropped while the queue is full, so the lost ones came after those just written
    // and the notice belongs behind them.
    if (dropped > 0) {
      FOut << (FOptions.json ? "{\"kind\":\"info\",\"text\":\"" + std::to_string(dropped) + " lines dropped\"}"
                             : "(" + std::to_string(dropped) + " lines dropped: the output was not read)")
           << '\n';
    }
    FOut.flush();
    lock.lock();
  }
}

std::string SimConsole::Help() {
  std::string s = "Commands (R is a reader address 1-16; on, off, silent, fault, faults and clear also take\n"
                  "1-4 or all):\n";
  constexpr std::size_t kIndent = 35, kWidth = 100;
  for (const auto& c : kCommands) {
    std::string line = std::string("  ") + c.name + (c.args[0] ? " " : "") + c.args;
    // A command that reaches the help column gets a line to itself. The "faults" entry is 37
    // characters and does; "ticket" is 34 and keeps its help beside it.
    if (line.size() >= kIndent) {
      s += line + "\n";
      line.clear();
    }
    line.resize(kIndent, ' ');
    std::istringstream words(c.help);
    std::string word;
    bool first = true;
    while (words >> word) {
      // The first word of a line is not tested, so a word wider than the column cannot produce an
      // empty line before it.
      if (!first && line.size() + 1 + word.size() > kWidth) {
        s += line + "\n";
        line.assign(kIndent, ' ');
        first = true;
      }
      line += (first ? "" : " ") + word;
      first = false;
    }
    s += line + "\n";
  }
  return s;
}

// Shows the command letter and its text, split or converted by letter. The text comes from the
// loop, so the branches check its length before they index into it.
std::string SimConsole::RequestText(const SimFrame& frame) {
  const char letter = frame.Letter();
  const std::string text = frame.Text();
  std::string s(1, letter);
  switch (letter) {
    case 'G':
      s += " " + Printable(text.substr(0, 3));
      if (text.size() > 3) s += " " + Printable(text.substr(3));
      return s;
    case 'P':
      if (!text.empty()) {
        // The character code less 63 is shown as a number: '@' (64) gives 1 and 'A' (65) gives 2.
        s += " " + std::to_string(static_cast<unsigned char>(text[0]) - 63);
        if (text.size() > 1) s += " " + Printable(text.substr(1));
      }
      return s;
    case 'W':
    case 'F':
      if (!text.empty()) {  // the output mask in hex: the character is mask + 0x40
        char buf[8];
        // 'E' (0x45) gives 05. The mask keeps two digits for characters below 0x40, where the
        // difference is negative.
        std::snprintf(buf, sizeof buf, " %02X", (static_cast<unsigned char>(text[0]) - 0x40) & 0xFF);
        s += buf;
      }
      return s;
    case 'o':
    case 'x':
    case 'M': return text.empty() ? s : s + " " + ClockAndRest(text);
    default: return text.empty() ? s : s + " " + Printable(text);
  }
}

std::string SimConsole::AnswerText(const std::string& body) {
  // Body is the address character, the type, then the payload, so "1C123" shows as "C 123". An
  // acknowledgement has an empty body and shows as "*", as do raw bytes that are not framed.
  if (body.size() < 2) return "*";
  std::string s(1, body[1]);
  if (body.size() > 2) s += " " + Printable(body.substr(2));
  return s;
}

// Eight digits of time and two of lane. The time is the seconds since local New Year of the latest
// even year, plus 20000000. Noon on 2 January of an even year is 129600 seconds, so lane 4 gives
// "2012960004".
std::string SimConsole::TicketBarcode(std::int64_t when, int lane) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm now{};
  localtime_r(&t, &now);
  std::tm jan1{};
  jan1.tm_year = now.tm_year - ((now.tm_year + 1900) % 2);  // most recent even year
  // The day must be set, since day 0 would mean the last day of December before.
  jan1.tm_mday = 1;
  // Lets mktime find out whether daylight saving time applied on that day.
  jan1.tm_isdst = -1;
  const std::time_t start = std::mktime(&jan1);
  // Two years hold at most 731 days or 63158400 seconds, so the sum stays below 100000000 and
  // keeps eight digits.
  const long long count = 20000000LL + static_cast<long long>(t - start);
  return Digits(count % 100000000LL, 8) + Digits(lane % 100, 2);
}

// One flag digit, ten of barcode and six of number make the 17 characters. Flags 0 and number 42
// with the barcode "2012960004" give "02012960004000042".
std::string SimConsole::TicketRecord(std::int64_t when, int lane, int number, int flags) {
  return Digits(flags % 10, 1) + TicketBarcode(when, lane) + Digits(number % 1000000, 6);
}

void SimConsole::Line(const std::string& text) {
  std::lock_guard<std::mutex> lock(FOutMutex);
  // OnFrame, when used as the listener, runs on the simulator's thread, where a blocked stream
  // would hold up the next answers; queueing avoids that. A full queue refuses the new line and
  // keeps the old ones.
  if (FOptions.async) {
    constexpr std::size_t kMaxPending = 100000;
    if (FPending.size() >= kMaxPending) {
      ++FDropped;
    } else {
      FPending.push_back(text);
      FOutChanged.notify_one();
    }
    return;
  }
  // Written under the lock, so that lines from the command thread and from OnFrame do not mix.
  FOut << text << '\n';
  FOut.flush();
}

void SimConsole::Info(const std::string& text) {
  Line(FOptions.json ? "{\"kind\":\"info\",\"text\":" + JsonString(text) + "}" : text);
}

void SimConsole::Fail(const std::string& text) {
  Line(FOptions.json ? "{\"kind\":\"error\",\"text\":" + JsonString(text) + "}" : "error: " + text);
}

// Describes either the request or the answer. The answer pointer is read only when request is
// false.
std::string SimConsole::Json(const SimFrame& frame, const SimAnswer* answer, bool request) const {
  auto ms = [this](SimClock::time_point t) {
    char buf[32];
    // Milliseconds since FStart with three decimals, so microseconds still show.
    std::snprintf(buf, sizeof buf, "%.3f",
                  std::chrono::duration<double, std::milli>(t - FStart).count());
    return std::string(buf);
  };
  std::string s = "{\"kind\":\"frame\",\"reader\":" + std::to_string(frame.reader);
  if (request) {
    s += ",\"dir\":\"<-\",\"letter\":" + JsonString(std::string(1, frame.Letter())) +
         ",\"text\":" + JsonString(frame.Text()) + ",\"check\":" + (frame.checkOk ? "true" : "false") +
         ",\"t0\":" + ms(frame.first) + ",\"t1\":" + ms(frame.last);
  } else {
    // type "*": a lone acknowledgement; "": nothing sent
    const std::string type = answer->source == SimAnswer::Source::None ? ""
                             : answer->body.size() > 1                 ? std::string(1, answer->body[1])
                                                                       : "*";
    s += ",\"dir\":\"->\",\"type\":" + JsonString(type) +
         ",\"text\":" + JsonString(answer->body.size() > 2 ? answer->body.substr(2) : "");
    if (answer->fault) s += ",\"fault\":" + JsonString(FaultName(*answer->fault));
    // An answer that was not sent has no times, so the fields are left out.
    if (answer->source != SimAnswer::Source::None) s += ",\"t0\":" + ms(answer->first) + ",\"t1\":" + ms(answer->last);
  }
  return s + "}";
}

void SimConsole::OnFrame(const SimFrame& frame, const SimAnswer& answer) {
  {
    std::lock_guard<std::mutex> lock(FSeenMutex);
    // Counted before anything is printed, so "wait" does not depend on what is shown. Frames with
    // a bad check and from odd addresses count too.
    ++FSeen[{frame.reader, frame.Letter()}];
  }
  FSeenChanged.notify_all();

  const std::string who = "reader " + std::to_string(frame.reader);
  const bool plainPoll = frame.IsPoll() && frame.checkOk;
  const bool polls = FPolls;
  // Commands and frames with a bad check are shown in either setting.
  if (!plainPoll || polls) {
    if (FOptions.json) {
      Line(Json(frame, &answer, true));
    } else {
      Line(who + " <- " + RequestText(frame) + (frame.checkOk ? "" : " (bad check)"));
    }
  }
  // Answers: reports always, counter and input records when they change,
  // faults always, plain acknowledgements only with polls on.
  bool show = false;
  switch (answer.source) {
    case SimAnswer::Source::Report: show = true; break;
    case SimAnswer::Source::Counters:
    case SimAnswer::Source::Inputs: {
      std::lock_guard<std::mutex> lock(FSeenMutex);
      // Two slots a reader: reader 4 has slot 8 for counters and 9 for inputs. Comparing with the
      // last body keeps a record repeated at each poll from filling the output.
      auto& last = FLastRecord[frame.reader * 2 + (answer.source == SimAnswer::Source::Inputs ? 1 : 0)];
      show = last != answer.body;
      last = answer.body;
      break;
    }
    // Acknowledgements of commands are not shown even with polls on, unless a fault hit them.
    case SimAnswer::Source::Ack: show = polls && plainPoll; break;
    // An absent reader or a bad frame has no fault set, so nothing is printed for it; a reader
    // silenced by a fault is shown.
    case SimAnswer::Source::None: show = answer.fault.has_value(); break;
  }
  if (answer.fault) show = true;
  if (!show) return;
  if (FOptions.json) {
    Line(Json(frame, &answer, false));
  } else if (answer.source == SimAnswer::Source::None) {
    Line(who + " -> (silent)");
  } else {
    Line(who + " -> " + AnswerText(answer.body) +
         (answer.fault ? std::string(" (") + FaultName(*answer.fault) + ")" : std::string()));
  }
}

// Runs one command on the caller's thread. Wrong arguments print an error and return
// Result::Error; blank lines and lines starting with # do nothing. Argument checks come before the
// simulator is touched, so a refused command leaves it unchanged.
SimConsole::Result SimConsole::Execute(const std::string& rawLine) {
  std::string line = rawLine;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  const auto w = Words(line);
  if (w.empty() || w[0][0] == '#') return Result::Ok;
  const std::string& cmd = w[0];
  auto fail = [this](const std::string& text) {
    Fail(text);
    return Result::Error;
  };
  // Serves both wrong arguments and unknown commands: a name found in the table gets its usage
  // line, another one the pointer to help.
  auto usage = [&]() {
    for (const auto& c : kCommands) {
      if (cmd == c.name) return fail(std::string("usage: ") + c.name + " " + c.args);
    }
    return fail("unknown command \"" + cmd + "\" (help lists them)");
  };
  long long r = 0;
  // Stores the address in r, which report() uses, so this must be called first.
  auto reader = [&]() { return w.size() >= 2 && ToInt(w[1], 1, 16, r); };
  auto report = [&](char type, const std::string& payload) {
    if (!Sendable(payload)) return fail("a report cannot carry the bytes 0x01, 0x04 or 0x06");
    FSim.QueueReport(static_cast<int>(r), type, payload);
    return Result::Ok;
  };

  if (cmd == "card") {
    if (!reader() || w.size() < 3) return usage();
    // Takes the rest of the line and not w[2], so a card number may contain blanks.
    return report('C', Rest(line, 2));
  }
  if (cmd == "memory") {
    if (!reader() || w.size() < 3 || w.size() > 4) return usage();
    std::string when;
    if (w.size() == 4) {
      when = w[3];
      // Checks for ten digits, not for a real date.
      if (when.size() != 10 || when.find_first_not_of("0123456789") != std::string::npos) return usage();
    } else {
      const std::time_t t = std::time(nullptr);
      std::tm tm{};
      localtime_r(&t, &tm);
      char buf[16];
      std::strftime(buf, sizeof buf, "%y%m%d%H%M", &tm);
      when = buf;
    }
    // Time first, then number: "2401311430" and "123" go out as "2401311430123".
    return report('M', when + w[2]);
  }
  if (cmd == "ticket") {
    if (!reader() || w.size() > 5) return usage();
    long long lane = r, number = FNextTicket, flags = 0;
    if (w.size() >= 3 && !ToInt(w[2], 0, 99, lane)) return usage();
    if (w.size() >= 4 && !ToInt(w[3], 0, 999999, number)) return usage();
    if (w.size() >= 5 && !ToInt(w[4], 0, 9, flags)) return usage();
    // Reached once the arguments have passed, so a refused command uses up no number. A number
    // given by hand also moves the count on.
    FNextTicket = static_cast<int>(number) + 1;
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const std::string record = TicketRecord(now, static_cast<int>(lane), static_cast<int>(number),
                                            static_cast<int>(flags));
    // Skips the flag digit and takes the time and lane digits, which "barcode R last" sends again.
    FLastBarcode = record.substr(1, 10);
    Info("ticket " + std::to_string(number) + " at reader " + std::to_string(r) + ": barcode " + FLastBarcode);
    return report('C', record);
  }
  if (cmd == "barcode") {
    if (!reader() || w.size() != 3) return usage();
    std::string code = w[2];
    if (code == "last") {
      if (FLastBarcode.empty()) return fail("no ticket issued yet");
      code = FLastBarcode;
    }
    return report('#', code);
  }
  if (cmd == "counter") {
    long long n = 0, pulses = 1;
    if (!reader() || w.size() < 3 || w.size() > 4 || !ToInt(w[2], 1, 5, n)) return usage();
    if (w.size() == 4 && !ToInt(w[3], 1, 15, pulses)) return usage();
    std::string rec = FSim.Counters(static_cast<int>(r)).value_or("00000");
    // A record set by "counters" may be shorter than five, and the index below needs all five
    // places.
    if (rec.size() < 5) rec.resize(5, '0');
    auto& c = rec[static_cast<std::size_t>(n - 1)];
    // The low four bits hold the count, and 0x30 is added back for sending. '>' is 14, so 3 pulses
    // give 17, which wraps to 1 and is stored as '1'; a count of 10 is stored as ':'.
    const int v = ((static_cast<unsigned char>(c) & 0x0F) + static_cast<int>(pulses)) % 16;
    c = static_cast<char>(0x30 + v);
    FSim.SetCounters(static_cast<int>(r), rec);
    return Result::Ok;
  }
  if (cmd == "counters") {
    if (!reader() || w.size() != 3) return usage();
    if (w[2] == "off") {
      FSim.SetCounters(static_cast<int>(r), std::nullopt);
      return Result::Ok;
    }
    if (!Sendable(w[2])) return fail("a record cannot carry the bytes 0x01, 0x04 or 0x06");
    FSim.SetCounters(static_cast<int>(r), w[2]);
    return Result::Ok;
  }
  if (cmd == "input" || cmd == "inputs") {
    if (!reader() || w.size() < 3) return usage();
    unsigned bits = 0;
    const auto now = FSim.Inputs(static_cast<int>(r));
    // Starts from the present byte so that "input" changes one bit and keeps the others; without a
    // record the inputs count as off.
    if (now && !now->empty()) bits = static_cast<unsigned char>((*now)[0]);
    if (cmd == "input") {
      long long n = 0;
      if (w.size() != 4 || !ToInt(w[2], 1, 8, n) || (w[3] != "on" && w[3] != "off")) return usage();
      const unsigned bit = 1u << (n - 1);
      bits = w[3] == "on" ? (bits | bit) : (bits & ~bit);
    } else {
      if (w.size() != 3) return usage();
      if (w[2] == "off") {
        FSim.SetInputs(static_cast<int>(r), std::nullopt);
        return Result::Ok;
      }
      char* end = nullptr;
      const unsigned long v = std::strtoul(w[2].c_str(), &end, 16);
      if (!end || *end || v > 0xFF) return usage();
      bits = static_cast<unsigned>(v);
    }
    const std::string rec(1, static_cast<char>(bits));
    // Some input states equal a control byte. With input 2 on (0x02), switching on input 3 (0x04)
    // would give 0x06, so it is refused and the former record stays.
    if (!Sendable(rec)) return fail("the input byte " + Digits(bits, 2) + " cannot be sent on the line (0x01, 0x04, 0x06)");
    FSim.SetInputs(static_cast<int>(r), rec);
    return Result::Ok;
  }
  if (cmd == "printer") {
    if (!reader() || w.size() != 3) return usage();
    return report('J', w[2]);
  }
  if (cmd == "powerup") {
    if (!reader() || w.size() != 2) return usage();
    return report('P', "");
  }
  if (cmd == "report") {
    if (!reader() || w.size() < 3 || w[2].size() != 1) return usage();
    return report(w[2][0], Rest(line, 3));
  }
  if (cmd == "raw") {
    if (!reader() || w.size() < 3) return usage();
    std::string bytes;
    for (std::size_t i = 2; i < w.size(); ++i) {
      std::string h = w[i];
      // A word may hold several bytes but must have whole pairs: "0131 43" gives the bytes 01, 31
      // and 43.
      if (h.size() % 2) return usage();
      for (std::size_t k = 0; k < h.size(); k += 2) {
        char* end = nullptr;
        const std::string pair = h.substr(k, 2);
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        if (!end || *end) return usage();
        bytes.push_back(static_cast<char>(v));
      }
    }
    // Not tested with Sendable, because control bytes are wanted in hand-made answers.
    FSim.QueueRaw(static_cast<int>(r), bytes);
    return Result::Ok;
  }
  if (cmd == "silent" || cmd == "off" || cmd == "on" || cmd == "fault" || cmd == "clear" || cmd == "faults") {
    int first = 0, last = 0;
    if (w.size() < 2 || !ReaderRange(w[1], first, last)) return usage();
    if (cmd == "faults") {
      std::vector<SimFault> kinds;
      long long percent = 0;
      if (w.size() == 3 && w[2] == "off") {
        // kinds stay empty: off
      } else {
        if (w.size() != 4 || !ToInt(w[2], 0, 100, percent)) return usage();
        std::string list = w[3];
        std::size_t i = 0;
        // Running up to and including size() looks at the empty name after a trailing comma, so
        // "noise," is refused and not quietly accepted.
        while (i <= list.size()) {
          const auto comma = list.find(',', i);
          SimFault k = SimFault::Silent;
          if (!FaultByName(list.substr(i, comma == std::string::npos ? std::string::npos : comma - i), k)) return usage();
          kinds.push_back(k);
          if (comma == std::string::npos) break;
          i = comma + 1;
        }
      }
      // A share of 0 switches the random faults off just as "off" does.
      for (int n = first; n <= last; ++n) FSim.SetRandomFaults(n, static_cast<int>(percent), kinds);
      return Result::Ok;
    }
    if (cmd == "on" || cmd == "off") {
      if (w.size() != 2) return usage();
      FSim.SetPresent(first, last, cmd == "on");
      return Result::Ok;
    }
    if (cmd == "clear") {
      for (int i = first; i <= last; ++i) FSim.ClearQueue(i);
      return Result::Ok;
    }
    SimFault fault = SimFault::Silent;
    long long count = 1;
    char letter = '\0';
    // Index of the COUNT word: 2 for "silent", 3 for "fault", where KIND comes before it.
    std::size_t next = 2;
    if (cmd == "fault") {
      if (w.size() < 3 || !FaultByName(w[2], fault)) return usage();
      next = 3;
    } else if (w.size() == 2) {
      // "silent" without a count makes the reader absent, which lasts until "on"; with a count it
      // queues Silent faults, which end by themselves.
      FSim.SetPresent(first, last, false);
      return Result::Ok;
    }
    if (w.size() > next && !ToInt(w[next], 1, 1000000, count)) return usage();
    if (w.size() > next + 1) {
      if (w[next + 1].size() != 1) return usage();
      letter = w[next + 1][0];
    }
    if (w.size() > next + 2) return usage();
    for (int i = first; i <= last; ++i) FSim.QueueFault(i, fault, static_cast<int>(count), letter);
    return Result::Ok;
  }
  if (cmd == "seed") {
    long long seed = 0;
    // The upper bound is the largest 32-bit value, so the cast below loses nothing.
    if (w.size() != 2 || !ToInt(w[1], 0, 4294967295LL, seed)) return usage();
    FSim.SetRandomSeed(static_cast<std::uint32_t>(seed));
    return Result::Ok;
  }
  if (cmd == "late") {
    long long ms = 0;
    if (w.size() != 2 || !ToInt(w[1], 0, 60000, ms)) return usage();
    FSim.SetLateMs(static_cast<int>(ms));
    return Result::Ok;
  }
  if (cmd == "status") {
    for (int i = 1; i <= 16; ++i) {
      // These calls lock the simulator one by one, so the figures of a reader can differ by a
      // frame that arrives in between.
      const auto st = FSim.Stats(i);
      const bool present = FSim.Present(i);
      // Leaves out absent readers the loop has not sent a valid frame to.
      if (!present && st.polls == 0 && st.commands == 0) continue;
      const auto counters = FSim.Counters(i);
      const auto inputs = FSim.Inputs(i);
      const std::string inputText =
          inputs && !inputs->empty() ? Digits(static_cast<unsigned char>((*inputs)[0]), 2) : "";
      if (FOptions.json) {
        Line("{\"kind\":\"status\",\"reader\":" + std::to_string(i) + ",\"present\":" +
             (present ? "true" : "false") + ",\"polls\":" + std::to_string(st.polls) +
             ",\"commands\":" + std::to_string(st.commands) + ",\"bad\":" + std::to_string(st.badFrames) +
             ",\"reports\":" + std::to_string(st.reports) + ",\"faults\":" + std::to_string(st.faults) +
             ",\"queued\":" +
             std::to_string(FSim.QueuedReports(i)) + ",\"counters\":" + JsonString(counters.value_or("")) +
             ",\"inputs\":" + JsonString(inputText) + "}");
        continue;
      }
      std::ostringstream s;
      s << "reader " << i << (present ? " on" : " off") << "  polls " << st.polls << "  commands "
        << st.commands << "  bad " << st.badFrames << "  reports " << st.reports << "  faults " << st.faults
        << "  queued "
        << FSim.QueuedReports(i) << "  counters " << (counters ? Printable(*counters) : "-")
        << "  inputs " << (inputText.empty() ? "-" : inputText);
      Info(s.str());
    }
    if (FOptions.json) {
      Line("{\"kind\":\"bytes\",\"in\":" + std::to_string(FSim.BytesIn()) + ",\"out\":" +
           std::to_string(FSim.BytesOut()) + ",\"t\":" +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(SimClock::now() - FStart).count()) +
           "}");
    } else {
      Info("bytes in " + std::to_string(FSim.BytesIn()) + "  out " + std::to_string(FSim.BytesOut()));
    }
    return Result::Ok;
  }
  if (cmd == "polls") {
    if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) return usage();
    FPolls = w[1] == "on";
    return Result::Ok;
  }
  if (cmd == "echo") {
    Info(Rest(line, 1));
    return Result::Ok;
  }
  if (cmd == "sleep") {
    long long ms = 0;
    if (w.size() != 2 || !ToInt(w[1], 0, 3600000, ms)) return usage();
    // Holds up the caller only; the simulator goes on answering on its own thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return Result::Ok;
  }
  if (cmd == "wait") {
    long long rd = 0, ms = 10000;
    if (w.size() < 3 || w.size() > 4 || !ToInt(w[1], 0, 16, rd) || w[2].size() != 1) return usage();
    if (w.size() == 4 && !ToInt(w[3], 0, 3600000, ms)) return usage();
    const char letter = w[2][0];
    // Must be called with FSeenMutex held; wait_for holds it when it calls the predicate. Reader 0
    // adds up the letter over all addresses.
    auto count = [&]() {
      std::uint64_t n = 0;
      for (const auto& [key, v] : FSeen) {
        if ((rd == 0 || key.first == rd) && key.second == letter) n += v;
      }
      return n;
    };
    std::unique_lock<std::mutex> lock(FSeenMutex);
    // Frames seen before the command do not count: with 7 already seen, the wait ends at the
    // eighth.
    const auto base = count();
    if (!FSeenChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count() > base; })) {
      // Printing may block on a slow stream, and with FSeenMutex still held OnFrame would be stuck
      // as well.
      lock.unlock();
      return fail("wait " + w[1] + " " + w[2] + ": nothing within " + std::to_string(ms) + " ms");
    }
    return Result::Ok;
  }
  if (cmd == "help") {
    // Goes out line by line, so in JSON mode each help line is an object of its own.
    std::istringstream in(Help());
    std::string l;
    while (std::getline(in, l)) Info(l);
    return Result::Ok;
  }
  if (cmd == "quit" || cmd == "exit") {
    long long code = 0;
    if (w.size() > 2 || (w.size() == 2 && !ToInt(w[1], 0, 255, code))) return usage();
    // Set before Quit is returned, so the code is in place when the caller stops.
    FExitCode = static_cast<int>(code);
    return Result::Quit;
  }
  return usage();
}

}  // namespace halvex::sim
