#pragma once
// The profile format of the platform's ini files:
//   [Settings]
//   RespDelay=0
// Section and key names compare without regard to letter case; values are
// trimmed, and one pair of matching quotes around a value is removed. The
// file is read afresh by every call. A write replaces the key's line or
// appends it at the end of its section (the section at the end of the
// file), through a temporary file and rename, keeping the file's mode,
// owner and every other line's bytes with its own line end; new lines end
// like the file's first line (CR LF for a new file).
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvex {

class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniFile {
 public:
  explicit IniFile(std::string path);

  const std::string& FileName() const { return FPath; }
  // The section holds a line for the key, whatever its value (also empty).
  bool ValueExists(const std::string& section, const std::string& ident);
  // Nothing when the file, the section or the key is missing.
  std::optional<std::string> ReadString(const std::string& section, const std::string& ident);
  // Raises EIniFileException("Unable to write to " + path) when the file
  // cannot be written; the file is then unchanged.
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);

 private:
  struct Content {
    std::vector<std::string> lines;  // without their line ends
    std::vector<std::string> ends;   // each line's own end: CR LF, LF, or none (the last)
    bool crlf = true;                // the end new lines get
    bool exists = false;
  };
  bool Load(Content& content);  // false: exists but cannot be read
  std::string FPath;
};

}  // namespace halvex
