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
// changes; it is never written.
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

  const std::string& Path() const { return FPath; }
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
};

}  // namespace halvex
