/*
 * Checks where the program says it lives, with and without an override, and how ErrnoText words a
 * system error. The override lasts beyond the call that sets it, so the test that changes it puts
 * the real path back at the end.
 */
#include "platform/ProgramPath.h"
#include "platform/SysError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace halvex {
namespace {

TEST(ProgramPathTest, IsTheRunningTestProgram) {
  OverrideProgramPath("");
  const std::string path = ProgramPath();
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  EXPECT_EQ(std::filesystem::path(path).filename(), "platform_tests");
  // The folder ends in a slash, so a file name can be appended directly.
  EXPECT_EQ(ProgramFolder() + "platform_tests", path);
}

TEST(ProgramPathTest, OverrideMovesTheFolderBesideTheProgram) {
  struct Case {
    const char* path;
    const char* folder;
  };
  // A bare name gives "./", which still works as a prefix.
  for (const Case& c : {Case{"/tmp/halvex-test/HalvexServer", "/tmp/halvex-test/"},
                        Case{"/HalvexServer", "/"}, Case{"HalvexServer", "./"}}) {
    OverrideProgramPath(c.path);
    EXPECT_EQ(ProgramPath(), c.path);
    EXPECT_EQ(ProgramFolder(), c.folder) << c.path;
  }
  OverrideProgramPath("");
  EXPECT_EQ(std::filesystem::path(ProgramPath()).filename(), "platform_tests");
}

TEST(SysErrorTest, NamesWhatFailedAndTheSystemText) {
  struct Case {
    const char* what;
    int err;
    const char* text;
  };
  // With nothing named, the colon is dropped too; an unknown number still gives a text.
  for (const Case& c : {Case{"open /dev/ttyS0", EBUSY, "open /dev/ttyS0: Device or resource busy"},
                        Case{"", ENOENT, "No such file or directory"},
                        Case{"write", EIO, "write: Input/output error"},
                        Case{"read", 12345, "read: Unknown error 12345"}})
    EXPECT_EQ(ErrnoText(c.what, c.err), c.text);
}

}  // namespace
}  // namespace halvex
