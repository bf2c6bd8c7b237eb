// The program folder as `cmake --install` lays it out, and the switch that
// registers the service accepting it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "platform/ProcessRunner.h"
#include "platform/RegistryFile.h"
#include "service/ServiceApplication.h"
#include "support/TempFolder.h"

namespace halvex {
namespace {

class NoSystemctl : public IProcessRunner {
 public:
  TProcessResult Run(const std::vector<std::string>& argv) override {
    Calls.push_back(argv);
    TProcessResult r;
    r.Started = true;
    r.ExitCode = 0;
    return r;
  }
  std::vector<std::vector<std::string>> Calls;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(InstallLayoutTest, ProgramFolderReadyForTheServiceSwitch) {
  test::TempFolder root("layout");
  const std::string folder = root.File("opt/halvex");
  TExecRunner exec;
  const TProcessResult r = exec.Run({"cmake", "--install", HALVEX_BINARY_DIR, "--prefix", folder});
  ASSERT_TRUE(r.Succeeded()) << r.Error << r.Output;

  EXPECT_EQ(ModeOf(folder), 0755u);
  EXPECT_EQ(ModeOf(folder + "/HalvexServer"), 0755u);
  EXPECT_EQ(ModeOf(folder + "/halvex_sqlite_ext.so"), 0644u);
  EXPECT_EQ(ModeOf(folder + "/log"), 0750u);
  EXPECT_EQ(ModeOf(folder + "/HalvexServer.reg"), 0600u);

  // The example names this folder and reads as a registry file.
  RegistryFile reg(folder + "/HalvexServer.reg");
  EXPECT_EQ(reg.ReadString("\\Software\\Zantor\\Orlo\\", "Database"), folder + "/site.db");
  EXPECT_EQ(reg.ReadString("\\Software\\Zantor\\Orlo\\", "ODBCOptions"),
            "LoadExt=" + folder + "/halvex_sqlite_ext.so");

  // A second install keeps the operator's registry file.
  root.Write("opt/halvex/HalvexServer.reg", "REGEDIT4\n; mine\n");
  ASSERT_TRUE(exec.Run({"cmake", "--install", HALVEX_BINARY_DIR, "--prefix", folder}).Succeeded());
  EXPECT_EQ(root.Read("opt/halvex/HalvexServer.reg"), "REGEDIT4\n; mine\n");

  // The registering switch takes the laid-out program as it is.
  std::filesystem::create_directory(root.File("units"));
  NoSystemctl runner;
  std::ostringstream out, err;
  TApplicationSeams seams;
  seams.UnitFolder = root.File("units");
  seams.Runner = &runner;
  seams.ProgramPath = folder + "/HalvexServer";
  seams.Out = &out;
  seams.Err = &err;
  EXPECT_EQ(RunServiceApplication({"/install"}, seams), 0) << err.str();
  EXPECT_EQ(out.str(), "Service installed successfully\n");
  EXPECT_NE(root.Read("units/ORLOCard.service").find("ExecStart=\"" + folder + "/HalvexServer\"\n"),
            std::string::npos);
}

}  // namespace
}  // namespace halvex
