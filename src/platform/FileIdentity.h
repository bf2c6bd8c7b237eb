#pragma once
// Which file a path names right now: its device and inode. A file replaced
// by a rename over its path, or removed, no longer has the identity taken
// when it was opened.
#include <cstdint>
#include <optional>
#include <string>

namespace halvex {

struct FileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Empty when nothing is at the path (or it cannot be looked at).
std::optional<FileIdentity> FileIdentityOf(const std::string& path);

}  // namespace halvex
