/*
 * Reads and writes single values of an ini file, keeping nothing between calls but the path. Load
 * splits the file into lines and their separate line ends, Find walks the lines with SectionOf and
 * KeyOf to locate a section and key, and ReadString hands out the value found. WriteString starts
 * the same way, then replaces or adds a line, joins everything again and renames a finished
 * temporary file over the target.
 */
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/Ascii.h"

namespace halvex {

namespace {

// The section name of a "[name]" line.
std::optional<std::string> SectionOf(const std::string& line) {
  // Text after the first ']' is ignored: "[Settings] x" still names the section "Settings".
  const std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  const std::size_t close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trim(std::string_view(t).substr(1, close - 1));
}

// Only a mark at the start of the line makes a comment; in "a=1 ;x" the value is "1 ;x".
bool IsComment(const std::string& line) {
  const std::string t = Trim(line);
  return !t.empty() && (t[0] == ';' || t[0] == '#');
}

// Key name and value of a "name=value" line.
bool KeyOf(const std::string& line, std::string& name, std::string& value) {
  if (IsComment(line)) return false;
  // The first '=' separates, so "a=b=c" gives the name "a" and the value "b=c".
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  name = Trim(std::string_view(line).substr(0, eq));
  value = Trim(std::string_view(line).substr(eq + 1));
  // The size check leaves a lone quote character alone, which would otherwise match itself as both
  // ends.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return !name.empty();
}

// Where a key lives: the first section of that name and the key's first line in it.
struct Place {
  std::ptrdiff_t section = -1;  // line of "[name]"
  std::ptrdiff_t end = -1;      // one past the section's last line
  std::ptrdiff_t key = -1;
  std::string value;
};

// Positions stay -1 for what is not found. A later section of the same name is never searched, and
// the first of several equal keys wins.
Place Find(const std::vector<std::string>& lines, const std::string& section, const std::string& ident) {
  Place p;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const auto s = SectionOf(lines[i])) {
      // The next header of whatever name ends the section, even when the key has not been found.
      if (p.section >= 0) {
        p.end = static_cast<std::ptrdiff_t>(i);
        return p;
      }
      if (SameText(*s, section)) p.section = static_cast<std::ptrdiff_t>(i);
      continue;
    }
    std::string name, value;
    if (p.section >= 0 && p.key < 0 && KeyOf(lines[i], name, value) && SameText(name, ident)) {
      p.key = static_cast<std::ptrdiff_t>(i);
      p.value = std::move(value);
    }
  }
  if (p.section >= 0) p.end = static_cast<std::ptrdiff_t>(lines.size());
  return p;
}

// A value that would not read back as itself goes between quotes; line
// breaks cannot be stored.
std::string StoredForm(const std::string& value) {
  // Must mirror KeyOf, which strips one pair of quotes: the value "x" with its own quotes is
  // stored as ""x"" and reads back as "x", quotes included.
  std::string v;
  for (char c : value) v.push_back(c == '\r' || c == '\n' ? ' ' : c);
  const bool quoted = v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
  if (quoted || Trim(v) != v) return "\"" + v + "\"";
  return v;
}

// A write may take only part of the data, so it goes on from `done` until all bytes are out.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

IniFile::IniFile(std::string path) : FPath(std::move(path)) {}

bool IniFile::Load(Content& content) {
  content = Content();
  const int fd = ::open(FPath.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file counts as loaded, empty and with `exists` false, which lets WriteString create
  // it.
  if (fd < 0) return errno == ENOENT;
  std::string data;
  char buf[8192];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return false;
  content.exists = true;
  const std::size_t firstLf = data.find('\n');
  // Only the first line end decides: "a\r\nb\n" gives CR LF for new lines, and so does a file
  // without any LF.
  content.crlf = firstLf == std::string::npos || (firstLf > 0 && data[firstLf - 1] == '\r');
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t lf = data.find('\n', start);
    if (lf == std::string::npos) lf = data.size();
    std::string line = data.substr(start, lf - start);
    // Only a last line without LF gets an empty end. `lines` and `ends` grow together and share
    // their indexes.
    std::string end = lf < data.size() ? "\n" : "";
    if (!end.empty() && !line.empty() && line.back() == '\r') {
      line.pop_back();
      end = "\r\n";
    }
    content.lines.push_back(std::move(line));
    content.ends.push_back(std::move(end));
    start = lf + 1;
  }
  return true;
}

bool IniFile::ValueExists(const std::string& section, const std::string& ident) {
  return ReadString(section, ident).has_value();
}

std::optional<std::string> IniFile::ReadString(const std::string& section, const std::string& ident) {
  Content content;
  // A file that cannot be read looks the same to the caller as a missing key.
  if (!Load(content)) return std::nullopt;
  Place p = Find(content.lines, section, ident);
  if (p.key < 0) return std::nullopt;
  return std::move(p.value);
}

void IniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
  const std::string failure = "Unable to write to " + FPath;
  Content content;
  // Going on after a failed read would replace the existing file by one holding just the new key.
  if (!Load(content)) throw EIniFileException(failure);
  const std::string line = Trim(ident) + "=" + StoredForm(value);
  const Place p = Find(content.lines, section, ident);
  auto& lines = content.lines;
  auto& ends = content.ends;
  const std::string eol = content.crlf ? "\r\n" : "\n";
  if (p.key >= 0) {
    lines[static_cast<std::size_t>(p.key)] = line;  // its own line end stays
  } else if (p.section >= 0) {
    // After the section's last non-blank line, so that blank separators stay.
    std::ptrdiff_t at = p.end;
    while (at > p.section + 1 && Trim(lines[static_cast<std::size_t>(at - 1)]).empty()) --at;
    // With "[A]", "k=1" and a blank line at 0 to 2, `end` is 3 and `at` steps back to 2, so the
    // new key lands before the blank line. Both vectors take the insertion at the same index.
    lines.insert(lines.begin() + at, line);
    ends.insert(ends.begin() + at, eol);
  } else {
    // A blank line sets the new section off from text before it.
    if (!lines.empty() && !Trim(lines.back()).empty()) {
      lines.emplace_back();
      ends.push_back(eol);
    }
    lines.push_back("[" + section + "]");
    ends.push_back(eol);
    lines.push_back(line);
    ends.push_back(eol);
  }
  std::string data;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A last line without an end gets one only when a line now follows it.
    data += lines[i];
    data += ends[i].empty() && i + 1 < lines.size() ? eol : ends[i];
  }

  // A link is written through to its target, so that it stays a link.
  std::string target = FPath;
  struct stat st {};
  bool haveStat = false;
  if (content.exists) {
    char resolved[PATH_MAX];
    if (::realpath(FPath.c_str(), resolved) != nullptr) target = resolved;
    haveStat = ::stat(target.c_str(), &st) == 0;
  }
  // The temporary file lies in the target's own folder because rename cannot cross file systems.
  std::string temp = target + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw EIniFileException(failure);
  bool ok = WriteAll(fd, data);
  if (ok && haveStat) {
    // mkstemp creates the file with mode 0600, so the old mode has to be put back. Giving a file
    // to another owner takes privileges, hence the root check.
    ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    if (ok && ::geteuid() == 0) ok = ::fchown(fd, st.st_uid, st.st_gid) == 0;
  } else if (ok) {
    ok = ::fchmod(fd, 0644) == 0;
  }
  // The data is flushed before the rename, so that the name does not come to stand for contents
  // not yet on disk.
  ok = ok && ::fsync(fd) == 0;
  // close stands on the left of && so that it runs even after an earlier failure.
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    throw EIniFileException(failure);
  }
}

}  // namespace halvex
