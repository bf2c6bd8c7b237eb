/*
 * Wraps one append-only file descriptor and a few path calls for a log. Open must succeed before
 * Append can write; Append either writes its whole block or tries to cut the file back, so a
 * caller can send the same block again. The path functions are independent of the class and report
 * failure by their return value.
 */
#include "platform/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace halvex {

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const std::string& path, bool& created) {
  Close();
  created = false;
  const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  for (;;) {
    // O_EXCL makes creation and detection one step: success means this call made the file, EEXIST
    // leads to the plain open below.
    FFd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0640);
    if (FFd >= 0) {
      created = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return false;
    FFd = ::open(path.c_str(), flags);
    if (FFd >= 0) return true;
    if (errno == EINTR) continue;
    // Removed between the two opens: try the creation once more.
    if (errno != ENOENT) return false;
  }
}

bool LogFile::Append(std::string_view data) {
  if (FFd < 0) return false;
  // The length before the block is the point to cut back to if a write fails midway: 100 bytes
  // plus a partial 30 go back to 100.
  const off_t start = ::lseek(FFd, 0, SEEK_END);
  if (start < 0) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(FFd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // No half line may stay behind: the whole block goes again later.
      while (::ftruncate(FFd, start) != 0 && errno == EINTR) {
      }
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void LogFile::Close() {
  if (FFd >= 0) {
    ::close(FFd);
    // Marks the object closed, so that a second Close does nothing and Append returns false.
    FFd = -1;
  }
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool CreateFolders(const std::string& folder) {
  if (folder.empty()) return false;
  std::string part;
  part.reserve(folder.size());
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    // Creates each prefix in turn: "/var/log" makes "/var", then "/var/log". The loop runs one
    // step past the end to handle the last part.
    if (i == folder.size() || (folder[i] == '/' && i > 0)) {
      if (!part.empty() && part != "/") {
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
      }
    }
    if (i < folder.size()) part.push_back(folder[i]);
  }
  // EEXIST also comes for a plain file of that name, so the final check asks for a folder.
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeletePath(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenamePath(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

std::string AbsolutePath(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  std::vector<char> buf(PATH_MAX);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return name;
  std::string dir(buf.data());
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir + name;
}

}  // namespace halvex
