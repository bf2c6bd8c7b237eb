/*
 * Names a file in the temporary directory by process id, then replaces its whole content on each
 * write.
 */
#pragma once
// One scratch file per fuzz process, rewritten for every input.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace halvex::fuzz {

inline const std::string& ScratchPath(const char* suffix) {
  // Built on the first call; a different suffix passed later is ignored.
  static const std::string path = (std::filesystem::temp_directory_path() /
                                   ("halvex-fuzz-" + std::to_string(getpid()) + suffix)).string();
  return path;
}

inline void WriteScratch(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  // Empty input leaves a zero-length file, as "wb" has already truncated it.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

}  // namespace halvex::fuzz
