/*
 * Typed ini reads share one path: Ensure makes the key exist and hands back its stored text, which
 * each read then converts, or cuts to length, for its caller.
 */
#include "common/myIniFiles.h"

#include <utility>

#include "common/Convert.h"
#include "platform/ProgramPath.h"

namespace halvex {

namespace {
constexpr std::size_t MaxValueLength = 2047;
}

std::string ProgramIniFileName() {
  const std::string path = ProgramPath();
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot counts as the start of an extension only after the last slash: "/opt/app.d/server" gives
  // "/opt/app.d/server.ini", while "/opt/server.bin" gives "/opt/server.ini".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path.substr(0, dot) + ".ini";
  return path + ".ini";
}

TIniFileEx::TIniFileEx(std::string fileName) : FFile(std::move(fileName)) {}

std::string TIniFileEx::Ensure(const std::string& section, const std::string& ident, const std::string& def) {
  if (auto value = FFile.ReadString(section, ident)) return std::move(*value);
  FFile.WriteString(section, ident, def);
  // Reading again returns the text as the file now yields it, not as the caller passed it; the
  // default stands in if the key still cannot be read.
  return FFile.ReadString(section, ident).value_or(def);
}

bool TIniFileEx::ReadBoolDef(const std::string& section, const std::string& ident, bool def) {
  return StrToIntDef(Ensure(section, ident, def ? "1" : "0"), def ? 1 : 0) != 0;
}

int TIniFileEx::ReadIntegerDef(const std::string& section, const std::string& ident, int def) {
  return StrToIntDef(Ensure(section, ident, IntToStr(def)), def);
}

std::string TIniFileEx::ReadStringDef(const std::string& section, const std::string& ident,
                                      const std::string& def) {
  std::string value = Ensure(section, ident, def);
  if (value.size() > MaxValueLength) value.resize(MaxValueLength);
  return value;
}

}  // namespace halvex
