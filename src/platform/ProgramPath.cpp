/*
 * Finds the running binary through /proc/self/exe, unless an override is set, and derives its
 * folder from that path. The override is shared between threads under one mutex.
 */
#include "platform/ProgramPath.h"

#include <unistd.h>

#include <mutex>

namespace halvex {

namespace {

std::mutex gMutex;
std::string gOverride;  // guarded by gMutex

std::string ReadOwnExe() {
  std::string buf(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink does not report truncation, so a result that fills the buffer counts as cut short and
  // gives an empty path.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<std::size_t>(n));
  // The binary was replaced while running (an upgrade): its folder still counts.
  const std::string deleted = " (deleted)";
  if (buf.size() > deleted.size() && buf.compare(buf.size() - deleted.size(), deleted.size(), deleted) == 0)
    buf.resize(buf.size() - deleted.size());
  return buf;
}

}  // namespace

std::string ProgramPath() {
  {
    std::lock_guard<std::mutex> g(gMutex);
    if (!gOverride.empty()) return gOverride;
  }
  return ReadOwnExe();
}

std::string ProgramFolder() {
  const std::string path = ProgramPath();
  const std::size_t slash = path.rfind('/');
  // "/opt/x/prog" gives "/opt/x/"; an empty path ends up as the current folder.
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

void OverrideProgramPath(const std::string& path) {
  std::lock_guard<std::mutex> g(gMutex);
  gOverride = path;
}

}  // namespace halvex
