/*
 * Reads typed values from the registry file and converts stored passwords to and from their
 * scrambled form. String and number reads each record in FMissing whether a value was obtained,
 * and the variants with a default consult that flag right after the plain read. Scrambling shifts
 * characters along an alphabet that the installation may supply, so both directions must be given
 * the same alphabet to undo each other.
 */
#include "common/uReg.h"

#include <utility>

#include "platform/HostName.h"

namespace halvex {

namespace {

constexpr std::size_t AlphabetSize = 90;

bool IsValidAlphabet(std::string_view a) {
  if (a.size() != AlphabetSize) return false;
  bool seen[256] = {};
  // The unsigned type keeps bytes above 127 from becoming negative indexes into `seen`. A repeated
  // character would make find return its first place for both, so descrambling could not be exact.
  for (unsigned char c : a) {
    if (seen[c]) return false;
    seen[c] = true;
  }
  return true;
}

}  // namespace

TRegistryEx::TRegistryEx(std::string keyPath)
    : FKeyPath(std::move(keyPath)),
      FOwnRegistry(std::make_unique<RegistryFile>(RegistryFile::DefaultPath())),
      FRegistry(FOwnRegistry.get()) {}

TRegistryEx::TRegistryEx(std::string keyPath, RegistryFile& registry)
    : FKeyPath(std::move(keyPath)), FRegistry(&registry) {}

// The registry file is never written: a missing key is simply missing, and
// every read of it reports a missing value.
void TRegistryEx::GetValueStr(const std::string& name, std::string& s) {
  s.clear();
  const auto value = FRegistry->ReadString(FKeyPath, name);
  FMissing = !value.has_value();
  if (value) s = *value;
}

void TRegistryEx::GetValueStrDef(const std::string& name, const std::string& def, std::string& s) {
  GetValueStr(name, s);
  if (FMissing) s = def;
}

std::optional<std::uint32_t> TRegistryEx::ReadDword(const std::string& name) {
  const auto value = FRegistry->ReadDword(FKeyPath, name);
  FMissing = !value.has_value();
  return value;
}

bool TRegistryEx::GetValueBool(const std::string& name) {
  const auto value = ReadDword(name);
  return value.has_value() && *value != 0;
}

bool TRegistryEx::GetValueBoolDef(const std::string& name, bool def) {
  const bool value = GetValueBool(name);
  // FMissing was just set by GetValueBool, which returns false for an absent value as well as for
  // a stored 0; the flag tells the two apart.
  return FMissing ? def : value;
}

std::int32_t TRegistryEx::GetValueInt(const std::string& name) {
  const auto value = ReadDword(name);
  return value ? static_cast<std::int32_t>(*value) : 0;
}

std::int32_t TRegistryEx::GetValueIntDef(const std::string& name, std::int32_t def) {
  const std::int32_t value = GetValueInt(name);
  return FMissing ? def : value;
}

void TRegistryEx::GetValueScrambled(const std::string& name, std::string& s) {
  std::string stored;
  GetValueStr(name, stored);
  const bool missing = FMissing;
  s = Descramble(stored, ScrambleAlphabet(*FRegistry));
  FMissing = missing;
}

std::string DefaultScrambleAlphabet() {
  std::string a;
  for (int c = 33; c <= 122; ++c) a.push_back(static_cast<char>(c));
  return a;
}

std::string ScrambleAlphabet(RegistryFile& registry, bool* configuredButInvalid) {
  const auto configured = registry.ReadString(InstallationKey, "ScrambleAlphabet");
  const bool invalid = configured.has_value() && !IsValidAlphabet(*configured);
  // Written on both outcomes, so a caller's flag never keeps an older value.
  if (configuredButInvalid != nullptr) *configuredButInvalid = invalid;
  if (configured && !invalid) return *configured;
  return DefaultScrambleAlphabet();
}

std::string Descramble(std::string_view s, std::string_view alphabet) {
  const auto n = static_cast<std::int64_t>(alphabet.size());
  std::string r;
  // Leaves before the remainder below would divide by zero.
  if (n == 0) return r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::size_t found = alphabet.find(s[i]);
    const std::int64_t p = found == std::string_view::npos ? 0 : static_cast<std::int64_t>(found) + 1;
    // p - i brought back into 1..n
    std::int64_t q = (p - static_cast<std::int64_t>(i + 1)) % n;
    // The remainder can be zero or negative. With the default alphabet, "!" in first place has p =
    // 1, which gives q = 0, then 90, and so "z".
    if (q < 1) q += n;
    r.push_back(alphabet[static_cast<std::size_t>(q - 1)]);
  }
  return r;
}

std::string Descramble(std::string_view s) {
  RegistryFile registry(RegistryFile::DefaultPath());
  return Descramble(s, ScrambleAlphabet(registry));
}

std::optional<std::string> Scramble(std::string_view password, std::string_view alphabet) {
  const std::size_t n = alphabet.size();
  std::string r;
  r.reserve(password.size());
  for (std::size_t i = 0; i < password.size(); ++i) {
    const std::size_t found = alphabet.find(password[i]);
    if (found == std::string_view::npos) return std::nullopt;
    // The shift is the 1-based position: with the default alphabet "ab" becomes "bd", and "z" in
    // first place wraps to "!". An empty alphabet has already returned above, because find matches
    // nothing.
    r.push_back(alphabet[(found + i + 1) % n]);
  }
  return r;
}

std::string ComputerName(RegistryFile& registry) {
  TRegistryEx reg(ComputerNameKey, registry);
  std::string name;
  reg.GetValueStr("ComputerName", name);
  return name.empty() ? HostName() : name;
}

std::string ComputerName() {
  RegistryFile registry(RegistryFile::DefaultPath());
  return ComputerName(registry);
}

}  // namespace halvex
