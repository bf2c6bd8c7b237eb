/*
 * Asks stat for the device and inode behind a path, so a symbolic link yields its target's
 * identity.
 */
#include "platform/FileIdentity.h"

#include <sys/stat.h>

namespace halvex {

std::optional<FileIdentity> FileIdentityOf(const std::string& path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace halvex
