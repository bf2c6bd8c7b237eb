#pragma once
// The program's own file and folder ("beside the program").
#include <string>

namespace halvex {

// Full path of the running program (/proc/self/exe), or the override.
std::string ProgramPath();
// Folder of ProgramPath(), with a trailing '/'.
std::string ProgramFolder();
// Tests point "beside the program" at a temporary folder. Empty restores.
void OverrideProgramPath(const std::string& path);

}  // namespace halvex
