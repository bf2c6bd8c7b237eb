/*
 * Quotes paths for unit files, puts those files in place and takes them away. Both quoting
 * functions share one routine and differ only in the dollar sign. A unit is written to a hidden
 * temporary file, flushed and then renamed over its target, so a failure before the rename leaves
 * the old unit as it was.
 */
#include "platform/UnitFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SysError.h"

namespace halvex {

namespace {

// With escapeDollar the path /a b/50%$x becomes "/a b/50%%$$x", quotes included; without it the
// dollar stays single.
std::optional<std::string> Quote(const std::string& path, bool escapeDollar) {
  std::string out = "\"";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    if (ch == '%') {
      out += "%%";
    } else if (ch == '$' && escapeDollar) {
      out += "$$";
    } else if (ch == '\\' || ch == '"') {
      out += '\\';
      out += ch;
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal before the first byte was written is no failure; the same rest is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> QuoteUnitCommandPath(const std::string& path) { return Quote(path, true); }

std::optional<std::string> QuoteUnitListPath(const std::string& path) { return Quote(path, false); }

bool WriteUnitFile(const std::string& folder, const std::string& name, const std::string& content,
                   std::string& error) {
  const std::string target = folder + "/" + name;
  const std::string temp = folder + "/." + name + ".tmp";
  // The temporary file sits in the target's folder because rename cannot cross file systems. A
  // leftover from an earlier run is emptied and reused, but a symbolic link in its place makes the
  // open fail.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = ErrnoText("create " + temp, errno);
    return false;
  }
  // The umask may have narrowed the mode given to open, hence the fchmod.
  bool ok = WriteAll(fd, content) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  // Saved at once, since close may overwrite errno.
  int err = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    error = ErrnoText("write " + temp, err);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    error = ErrnoText("rename " + temp + " to " + target, errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool RemoveUnitFile(const std::string& folder, const std::string& name, std::string& error) {
  const std::string target = folder + "/" + name;
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
    error = ErrnoText("remove " + target, errno);
    return false;
  }
  return true;
}

bool WritableByOthers(const std::string& path, bool& writable, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = ErrnoText("stat " + path, errno);
    return false;
  }
  writable = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return true;
}

}  // namespace halvex
