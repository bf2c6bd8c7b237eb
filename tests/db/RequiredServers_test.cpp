// A run without its servers must not pass: a server case run in a child
// process without the server fails naming it when the servers are required,
// and is skipped otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/TempFolder.h"
#include "support/TestServers.h"

extern char** environ;

namespace halvex {
namespace {

struct ChildRun {
  int Status = -1;  // exit status, -1 when it did not exit
  std::string Output;
};

// The variables through which the test command hands on its servers.
bool ServerVariable(const char* entry) {
  for (const char* prefix : {"HALVEX_TEST_", "HALVEX_REQUIRE_SERVERS=", "CI="}) {
    if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

ChildRun RunWithoutServers(const std::string& program, const std::string& filter, bool required) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!ServerVariable(*e)) env.emplace_back(*e);
  }
  if (required) env.emplace_back("HALVEX_REQUIRE_SERVERS=1");
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string filterArg = "--gtest_filter=" + filter;
  std::string programArg = program;
  std::vector<char*> argv = {programArg.data(), filterArg.data(), nullptr};

  test::TempFolder folder("halvex-required");
  const std::string out = folder.File("out.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  ChildRun run;
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    run.Output = "cannot start " + program + ": " + std::strerror(rc);
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.Status = WEXITSTATUS(status);
  run.Output = folder.Read("out.txt");
  return run;
}

// gtest's skip tag, built at run time: CTest takes any output holding it for
// a skip, a failure of these cases included.
const std::string SkippedTag = std::string("[  SKIP") + "PED ]";

// The child's output for a failure message, without the skip tag.
std::string Shown(std::string output) {
  for (std::size_t at = output.find(SkippedTag); at != std::string::npos; at = output.find(SkippedTag)) {
    output.replace(at, SkippedTag.size(), "[ skipped ]");
  }
  return output;
}

struct Case {
  const char* name;
  const char* program;  // empty: this program
  const char* filter;
  const char* server;   // as the failure names it
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RequiredServer : public ::testing::TestWithParam<Case> {
 protected:
  std::string Program() const {
    const char* p = GetParam().program;
    return *p == '\0' ? std::string("/proc/self/exe") : std::string(HALVEX_BINARY_DIR) + "/tests/" + p;
  }
};

TEST_P(RequiredServer, MissingServerFailsTheCaseWhenRequired) {
  const ChildRun run = RunWithoutServers(Program(), GetParam().filter, true);
  EXPECT_EQ(run.Status, 1) << Shown(run.Output);
  EXPECT_NE(run.Output.find("[  FAILED  ]"), std::string::npos) << Shown(run.Output);
  EXPECT_NE(run.Output.find(std::string("missing: no ") + GetParam().server), std::string::npos)
      << Shown(run.Output);
  EXPECT_EQ(run.Output.find(SkippedTag), std::string::npos) << Shown(run.Output);
}

TEST_P(RequiredServer, MissingServerSkipsTheCaseOtherwise) {
  const ChildRun run = RunWithoutServers(Program(), GetParam().filter, false);
  EXPECT_EQ(run.Status, 0) << Shown(run.Output);
  EXPECT_NE(run.Output.find(SkippedTag), std::string::npos) << Shown(run.Output);
  EXPECT_NE(run.Output.find(std::string("no ") + GetParam().server), std::string::npos)
      << Shown(run.Output);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RequiredServer,
    ::testing::Values(Case{"Postgres", "", "ConnectPostgres.WrongPasswordIsLoggedWithoutIt", "PostgreSQL"},
                      Case{"MariaDb", "", "ConnectMariaDb.QuotedTextRoundTripsUnchanged", "MariaDB"},
                      Case{"SiteOnPostgres", "access_tests", "Sites/CardDecisionTest.*/Postgres",
                           "PostgreSQL"},
                      Case{"SmtpSink", "common_tests",
                           "MailToSink.CardEventReachesBothRecipientsWithItsHeadersAndBodyLine",
                           "SMTP sink"}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvex
