/*
 * Runs real programs through TExecRunner and checks the TProcessResult it returns. Started tells a
 * program that could not be run, with the reason in Error, from one that ran and ended with a
 * nonzero ExitCode.
 */
#include "platform/ProcessRunner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/TempFolder.h"

namespace halvex {
namespace {

TEST(ProcessRunnerTest, ArgumentsReachTheProgramAsTheyStand) {
  TExecRunner runner;
  // A shell would expand, split or run these.
  const TProcessResult r =
      runner.Run({"printf", "[%s]", "a b", "$(touch /tmp/halvex-never)", "*", "x;y", "'q'"});
  ASSERT_TRUE(r.Started) << r.Error;
  EXPECT_EQ(r.ExitCode, 0);
  // printf repeats its format for each argument, so one pair of brackets is one argument.
  EXPECT_EQ(r.Output, "[a b][$(touch /tmp/halvex-never)][*][x;y]['q']");
}

TEST(ProcessRunnerTest, ExitCodesOutputAndFailuresToRun) {
  TExecRunner runner;
  const TProcessResult fails = runner.Run({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(fails.Started) << fails.Error;
  EXPECT_EQ(fails.ExitCode, 3);
  EXPECT_FALSE(fails.Succeeded());
  // Both output streams arrive in Output, in the order written.
  EXPECT_EQ(fails.Output, "out\nerr\n");

  const TProcessResult missing = runner.Run({"/nonexistent/halvex-tool", "x"});
  EXPECT_FALSE(missing.Started);
  EXPECT_NE(missing.Error.find("/nonexistent/halvex-tool: No such file or directory"), std::string::npos)
      << missing.Error;

  const TProcessResult bare = runner.Run({"halvex-no-such-tool"});
  EXPECT_FALSE(bare.Started);
  EXPECT_NE(bare.Error.find("halvex-no-such-tool"), std::string::npos) << bare.Error;

  test::TempFolder dir("runner");
  dir.Write("notexec", "#!/bin/sh\n");
  // Without an execute bit the system refuses to run a file, even for root.
  const TProcessResult denied = runner.Run({dir.File("notexec")});
  EXPECT_FALSE(denied.Started);
  EXPECT_NE(denied.Error.find("Permission denied"), std::string::npos) << denied.Error;
}

TEST(ProcessRunnerTest, TheProgramGetsTheDefaultSignalMask) {
  // The service blocks every signal; a program it runs must not inherit that.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  TExecRunner runner;
  // grep inherits its mask from the shell and reads its own status; sixteen zero digits mean no
  // signal is blocked.
  const TProcessResult r = runner.Run({"/bin/sh", "-c", "grep SigBlk /proc/self/status"});
  // Restored before the assertion, which could leave the test with every signal still blocked.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r.Succeeded()) << r.Error;
  EXPECT_EQ(r.Output, "SigBlk:\t0000000000000000\n");
}

}  // namespace
}  // namespace halvex
