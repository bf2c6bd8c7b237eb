#pragma once
// File calls of the text log: append-only writes that leave no partial line
// behind, and the few path operations the log needs.
#include <string>
#include <string_view>

namespace halvex {

class LogFile {
 public:
  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens `path` for appending; a missing file is created with mode 0640
  // (`created` then tells so). A symbolic link at `path` is not followed.
  bool Open(const std::string& path, bool& created);
  // Writes all of `data` at the end of the file. On a failed or short write
  // the file is cut back to its length before the call and false returned.
  bool Append(std::string_view data);
  void Close();

 private:
  int FFd = -1;  // owned
};

// lstat succeeds: a file, folder or link of that name exists.
bool PathExists(const std::string& path);
// mkdir -p; true when the folder exists afterwards.
bool CreateFolders(const std::string& folder);
// unlink; false when the name could not be removed (also for a folder).
bool DeletePath(const std::string& path);
bool RenamePath(const std::string& from, const std::string& to);
// `name` made absolute against the current directory.
std::string AbsolutePath(const std::string& name);

}  // namespace halvex
