// The written unit as systemd's own tools read it, offline: no system
// manager runs here, but systemd-analyze loads and checks a unit file on its
// own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>

#include "platform/ProcessRunner.h"
#include "service/ServiceApplication.h"
#include "support/TempFolder.h"

namespace halvex {
namespace {

class NoSystemctl : public IProcessRunner {
 public:
  TProcessResult Run(const std::vector<std::string>&) override {
    TProcessResult r;
    r.Started = true;
    r.ExitCode = 0;
    return r;
  }
};

class ServiceUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "no systemd-analyze";
    const std::string folder = Root.File("halvex");
    std::filesystem::create_directory(folder);
    chmod(folder.c_str(), 0755);
    Program = folder + "/HalvexServer";
    std::filesystem::copy_file("/bin/true", Program);
    chmod(Program.c_str(), 0755);
    std::filesystem::create_directory(Root.File("units"));
    TApplicationSeams seams;
    seams.UnitFolder = Root.File("units");
    seams.Runner = &Runner;
    seams.ProgramPath = Program;
    seams.Out = &Out;
    seams.Err = &Out;
    ASSERT_EQ(InstallService(true, seams), 0) << Out.str();
    Unit = Root.File("units/ORLOCard.service");
  }
  test::TempFolder Root{"unit"};
  std::string Program, Unit;
  NoSystemctl Runner;
  std::ostringstream Out;
  TExecRunner Exec;
};

TEST_F(ServiceUnitTest, VerifyAcceptsItWithoutAWord) {
  const TProcessResult r = Exec.Run({"/usr/bin/systemd-analyze", "verify", "--man=no", Unit});
  ASSERT_TRUE(r.Started) << r.Error;
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  // A line systemd ignores is only a warning: it must not be there either.
  EXPECT_EQ(r.Output, "");

  // The check is real: a program that is not there is refused.
  std::filesystem::remove(Program);
  const TProcessResult gone = Exec.Run({"/usr/bin/systemd-analyze", "verify", "--man=no", Unit});
  EXPECT_NE(gone.ExitCode, 0);
  EXPECT_NE(gone.Output.find("is not executable"), std::string::npos) << gone.Output;
}

TEST_F(ServiceUnitTest, SecurityExposure) {
  const TProcessResult r =
      Exec.Run({"/usr/bin/systemd-analyze", "security", "--offline=yes", "--no-pager", Unit});
  ASSERT_TRUE(r.Succeeded()) << r.Error << r.Output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.Output, m, std::regex("Overall exposure level for ORLOCard.service: ([0-9.]+) (\\w+)")))
      << r.Output;
  std::cout << m[0] << "\n";
  RecordProperty("exposure", m[1].str());
  // On systemd's scale 0 (confined) to 10 (exposed): a root service with
  // raw network sockets and serial devices stays in "OK".
  EXPECT_LE(std::stod(m[1].str()), 3.0) << r.Output;
}

}  // namespace
}  // namespace halvex
