#pragma once
// A test around one ini file, HalvexServer.ini, in a fresh folder.
#include <gtest/gtest.h>

#include <string>

#include "support/TempFolder.h"

namespace halvex::test {

class IniFileFixture : public ::testing::Test {
 protected:
  static constexpr const char* Name = "HalvexServer.ini";
  void Write(const std::string& text) { Tmp.Write(Name, text); }
  std::string Read() { return Tmp.Read(Name); }

  TempFolder Tmp{"ini"};
  const std::string Dir = Tmp.Path();
  const std::string Path = Tmp.File(Name);
};

}  // namespace halvex::test
