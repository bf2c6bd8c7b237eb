// The ini file, any text, then one write: the written value reads back, and
// every other key reads as it did before the write.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "FuzzCheck.h"
#include "TempFile.h"
#include "platform/IniFile.h"

using namespace halvex;

namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
// blank.
bool Blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// A name or value the file format can hold on one line as given.
bool Writable(const std::string& s, const char* forbidden, bool mayBeEmpty) {
  if (s.empty()) return mayBeEmpty;
  if (Blank(s.front()) || Blank(s.back())) return false;
  // NUL needs its own test, because the string built from forbidden ends before its terminator and
  // can never contain one.
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0' || std::string(forbidden).find(c) != std::string::npos) return false;
  return true;
}

// Folds only ASCII A to Z, whatever the locale; other bytes must match exactly.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// For all-blank text b reaches e, so the second loop stops at once and the result is empty.
std::string Trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && Blank(s[b])) ++b;
  while (e > b && Blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeRandomLengthString(24);
  const std::string ident = in.ConsumeRandomLengthString(24);
  const std::string value = in.ConsumeRandomLengthString(64);
  const std::string text = in.ConsumeRemainingBytesAsString();
  const std::string& path = fuzz::ScratchPath(".ini");
  fuzz::WriteScratch(path, text);

  // Every section/key pair the text names, as queries.
  std::vector<std::tuple<std::string, std::string>> queries;
  std::string current;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line) && queries.size() < 64;) {
    const std::string t = Trimmed(line);
    if (t.size() >= 2 && t.front() == '[' && t.find(']') != std::string::npos) {
      // "[ab]x" has its bracket at 3, so substr(1, 2) gives "ab" and the tail is ignored.
      current = Trimmed(t.substr(1, t.find(']') - 1));
    } else if (t.find('=') != std::string::npos) {
      // Splits at the first '=', so "a=b=c" asks for "a"; keys ahead of any section line go under
      // the empty section name.
      queries.emplace_back(current, Trimmed(t.substr(0, t.find('='))));
    }
  }

  IniFile ini(path);
  std::vector<std::optional<std::string>> before;
  // A key that reads as nothing is kept as nullopt, so the write must not make it appear either.
  for (const auto& [s, k] : queries) before.push_back(ini.ReadString(s, k));

  // Tested only after the reads, so arbitrary text still exercises the reader when the names
  // cannot be written.
  if (!Writable(section, "[]", false) || !Writable(ident, "=[;#", false) || !Writable(value, "", true))
    return 0;
  ini.WriteString(section, ident, value);
  FUZZ_CHECK(ini.ReadString(section, ident) == value);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto& [s, k] = queries[i];
    // The text may name the written key in another case or more than once; those queries may
    // change.
    if (SameName(s, section) && SameName(k, ident)) continue;
    FUZZ_CHECK(ini.ReadString(s, k) == before[i]);
  }
  return 0;
}
