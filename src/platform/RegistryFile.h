#pragma once
// The registry of this platform: a text file in the registry export format
// ("REGEDIT4" / "Windows Registry Editor Version 5.00"), read-only.
//   [HKEY_LOCAL_MACHINE\Software\Zantor\Orlo]
//   "Host"="127.0.0.1"
//   "DebugLog"=dword:00000001
// String values ("..." with \\ and \" escapes) and dword values; any other
// type reads as missing. Key paths and value names compare without regard to
// letter case; leading and trailing '\' of a key path do not matter; the
// "HKEY_LOCAL_MACHINE\" root may be given or left out ("HKLM" is a key
// name like any other). A "[-KEY]" section removes that key and its subkeys
// named before it. The file is read afresh when its modification time
// changes; it is never written. Only a regular file of at most MaxBytes is
// read (opened without blocking, so a FIFO or a device at the path is
// looked at, never waited on or read); any other reads as missing.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvex {

class RegistryFile {
 public:
  explicit RegistryFile(std::string path);
  // HalvexServer.reg beside the program.
  static std::string DefaultPath();
  // A string as a file that this class reads holds it: in quotes, with
  // \\ and \" escaped (for the tools that lay out a registry file).
  static std::string Quoted(std::string_view value);

  // A settings file is a few KiB; more is a mistake at the path.
  static constexpr std::int64_t MaxBytes = 16 << 20;

  const std::string& Path() const { return FPath; }
  // Why the file was not read at the last look: not a regular file, over
  // MaxBytes, or not to be opened. "" when it was read or is not there.
  std::string Problem();
  // Why the file read last may not be trusted with what a privileged
  // process acts on (the library that the database driver loads): writable
  // by others, or by its group while owned by another account than the one
  // running this process. "" when neither, or when no file was read.
  std::string TrustProblem();
  bool KeyExists(const std::string& key);
  std::optional<std::string> ReadString(const std::string& key, const std::string& name);
  std::optional<std::uint32_t> ReadDword(const std::string& key, const std::string& name);
  // Every string value of a key, in file order: (name, data).
  std::vector<std::pair<std::string, std::string>> StringValues(const std::string& key);

 private:
  struct Data;
  void Refresh();  // FMutex held
  std::string FPath;
  std::mutex FMutex;
  std::shared_ptr<const Data> FData;  // owned; replaced on reload
  std::int64_t FMTimeNs = -1;
  std::int64_t FSize = -1;   // with the inode: a file replaced within one mtime tick
  std::uint64_t FInode = 0;
  std::string FProblem;      // of the last look
  std::uint32_t FMode = 0;   // of the file read last; 0 when none
  std::uint32_t FOwner = 0;
};

}  // namespace halvex
