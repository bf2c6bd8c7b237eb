#pragma once
// Ini-file reads that first write a missing key with the caller's default,
// so that after the first start the file lists every key the program asks
// for, ready to be edited.
#include <string>

#include "platform/IniFile.h"

namespace halvex {

// The program's path with its extension replaced by ".ini".
std::string ProgramIniFileName();

class TIniFileEx {
 public:
  explicit TIniFileEx(std::string fileName);
  TIniFileEx(const TIniFileEx&) = delete;
  TIniFileEx& operator=(const TIniFileEx&) = delete;

  const std::string& FileName() const { return FFile.FileName(); }

  // Each read writes Ident=Default into Section when the key is missing
  // (raising EIniFileException "Unable to write to <path>" when that fails,
  // without reading), then reads it. A key present but not a number gives
  // the default and is left as it is.
  bool ReadBoolDef(const std::string& section, const std::string& ident, bool def);
  int ReadIntegerDef(const std::string& section, const std::string& ident, int def);
  // At most 2047 characters; a key present with an empty value gives ''.
  std::string ReadStringDef(const std::string& section, const std::string& ident, const std::string& def);

 private:
  // The stored text of the key, after writing `def` when it is missing.
  std::string Ensure(const std::string& section, const std::string& ident, const std::string& def);
  IniFile FFile;
};

}  // namespace halvex
