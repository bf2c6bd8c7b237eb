/*
 * Checks registry reads, password scrambling and the computer name against small REGEDIT4 texts.
 * The fixture writes a body to one path in a temporary folder and hands it to a RegistryFile; a
 * TRegistryEx then reads from one key of it, and Missing tells whether the last read had to use
 * its default. The scramble tests work on plain strings, and one test joins both halves by keeping
 * the alphabet and a scrambled password in the same registry text.
 */
#include "common/uReg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/HostName.h"
#include "platform/RegistryFile.h"
#include "support/TempFolder.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// A test alphabet: the default characters in another order.
std::string TestAlphabet() {
  // Reversing keeps the same 90 characters, so the result is still a valid alphabet, but 'z' now
  // stands first and '!' last.
  std::string a = DefaultScrambleAlphabet();
  std::reverse(a.begin(), a.end());
  return a;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = Tmp.Path();
    Path = Dir + "/HalvexServer.reg";
  }
  // Each call overwrites the file and replaces File, so a reference from an earlier call is
  // dangling afterwards. The unnamed stream closes at the end of its statement, which puts the
  // text on disk before RegistryFile gets the path.
  RegistryFile& Reg(const std::string& body) {
    std::ofstream(Path, std::ios::binary) << "REGEDIT4\r\n\r\n" << body;
    File = std::make_unique<RegistryFile>(Path);
    return *File;
  }

  test::TempFolder Tmp{"ureg"};
  std::string Dir, Path;
  std::unique_ptr<RegistryFile> File;
};

TEST_F(RegistryTest, TypedReadsWithDefaultsAndTheMissingFlag) {
  TRegistryEx reg("\\Software\\Zantor\\Orlo\\", Reg("[HKEY_LOCAL_MACHINE\\Software\\Zantor\\Orlo]\r\n"
                                                    "\"Host\"=dword:00000001\r\n"
                                                    "\"DebugLog\"=dword:00000000\r\n"
                                                    "\"Text\"=\"abc\"\r\n"
                                                    "\"Empty\"=\"\"\r\n"
                                                    "\"Neg\"=dword:ffffffff\r\n"));
  EXPECT_FALSE(reg.Missing());
  // The stale text shows that a read sets its output even when it finds nothing.
  std::string s = "stale";
  reg.GetValueStrDef("Host", "127.0.0.1", s);  // a dword where a string is expected
  EXPECT_EQ(s, "127.0.0.1");
  EXPECT_TRUE(reg.Missing());
  reg.GetValueStrDef("text", "x", s);
  EXPECT_EQ(s, "abc");
  EXPECT_FALSE(reg.Missing());
  // An empty string that is present counts as found, so the default "x" is not used.
  reg.GetValueStrDef("Empty", "x", s);
  EXPECT_EQ(s, "");
  EXPECT_FALSE(reg.Missing());
  reg.GetValueStr("Nothing", s);
  EXPECT_EQ(s, "");
  EXPECT_TRUE(reg.Missing());

  EXPECT_FALSE(reg.GetValueBoolDef("DEBUGLOG", true));
  EXPECT_FALSE(reg.Missing());
  EXPECT_TRUE(reg.GetValueBoolDef("Text", true));  // a string where a number is expected
  EXPECT_TRUE(reg.Missing());
  EXPECT_TRUE(reg.GetValueBool("Host"));
  // The dword ffffffff is read as a signed 32-bit number, hence -1.
  EXPECT_EQ(reg.GetValueInt("Neg"), -1);
  EXPECT_EQ(reg.GetValueIntDef("Text", 7), 7);
  EXPECT_EQ(reg.GetValueInt("Text"), 0);

  reg.SetKeyPath("\\Software\\Nowhere\\");
  EXPECT_EQ(reg.GetValueIntDef("Host", 5), 5);
  EXPECT_TRUE(reg.Missing());
}

TEST(Descramble, FollowsThePositionRule) {
  const std::string a = TestAlphabet();
  struct Case {
    std::string stored;
    std::string expected;
  };
  // The expected values fit position minus index, both counted from 1, plus 90 when the result is
  // not positive. A character outside the alphabet counts as position 0: at index 3 that is 0 - 3
  // + 90 = 87, which is a[86].
  const Case cases[] = {
      {"", ""},
      {std::string(1, a[4]), std::string(1, a[3])},   // position 5 gives position 4
      {std::string(1, a[0]), std::string(1, a[89])},  // position 1 gives the last
      {"~", std::string(1, a[88])},                   // outside the alphabet at 1: position 89
      {std::string("ab~"), Descramble("ab", a) + a[86]},
  };
  for (const auto& c : cases) EXPECT_EQ(Descramble(c.stored, a), c.expected) << c.stored;
}

TEST(Descramble, UndoesScramble) {
  const std::string a = TestAlphabet();
  std::string longText;
  // 7 and 90 have no common factor, so the first 90 steps visit each character once; 200
  // characters also take the index past the alphabet's length.
  for (int i = 0; i < 200; ++i) longText.push_back(a[(i * 7) % 90]);
  for (const std::string& password : {std::string("secret"), std::string("zzzzzz"), std::string("A1!xY"), longText}) {
    const auto stored = Scramble(password, a);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), password.size());
    EXPECT_NE(*stored, password);
    EXPECT_EQ(Descramble(*stored, a), password);
  }
  EXPECT_FALSE(Scramble("with blank", a).has_value());
}

TEST_F(RegistryTest, ScrambledValuesUseTheInstallationAlphabet) {
  const std::string a = TestAlphabet();
  const std::string stored = *Scramble("hidden", a);
  RegistryFile& file = Reg("[HKEY_LOCAL_MACHINE\\Software\\Zantor\\Orlo\\Installation]\r\n"
                           "\"ScrambleAlphabet\"=" + RegistryFile::Quoted(a) + "\r\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Zantor\\Orlo]\r\n"
                           "\"Pass\"=" + RegistryFile::Quoted(stored) + "\r\n");
  EXPECT_EQ(ScrambleAlphabet(file), a);
  TRegistryEx reg("\\Software\\Zantor\\Orlo\\", file);
  std::string s;
  reg.GetValueScrambled("Pass", s);
  EXPECT_EQ(s, "hidden");
  EXPECT_FALSE(reg.Missing());
  reg.GetValueScrambled("EmailPass", s);
  EXPECT_EQ(s, "");
  EXPECT_TRUE(reg.Missing());
}

TEST_F(RegistryTest, AnInvalidAlphabetGivesTheDefaultOne) {
  struct Case {
    const char* body;
    bool invalid;
  };
  const Case cases[] = {
      {"", false},
      {"[HKEY_LOCAL_MACHINE\\Software\\Zantor\\Orlo\\Installation]\r\n\"ScrambleAlphabet\"=\"abc\"\r\n", true},
      {"[HKEY_LOCAL_MACHINE\\Software\\Zantor\\Orlo\\Installation]\r\n\"ScrambleAlphabet\"=dword:00000001\r\n", false},
  };
  for (const auto& c : cases) {
    // Starting from the opposite of the expected value proves that the call writes the flag in
    // both directions.
    bool invalid = !c.invalid;
    EXPECT_EQ(ScrambleAlphabet(Reg(c.body), &invalid), DefaultScrambleAlphabet()) << c.body;
    EXPECT_EQ(invalid, c.invalid) << c.body;
  }
  const std::string d = DefaultScrambleAlphabet();
  EXPECT_EQ(d.size(), 90u);
  EXPECT_EQ(d.front(), '!');
  EXPECT_EQ(d.back(), 'z');
}

TEST_F(RegistryTest, ComputerNameFromTheKeyOrTheHost) {
  EXPECT_EQ(ComputerName(Reg("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName]\r\n"
                             "\"ComputerName\"=\"LANE-PC1\"\r\n")),
            "LANE-PC1");
  EXPECT_EQ(ComputerName(Reg("")), HostName());
  EXPECT_EQ(HostName().find('.'), std::string::npos);
}

}  // namespace
}  // namespace halvex
