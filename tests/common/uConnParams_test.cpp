#include "common/uConnParams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/MessLog.h"
#include "common/uReg.h"
#include "platform/ProgramPath.h"
#include "platform/RegistryFile.h"
#include "support/TempFolder.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

const char* const OrloKey = "[HKEY_LOCAL_MACHINE\\Software\\Zantor\\Orlo]\r\n";
const char* const InstallKey = "[HKEY_LOCAL_MACHINE\\Software\\Zantor\\Orlo\\Installation]\r\n";

class ConnParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = Tmp.Path();
    OverrideProgramPath(Dir + "/HalvexServer");
  }
  void TearDown() override { OverrideProgramPath(""); }
  // Reads the settings from a registry file holding `body`; the log lines
  // written meanwhile land in LogText.
  TConnParams Read(const std::string& body) {
    const std::string path = Dir + "/HalvexServer.reg";
    std::ofstream(path, std::ios::binary) << "REGEDIT4\r\n" << body;
    RegistryFile file(path);
    fs::remove(Dir + "/t.log");
    TConnParams params = [&] {
      TMessLog log(Dir + "/t.log", "", {.NoHeader = true}, SystemClock());
      return TConnParams(file, &log);
    }();
    std::ifstream in(Dir + "/t.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    LogText = ss.str();
    return params;
  }

  test::TempFolder Tmp{"connparams"};
  std::string Dir, LogText;
};

TEST_F(ConnParamsTest, AnEmptyRegistryGivesTheDefaults) {
  const TConnParams p = Read(std::string(InstallKey) + "\"DefaultPassword\"=\"abcdef\"\r\n");
  EXPECT_EQ(p.DSNName, "");
  EXPECT_EQ(p.Host, "127.0.0.1");
  EXPECT_EQ(p.Database, "ynd");
  EXPECT_EQ(p.User, "velkaro");
  EXPECT_EQ(p.Pass, "abcdef");
  EXPECT_EQ(p.ODBCDriver, "MySQL ODBC 3.51 Driver");
  EXPECT_EQ(p.ODBCOptions, "SERVER=%h;database=%d");
  EXPECT_EQ(p.ODBCOptionsText(), "SERVER=127.0.0.1;database=ynd");
  EXPECT_TRUE(p.DebugLog);
  EXPECT_FALSE(p.JavaInstalled);
  EXPECT_EQ(p.WebSiteLocation, "c:\\inetpub\\wwwroot");
  EXPECT_EQ(p.BackupDest, Dir + "/Backup");
  EXPECT_EQ(p.EmailPass, "");
  EXPECT_EQ(p.DTLFreq, 0);
  EXPECT_EQ(LogText.find("abcdef"), std::string::npos);
}

TEST_F(ConnParamsTest, PasswordSources) {
  const std::string alphabet = DefaultScrambleAlphabet();
  struct Case {
    const char* what;
    std::string body;
    std::string pass;
    bool noteLogged;
  };
  const Case cases[] = {
      {"stored", std::string(OrloKey) + "\"Pass\"=" + RegistryFile::Quoted(*Scramble("s3cr3t", alphabet)) + "\r\n" + InstallKey +
                     "\"DefaultPassword\"=\"abcdef\"\r\n",
       "s3cr3t", false},
      {"empty stored", std::string(OrloKey) + "\"Pass\"=\"\"\r\n" + InstallKey + "\"DefaultPassword\"=\"abcdef\"\r\n",
       "", false},
      {"missing, default", std::string(InstallKey) + "\"DefaultPassword\"=\"abcdef\"\r\n", "abcdef", false},
      {"missing, no default", std::string(OrloKey), "", true},
      {"a dword", std::string(OrloKey) + "\"Pass\"=dword:00000001\r\n", "", true},
  };
  for (const auto& c : cases) {
    const TConnParams p = Read(c.body);
    EXPECT_EQ(p.Pass, c.pass) << c.what;
    EXPECT_EQ(LogText.find("no default password configured") != std::string::npos, c.noteLogged)
        << c.what << ": " << LogText;
    if (!c.pass.empty()) {
      EXPECT_EQ(LogText.find(c.pass), std::string::npos) << c.what;
    }
  }
}

TEST_F(ConnParamsTest, TypesThatDoNotFitReadAsMissing) {
  const TConnParams p = Read(std::string(OrloKey) +
                             "\"Host\"=dword:0000000a\r\n"
                             "\"DebugLog\"=\"0\"\r\n"
                             "\"Database\"=\"site\"\r\n"
                             "\"BackupDays\"=dword:00000007\r\n"
                             "\"EmailPass\"=" + RegistryFile::Quoted(*Scramble("mail", DefaultScrambleAlphabet())) + "\r\n"
                             "\"DTLFreq\"=\"5\"\r\n");
  EXPECT_EQ(p.Host, "127.0.0.1");
  EXPECT_TRUE(p.DebugLog);
  EXPECT_EQ(p.Database, "site");
  EXPECT_EQ(p.BackupDays, 7);
  EXPECT_EQ(p.EmailPass, "mail");
  EXPECT_EQ(p.DTLFreq, 0);
  EXPECT_FALSE(Read(std::string(OrloKey) + "\"DEBUGLOG\"=dword:00000000\r\n").DebugLog);
}

TEST_F(ConnParamsTest, WebSiteLocationFollowsTheJavaRuntime) {
  const TConnParams p = Read(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\JavaSoft\\Java Runtime Environment]\r\n\"CurrentVersion\"=\"1.8\"\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apache Software Foundation\\Tomcat\\5.5]\r\n\"InstallPath\"=\"/opt/tomcat\"\r\n");
  EXPECT_TRUE(p.JavaInstalled);
  EXPECT_EQ(p.WebSiteLocation, "/opt/tomcat");
}

TEST(ODBCOptionsText, FillsThePlaceholdersInOrder) {
  struct Case {
    const char* options;
    const char* host;
    const char* pass;
    const char* expected;
  };
  // %h is replaced before %p. With host a%pb, S=%h;%h becomes S=a%pb;a%pb and then S=apwb;apwb,
  // whereas a %h brought in by the password comes too late. %%h% with host h gives %h%, which is
  // not scanned for %h again. Upper-case letters are left alone.
  const Case cases[] = {
      {"SERVER=%h;database=%d", "127.0.0.1", "", "SERVER=127.0.0.1;database=ynd"},
      {"UID=%u;PWD=%p", "h", "", "UID=velkaro;PWD="},
      {"UID=%U;PWD=%P;S=%H;D=%D", "h", "pw", "UID=%U;PWD=%P;S=%H;D=%D"},
      {"S=%h;%h", "a%pb", "pw", "S=apwb;apwb"},  // an earlier value's placeholder is filled later
      {"P=%p", "h", "x%hy", "P=x%hy"},           // a later value's one stays
      {"%%h%", "h", "", "%h%"},
  };
  // No file exists there, so ynd and velkaro in the expected texts are the defaults.
  RegistryFile none("/nonexistent/HalvexServer.reg");
  for (const auto& c : cases) {
    TConnParams p(none);
    p.ODBCOptions = c.options;
    p.Host = c.host;
    p.Pass = c.pass;
    EXPECT_EQ(p.ODBCOptionsText(), c.expected) << c.options;
    std::string out;
    p.ODBCOptionsText(out);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace halvex
