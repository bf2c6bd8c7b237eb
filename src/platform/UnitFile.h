#pragma once
// Writing and removing a systemd unit file, and quoting paths for it.
#include <optional>
#include <string>

namespace halvex {

// `path` as one double-quoted word of a command line (ExecStart=): '%'
// doubled (specifiers), '$' doubled (variables), '\' and '"' escaped with a
// backslash. nullopt when it holds a control character, which no unit line
// can carry safely.
std::optional<std::string> QuoteUnitCommandPath(const std::string& path);
// `path` as one double-quoted word of a path list (ReadWritePaths=): as
// above, but '$' stays as it is, since path lists expand no variables.
std::optional<std::string> QuoteUnitListPath(const std::string& path);

// The folder where units of the system manager live by default.
constexpr const char* SystemUnitFolder = "/etc/systemd/system";

// Writes `content` to folder/name (mode 0644) through a temporary file and
// rename, so that a reload never sees half a unit. False with the reason
// in `error`.
bool WriteUnitFile(const std::string& folder, const std::string& name, const std::string& content,
                   std::string& error);
// Removes folder/name; a missing file counts as removed.
bool RemoveUnitFile(const std::string& folder, const std::string& name, std::string& error);

// A file or folder that a user other than its owner may change: writable by
// its group or by others. False with the reason in `error` when it cannot
// be looked at.
bool WritableByOthers(const std::string& path, bool& writable, std::string& error);

}  // namespace halvex
