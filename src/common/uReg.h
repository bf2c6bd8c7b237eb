#pragma once
// Single values under one key of the machine's registry (the registry file
// beside the program), with defaults for missing values, and the
// descrambling of stored passwords.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/RegistryFile.h"

namespace halvex {

// Key of the settings that the installation supplies (scramble alphabet,
// default database password).
inline constexpr const char* InstallationKey = "\\Software\\Zantor\\Orlo\\Installation\\";
inline constexpr const char* ComputerNameKey = "\\System\\CurrentControlSet\\Control\\ComputerName\\ComputerName\\";

class TRegistryEx {
 public:
  // Reads the registry file beside the program.
  explicit TRegistryEx(std::string keyPath);
  TRegistryEx(std::string keyPath, RegistryFile& registry);
  TRegistryEx(const TRegistryEx&) = delete;
  TRegistryEx& operator=(const TRegistryEx&) = delete;

  void SetKeyPath(const std::string& keyPath) { FKeyPath = keyPath; }
  const std::string& KeyPath() const { return FKeyPath; }
  // The value asked for by the last read was not obtained (absent, of
  // another type, or its key is missing).
  bool Missing() const { return FMissing; }

  void GetValueStr(const std::string& name, std::string& s);
  void GetValueStrDef(const std::string& name, const std::string& def, std::string& s);
  bool GetValueBool(const std::string& name);
  bool GetValueBoolDef(const std::string& name, bool def);
  std::int32_t GetValueInt(const std::string& name);
  std::int32_t GetValueIntDef(const std::string& name, std::int32_t def);
  // Descramble of the string value; Missing as the string read left it.
  void GetValueScrambled(const std::string& name, std::string& s);

  RegistryFile& Registry() { return *FRegistry; }

 private:
  std::optional<std::uint32_t> ReadDword(const std::string& name);
  std::string FKeyPath;
  bool FMissing = false;
  std::unique_ptr<RegistryFile> FOwnRegistry;  // owned; null when one was given
  RegistryFile* FRegistry;                     // not owned (may point at FOwnRegistry)
};

// The 90 characters with codes 33 to 122: the alphabet when the installation
// names none.
std::string DefaultScrambleAlphabet();
// The installation's alphabet when it is 90 distinct characters, else the
// default one; `configuredButInvalid` tells that a configured one was refused.
std::string ScrambleAlphabet(RegistryFile& registry, bool* configuredButInvalid = nullptr);

// The password for the stored text `s`: each character moves back by its
// 1-based position, cyclically; a character outside the alphabet counts as
// position 0.
std::string Descramble(std::string_view s, std::string_view alphabet);
// Descramble with the alphabet of the registry file beside the program.
std::string Descramble(std::string_view s);
// The stored form of a password; nothing when it holds a character outside
// the alphabet.
std::optional<std::string> Scramble(std::string_view password, std::string_view alphabet);

// The computer's name: the "ComputerName" value of the computer-name key,
// else (missing or empty) the host name up to its first '.'. Letter case
// as found.
std::string ComputerName(RegistryFile& registry);
std::string ComputerName();

}  // namespace halvex
