/*
 * Reads settings through TIniFileEx on a real file and compares the whole file text as well as the
 * returned values, since reading an absent key also writes it. Other tests cover how stored texts
 * convert to each type, the error when a write back fails, and the ini name derived from the
 * program path.
 */
#include "common/myIniFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ProgramPath.h"
#include "support/IniFileFixture.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

class IniFileExTest : public test::IniFileFixture {};

TEST_F(IniFileExTest, MissingKeysAreWrittenBackWithTheirDefaults) {
  TIniFileEx ini(Path);
  EXPECT_EQ(ini.ReadIntegerDef("Settings", "RespDelay", 0), 0);
  EXPECT_EQ(Read(), "[Settings]\r\nRespDelay=0\r\n");
  EXPECT_EQ(ini.ReadIntegerDef("Settings", "Poll Delay", -15), -15);
  EXPECT_TRUE(ini.ReadBoolDef("Settings", "Low Security?", true));
  EXPECT_FALSE(ini.ReadBoolDef("Settings", "Inputs Off", false));
  EXPECT_EQ(ini.ReadStringDef("Settings", "Email Subject", "Card Event"), "Card Event");
  // Keys are appended in the order they were first read, and booleans are stored as 1 and 0.
  const std::string written = "[Settings]\r\nRespDelay=0\r\nPoll Delay=-15\r\nLow Security?=1\r\nInputs Off=0\r\n"
                              "Email Subject=Card Event\r\n";
  EXPECT_EQ(Read(), written);
  // A second read returns the written value and writes nothing.
  EXPECT_EQ(ini.ReadIntegerDef("Settings", "Poll Delay", 99), -15);
  EXPECT_EQ(ini.ReadStringDef("Settings", "Email Subject", "other"), "Card Event");
  EXPECT_EQ(Read(), written);
}

TEST_F(IniFileExTest, StoredTextsReadByType) {
  Write("[Settings]\r\nInputs Off=yes\r\nEmail Port=0x19\r\nDollar=$1F\r\nDecimal=0815\r\nBlank Port=\r\n"
        "Email Server=\r\nrespdelay=5\r\nNegative=-3\r\nTrue=7\r\nLong=" + std::string(3000, 'a') + "\r\n");
  const std::string before = Read();
  TIniFileEx ini(Path);
  struct IntCase {
    const char* ident;
    int def;
    int expected;
  };
  // 0x19 is 1*16+9 = 25 and $1F is 31, while 0815 is decimal despite its leading zero. A blank or
  // non-numeric text gives the default. Email Port is read with two defaults because 25 alone
  // could be the fallback.
  const IntCase ints[] = {
      {"Email Port", 25, 25}, {"Email Port", 0, 25}, {"Dollar", 0, 31},   {"Decimal", 0, 815},
      {"Blank Port", 25, 25}, {"Inputs Off", 4, 4},  {"RespDelay", 0, 5}, {"Negative", 0, -3},
  };
  for (const auto& c : ints) EXPECT_EQ(ini.ReadIntegerDef("settings", c.ident, c.def), c.expected) << c.ident;
  struct BoolCase {
    const char* ident;
    bool def;
    bool expected;
  };
  // Numbers other than 0 read as true, here 7, 815 and -3; yes and a blank text are no numbers and
  // give the default.
  const BoolCase bools[] = {
      {"Inputs Off", true, true}, {"Inputs Off", false, false}, {"True", false, true},
      {"Decimal", false, true},   {"Blank Port", true, true},   {"Negative", false, true},
  };
  for (const auto& c : bools) EXPECT_EQ(ini.ReadBoolDef("Settings", c.ident, c.def), c.expected) << c.ident;
  EXPECT_EQ(ini.ReadStringDef("Settings", "Email Server", "mail.example"), "");
  EXPECT_EQ(ini.ReadStringDef("Settings", "Long", ""), std::string(2047, 'a'));
  EXPECT_EQ(Read(), before);  // present keys are never written
}

TEST_F(IniFileExTest, AFailedWriteBackRaisesTheWriteError) {
  const std::string path = Dir + "/no-folder/HalvexServer.ini";
  TIniFileEx ini(path);
  try {
    // The folder does not exist, so the read finds no key and its write back fails; the message
    // must carry the full path.
    ini.ReadIntegerDef("Settings", "RespDelay", 0);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
  }
}

TEST(IniFileName, BesideTheProgram) {
  OverrideProgramPath("/opt/halvex/HalvexServer");
  EXPECT_EQ(ProgramIniFileName(), "/opt/halvex/HalvexServer.ini");
  // The extension after the last slash is replaced; the dot in the folder x.y stays.
  OverrideProgramPath("/opt/x.y/prog.bin");
  EXPECT_EQ(ProgramIniFileName(), "/opt/x.y/prog.ini");
  OverrideProgramPath("");
}

}  // namespace
}  // namespace halvex
