/*
 * Tests the helpers that install a unit file: quoting a path for a command line or a list line,
 * writing and removing the unit, and checking who may write to a file. The quoting test is a plain
 * table, while the others work on real files in a temporary folder and also look at the error text
 * of failed calls.
 */
#include "platform/UnitFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/TempFolder.h"

namespace halvex {
namespace {

TEST(UnitFileTest, PathsAreQuotedForTheirKindOfLine) {
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> command;
    std::optional<std::string> list;
  };
  // Both forms double a percent sign and put a backslash before a backslash or a quote. They
  // differ in the dollar sign: only the command form doubles it, so /opt/$HOME/x becomes
  // /opt/$$HOME/x there and stays as it is in a list. A control character, DEL included, gives no
  // result at all instead of an escaped one.
  const Case cases[] = {
      {"plain", "/opt/halvex/HalvexServer", "\"/opt/halvex/HalvexServer\"", "\"/opt/halvex/HalvexServer\""},
      {"blank", "/opt/my site/x", "\"/opt/my site/x\"", "\"/opt/my site/x\""},
      {"specifier", "/opt/100%/x", "\"/opt/100%%/x\"", "\"/opt/100%%/x\""},
      {"variable", "/opt/$HOME/x", "\"/opt/$$HOME/x\"", "\"/opt/$HOME/x\""},
      {"backslash and quote", "/opt/a\\b\"c", "\"/opt/a\\\\b\\\"c\"", "\"/opt/a\\\\b\\\"c\""},
      {"line feed", "/opt/a\nb", std::nullopt, std::nullopt},
      {"tab", "/opt/a\tb", std::nullopt, std::nullopt},
      {"delete", std::string("/opt/a\x7f"), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteUnitCommandPath(c.path), c.command) << c.name;
    EXPECT_EQ(QuoteUnitListPath(c.path), c.list) << c.name;
  }
}

TEST(UnitFileTest, WritesReplacesAndRemovesTheUnit) {
  test::TempFolder dir("unit");
  std::string error;
  ASSERT_TRUE(WriteUnitFile(dir.Path(), "x.service", "[Unit]\n", error)) << error;
  // The second write meets an existing unit and must replace its whole text, not append to it.
  ASSERT_TRUE(WriteUnitFile(dir.Path(), "x.service", "[Unit]\nDescription=y\n", error)) << error;
  EXPECT_EQ(dir.Read("x.service"), "[Unit]\nDescription=y\n");
  struct stat st {};
  ASSERT_EQ(stat(dir.File("x.service").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

  ASSERT_TRUE(RemoveUnitFile(dir.Path(), "x.service", error)) << error;
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.service")));
  EXPECT_TRUE(RemoveUnitFile(dir.Path(), "x.service", error)) << "missing counts as removed";

  // The folder itself is absent here, and the message must name it along with the system's reason.
  EXPECT_FALSE(WriteUnitFile(dir.File("none"), "x.service", "", error));
  EXPECT_NE(error.find(dir.File("none")), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(UnitFileTest, WritableByOthersLooksAtGroupAndOthers) {
  test::TempFolder dir("unit");
  dir.Write("f", "");
  struct Case {
    mode_t mode;
    bool writable;
  };
  // Write permission for the group (020) or for others (002) counts, the owner's does not: 0620 is
  // true through the group bit, 0755 is false.
  for (const Case& c : {Case{0755, false}, Case{0700, false}, Case{0775, true}, Case{0757, true},
                        Case{0644, false}, Case{0620, true}}) {
    ASSERT_EQ(chmod(dir.File("f").c_str(), c.mode), 0);
    // Starts as the opposite of the expected answer, so a call that succeeds without setting it is
    // noticed.
    bool writable = !c.writable;
    std::string error;
    ASSERT_TRUE(WritableByOthers(dir.File("f"), writable, error)) << error;
    EXPECT_EQ(writable, c.writable) << std::oct << c.mode;
  }
  bool writable = false;
  std::string error;
  EXPECT_FALSE(WritableByOthers(dir.File("missing"), writable, error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace halvex
