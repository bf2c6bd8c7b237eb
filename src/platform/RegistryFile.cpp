#include "platform/RegistryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <unordered_map>

#include "platform/Ascii.h"
#include "platform/ProgramPath.h"
#include "platform/SysError.h"

namespace halvex {

namespace {

// Key paths compare in lower case, without the root and without leading or
// trailing backslashes.
std::string NormalKey(std::string_view key) {
  std::string k = LowerCase(key);
  auto trim = [&k] {
    while (!k.empty() && k.front() == '\\') k.erase(0, 1);
    while (!k.empty() && k.back() == '\\') k.pop_back();
  };
  trim();
  // Only the root's full name: "HKLM" may be the name of a key of its own.
  constexpr std::string_view root = "hkey_local_machine";
  if (k == root) return "";
  if (k.size() > root.size() && k.compare(0, root.size(), root) == 0 && k[root.size()] == '\\') {
    k.erase(0, root.size() + 1);
    trim();
  }
  return k;
}

// Exports of newer tools are UTF-16 LE with a byte-order mark; this program's
// texts are single bytes, so anything beyond one byte becomes '?'.
std::string ToSingleBytes(const std::string& raw) {
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF &&
      static_cast<unsigned char>(raw[1]) == 0xFE) {
    std::string out;
    out.reserve(raw.size() / 2);
    for (std::size_t i = 2; i + 1 < raw.size(); i += 2) {
      const unsigned unit = static_cast<unsigned char>(raw[i]) |
                            (static_cast<unsigned>(static_cast<unsigned char>(raw[i + 1])) << 8);
      out.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
    }
    return out;
  }
  if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) return raw.substr(3);
  return raw;
}

// A quoted text starting at `pos` (on the opening quote); \\ and \" are the
// escapes. False when the closing quote is missing.
bool ParseQuoted(const std::string& line, std::size_t& pos, std::string& out) {
  out.clear();
  if (pos >= line.size() || line[pos] != '"') return false;
  for (++pos; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\' && pos + 1 < line.size() && (line[pos + 1] == '\\' || line[pos + 1] == '"')) {
      out.push_back(line[++pos]);
    } else {
      out.push_back(c);
    }
  }
  return false;
}

class FileHandle {
 public:
  explicit FileHandle(int fd) : FFd(fd) {}
  ~FileHandle() {
    if (FFd >= 0) ::close(FFd);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int Fd() const { return FFd; }

 private:
  int FFd;  // owned
};

const char* const NotRegular = "it is not a regular file";
const char* const TooLarge = "it is larger than 16 MiB";

// The whole file at `path`, which a look found as `looked`; `opened` gets
// the file as opened. The reason when it is not read. The open does not
// block, so that a FIFO put there since the look is not waited on.
std::string LoadFile(const std::string& path, const struct stat& looked, std::string& raw, struct stat& opened) {
  if (!S_ISREG(looked.st_mode)) return NotRegular;
  if (looked.st_size > RegistryFile::MaxBytes) return TooLarge;
  const FileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.Fd() < 0) return ErrnoText("it cannot be opened", errno);
  if (::fstat(file.Fd(), &opened) != 0) return ErrnoText("it cannot be looked at", errno);
  if (!S_ISREG(opened.st_mode)) return NotRegular;
  if (opened.st_size > RegistryFile::MaxBytes) return TooLarge;
  raw.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.Fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoText("it cannot be read", errno);
    if (n == 0) return "";
    raw.append(buffer, static_cast<std::size_t>(n));
    // It may have grown since it was looked at.
    if (static_cast<std::int64_t>(raw.size()) > RegistryFile::MaxBytes) return TooLarge;
  }
}

bool ParseDword(std::string_view text, std::uint32_t& value) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  value = v;
  return true;
}

}  // namespace

struct RegistryFile::Data {
  enum class Kind { String, Dword, Other };
  struct Value {
    std::string name;
    Kind kind = Kind::Other;
    std::string text;
    std::uint32_t dword = 0;
    bool removed = false;  // while parsing only
  };
  // One key's values in file order, found by lower-cased name.
  struct Key {
    std::vector<Value> values;
    std::unordered_map<std::string, std::size_t> index;

    void Set(const std::string& lowerName, Value value) {
      const auto [it, added] = index.try_emplace(lowerName, values.size());
      if (added) {
        values.push_back(std::move(value));
      } else {
        values[it->second] = std::move(value);  // the last line, in the place of the first
      }
    }
    void Remove(const std::string& lowerName) {
      const auto it = index.find(lowerName);
      if (it == index.end()) return;
      values[it->second].removed = true;
      index.erase(it);
    }
    // Drops the removed values once parsing is done.
    void Compact() {
      std::vector<Value> kept;
      kept.reserve(index.size());
      for (Value& v : values) {
        if (!v.removed) kept.push_back(std::move(v));
      }
      values = std::move(kept);
      index.clear();
      for (std::size_t i = 0; i < values.size(); ++i) index.emplace(LowerCase(values[i].name), i);
    }
  };
  std::map<std::string, Key> keys;  // by normal key path

  // The key and every key below it.
  void RemoveTree(const std::string& key) {
    if (key.empty()) return;  // the root is never removed
    keys.erase(key);
    // Keys below sort between "key\" and "key]" (']' follows '\').
    keys.erase(keys.lower_bound(key + '\\'), keys.lower_bound(key + ']'));
  }

  const Value* Find(const std::string& key, const std::string& name) const {
    const auto it = keys.find(NormalKey(key));
    if (it == keys.end()) return nullptr;
    const auto v = it->second.index.find(LowerCase(name));
    return v == it->second.index.end() ? nullptr : &it->second.values[v->second];
  }
};

RegistryFile::RegistryFile(std::string path) : FPath(std::move(path)) {}

std::string RegistryFile::DefaultPath() { return ProgramFolder() + "HalvexServer.reg"; }

std::string RegistryFile::Quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

void RegistryFile::Refresh() {
  struct stat st;
  if (::stat(FPath.c_str(), &st) != 0) {
    FData = std::make_shared<const Data>();
    FMTimeNs = -1;
    FSize = -1;
    FProblem.clear();
    FMode = 0;
    FOwner = 0;
    return;
  }
  auto mtimeOf = [](const struct stat& s) {
    return static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1'000'000'000 + s.st_mtim.tv_nsec;
  };
  if (FData && mtimeOf(st) == FMTimeNs && st.st_size == FSize && st.st_ino == FInode) return;

  // A file that is refused is looked at again only once it changed.
  FData = std::make_shared<const Data>();
  FMTimeNs = mtimeOf(st);
  FSize = static_cast<std::int64_t>(st.st_size);
  FInode = static_cast<std::uint64_t>(st.st_ino);
  FMode = 0;
  FOwner = 0;
  std::string raw;
  struct stat opened {};
  FProblem = LoadFile(FPath, st, raw, opened);
  if (!FProblem.empty()) return;

  auto data = std::make_shared<Data>();
  std::istringstream lines(ToSingleBytes(raw));
  raw = std::string();
  std::string line;
  Data::Key* current = nullptr;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == ';') continue;
    if (line[start] == '[') {
      const std::size_t end = line.rfind(']');
      current = nullptr;
      if (end == std::string::npos || end <= start) continue;
      const std::string key = line.substr(start + 1, end - start - 1);
      if (!key.empty() && key[0] == '-') {
        // A removal: the key and its subkeys named so far are gone; the
        // lines under it define nothing.
        data->RemoveTree(NormalKey(key.substr(1)));
        continue;
      }
      current = &data->keys[NormalKey(key)];
      continue;
    }
    // Continuation lines of binary values end with '\'; they hold nothing we read.
    bool continued = !line.empty() && line.back() == '\\';
    auto skipContinuation = [&] {
      while (continued && std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        continued = !line.empty() && line.back() == '\\';
      }
    };
    if (current == nullptr) {
      skipContinuation();
      continue;
    }
    Data::Value value;
    std::size_t pos = start;
    if (line[pos] == '@') {
      ++pos;
    } else if (!ParseQuoted(line, pos, value.name)) {
      skipContinuation();
      continue;
    }
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string::npos || line[pos] != '=') {
      skipContinuation();
      continue;
    }
    pos = line.find_first_not_of(" \t", pos + 1);
    if (pos == std::string::npos) continue;
    const std::string lowerName = LowerCase(value.name);
    bool removed = false;
    if (line[pos] == '"') {
      std::string text;
      if (!ParseQuoted(line, pos, text)) continue;
      const std::size_t nul = text.find('\0');
      value.kind = Data::Kind::String;
      value.text = nul == std::string::npos ? text : text.substr(0, nul);
      continued = false;
    } else if (LowerCase(line.substr(pos, 6)) == "dword:") {
      if (ParseDword(std::string_view(line).substr(pos + 6), value.dword)) value.kind = Data::Kind::Dword;
    } else if (line[pos] == '-') {
      removed = true;
    }
    skipContinuation();
    // A value given twice counts as its last line, in the place of its first.
    if (removed) {
      current->Remove(lowerName);
    } else {
      current->Set(lowerName, std::move(value));
    }
  }
  for (auto& [name, key] : data->keys) key.Compact();
  FData = std::move(data);
  FMTimeNs = mtimeOf(opened);
  FSize = static_cast<std::int64_t>(opened.st_size);
  FInode = static_cast<std::uint64_t>(opened.st_ino);
  FMode = static_cast<std::uint32_t>(opened.st_mode);
  FOwner = static_cast<std::uint32_t>(opened.st_uid);
}

std::string RegistryFile::Problem() {
  std::lock_guard<std::mutex> hold(FMutex);
  Refresh();
  return FProblem;
}

std::string RegistryFile::TrustProblem() {
  std::lock_guard<std::mutex> hold(FMutex);
  Refresh();
  if (FMode == 0) return "";
  if ((FMode & S_IWOTH) != 0) return "it is writable by others";
  if ((FMode & S_IWGRP) != 0 && FOwner != static_cast<std::uint32_t>(::geteuid()))
    return "it is writable by its group and owned by another account than the one running the service";
  return "";
}

bool RegistryFile::KeyExists(const std::string& key) {
  std::lock_guard<std::mutex> hold(FMutex);
  Refresh();
  const std::string k = NormalKey(key);
  if (k.empty()) return true;
  if (FData->keys.count(k) != 0) return true;
  // A key exists also as the parent of a key that the file names.
  const std::string below = k + '\\';
  const auto it = FData->keys.lower_bound(below);
  return it != FData->keys.end() && it->first.compare(0, below.size(), below) == 0;
}

std::optional<std::string> RegistryFile::ReadString(const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> hold(FMutex);
  Refresh();
  const Data::Value* v = FData->Find(key, name);
  if (v == nullptr || v->kind != Data::Kind::String) return std::nullopt;
  return v->text;
}

std::optional<std::uint32_t> RegistryFile::ReadDword(const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> hold(FMutex);
  Refresh();
  const Data::Value* v = FData->Find(key, name);
  if (v == nullptr || v->kind != Data::Kind::Dword) return std::nullopt;
  return v->dword;
}

std::vector<std::pair<std::string, std::string>> RegistryFile::StringValues(const std::string& key) {
  std::lock_guard<std::mutex> hold(FMutex);
  Refresh();
  std::vector<std::pair<std::string, std::string>> out;
  const auto it = FData->keys.find(NormalKey(key));
  if (it == FData->keys.end()) return out;
  for (const Data::Value& v : it->second.values) {
    if (v.kind == Data::Kind::String) out.emplace_back(v.name, v.text);
  }
  return out;
}

}  // namespace halvex
