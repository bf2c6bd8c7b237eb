/*
 * Checks reading and writing of ini files against real files on disk. A test either seeds the file
 * with exact bytes through the fixture's Write or lets IniFile create it, then looks at the result
 * as values through ReadString or as raw bytes through Read. Comparing raw bytes is what shows
 * that comments, line ends and the order of lines survive a write.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/IniFileFixture.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

class IniFileTest : public test::IniFileFixture {};

TEST_F(IniFileTest, ANewFileGetsTheSectionWithCrLf) {
  IniFile ini(Path);
  EXPECT_FALSE(ini.ReadString("Settings", "RespDelay").has_value());
  ini.WriteString("Settings", "RespDelay", "0");
  ini.WriteString("Settings", "Old Ticket Format?", "1");
  ini.WriteString("Other", "X", "y");
  EXPECT_EQ(Read(), "[Settings]\r\nRespDelay=0\r\nOld Ticket Format?=1\r\n\r\n[Other]\r\nX=y\r\n");
}

TEST_F(IniFileTest, NewKeysGoToTheEndOfTheirSectionKeepingTheRest) {
  Write("; site settings\n[settings]\nA=1\n\n[Next]\nB=2\n");
  IniFile ini(Path);
  // The header matches whatever its letter case and keeps its own spelling. C goes before the
  // blank line, so that line still separates the two sections.
  ini.WriteString("SETTINGS", "C", "3");
  ini.WriteString("Settings", "a", "9");  // an existing key keeps its place
  EXPECT_EQ(Read(), "; site settings\n[settings]\na=9\nC=3\n\n[Next]\nB=2\n");
}

// Whatever its line ends, a write changes only the line it writes (and
// gives a last line without an end one when a line now follows it).
TEST_F(IniFileTest, AWriteKeepsEveryOtherLinesBytes) {
  struct Case {
    const char* name;
    const char* before;
    const char* section;
    const char* ident;
    const char* after;
  };
  // An added line takes the line end of the file's first line, not of its neighbour: in "mixed,
  // added" the first line ends in LF, so B=v does too, though A=1 above it ends in CRLF. A
  // replaced last line without an end stays without one.
  const Case cases[] = {
      {"lf", "[S]\nA=1\n", "S", "B", "[S]\nA=1\nB=v\n"},
      {"crlf", "[S]\r\nA=1\r\n", "S", "B", "[S]\r\nA=1\r\nB=v\r\n"},
      {"mixed, replaced", "[S]\r\nA=1\nB=2\r\nC=3\n", "S", "b", "[S]\r\nA=1\nb=v\r\nC=3\n"},
      {"mixed, added", "[S]\nA=1\r\n\r\n[T]\nX=1\n", "s", "B", "[S]\nA=1\r\nB=v\n\r\n[T]\nX=1\n"},
      {"crlf first, lf lines", "; c\r\n[S]\nA=1\n", "S", "B", "; c\r\n[S]\nA=1\nB=v\r\n"},
      {"last line without end, replaced", "[S]\r\nA=1\r\nB=2", "S", "B", "[S]\r\nA=1\r\nB=v"},
      {"last line without end, added", "[S]\nA=1", "S", "B", "[S]\nA=1\nB=v\n"},
      {"last line without end, new section", "[S]\r\nA=1", "T", "B", "[S]\r\nA=1\r\n\r\n[T]\r\nB=v\r\n"},
      {"lone CR and trailing blanks kept", "[S]\nA=1\r2 \n  ; x \r\r\n", "S", "B", "[S]\nA=1\r2 \n  ; x \r\r\nB=v\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.before);
    IniFile(Path).WriteString(c.section, c.ident, "v");
    EXPECT_EQ(Read(), c.after);
  }
}

struct ReadCase {
  // Label printed when the case fails, not text from the file.
  const char* line;
  const char* ident;
  const char* expected;  // nullptr: missing
};

TEST_F(IniFileTest, ReadsTrimAndCompareWithoutLetterCase) {
  // Where names repeat, the first one counts: Twice gives "first", and Later is missing because it
  // stands in the second [settings] section.
  Write("[Settings]\r\n  RespDelay = 5 \r\nEmpty=\r\nQuoted=\" a b \"\r\nSingle='x'\r\n;Hidden=1\r\n"
        "Twice=first\r\nTwice=second\r\nA=b=c\r\n[Other]\r\nOnly=1\r\n[settings]\r\nLater=1\r\n");
  IniFile ini(Path);
  const ReadCase cases[] = {
      {"trimmed", "respdelay", "5"},
      {"empty", "EMPTY", ""},
      {"quoted", "Quoted", " a b "},
      {"single quotes", "Single", "x"},
      {"comment", "Hidden", nullptr},
      {"first of two", "Twice", "first"},
      {"first '=' splits", "A", "b=c"},
      {"other section", "Only", nullptr},
      {"repeated section", "Later", nullptr},
  };
  for (const auto& c : cases) {
    const auto v = ini.ReadString("Settings", c.ident);
    EXPECT_EQ(v.has_value(), c.expected != nullptr) << c.line;
    // A wrong presence was reported just above; this guard keeps it from reading an empty optional
    // or a null pointer.
    if (v && c.expected) {
      EXPECT_EQ(*v, c.expected) << c.line;
    }
  }
  EXPECT_TRUE(ini.ValueExists("SETTINGS", "Empty"));
}

TEST_F(IniFileTest, ValuesThatNeedQuotesReadBackUnchanged) {
  IniFile ini(Path);
  // Reading trims blanks and strips outer quotes, so WriteString has to protect such values. The
  // comparison also fails for a missing key, so the empty value must read back as present.
  for (const std::string v : {" lead", "trail ", "\"q\"", "plain", ""}) {
    ini.WriteString("S", "K", v);
    EXPECT_EQ(ini.ReadString("S", "K"), v) << v;
  }
  // Written raw, the line breaks would start a new section holding a key B.
  ini.WriteString("S", "K", "a\r\n[Evil]\r\nB=1");
  EXPECT_FALSE(ini.ReadString("Evil", "B").has_value());
}

TEST_F(IniFileTest, ModeAndLinksAreKept) {
  Write("[S]\nK=1\n");
  ASSERT_EQ(chmod(Path.c_str(), 0600), 0);
  const std::string link = Dir + "/link.ini";
  fs::create_symlink(Path, link);
  // Writing goes through the link to its target; renaming a new file over the link's own path
  // would leave a regular file there.
  IniFile(link).WriteString("S", "N", "2");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(), "[S]\nK=1\nN=2\n");
  struct stat st;
  ASSERT_EQ(stat(Path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 2);  // no temporary left
}

TEST_F(IniFileTest, AFailedWriteRaisesAndChangesNothing) {
  // Two ways to fail: the parent folder does not exist, or the path itself is a folder.
  const std::string cases[] = {Dir + "/missing-folder/x.ini", Dir + "/folder.ini"};
  fs::create_directory(Dir + "/folder.ini");
  for (const auto& path : cases) {
    IniFile ini(path);
    try {
      ini.WriteString("Settings", "RespDelay", "0");
      ADD_FAILURE() << path;
    } catch (const EIniFileException& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
  }
  // The failed writes neither replaced the folder nor created the missing one.
  EXPECT_TRUE(fs::is_directory(Dir + "/folder.ini"));
  EXPECT_FALSE(fs::exists(Dir + "/missing-folder"));
}

}  // namespace
}  // namespace halvex
