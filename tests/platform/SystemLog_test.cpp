/*
 * Checks the records TSyslog sends by reading them from a log socket the test owns. A forked child
 * mounts its own /dev, binds the socket there, logs two errors, receives them and passes them on
 * through a pipe. The parent collects that text, turns the child's exit code into a skip, a
 * failure or further checks, and then examines both records.
 */
#include "platform/SystemLog.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace halvex {
namespace {

// The records go to the system's log socket. The test gives a child process
// a private /dev whose log socket it reads itself; that needs root.
TEST(SystemLogTest, RecordsGoToTheDaemonFacilityUnderTheGivenIdentity) {
  if (geteuid() != 0) GTEST_SKIP() << "a private /dev needs root";
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipeFds[0]);
    // Private propagation keeps the new /dev from spreading to the rest of the system. Exit code
    // 77 makes the parent skip; 78 and 79 make it fail.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0)
      _exit(77);
    const int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    // Bound before the first Error call, so that the datagrams have a receiver and wait there for
    // recv.
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(78);
    TSyslog log;
    log.Error("HalvexServer", "tick failed: boom");
    log.Error("ORLOCard", "Service failed on execute: gone");
    std::string all;
    for (int i = 0; i < 2; ++i) {
      char buf[2048];
      const ssize_t n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) _exit(79);
      all.append(buf, static_cast<std::size_t>(n));
      all += '\n';
    }
    (void)!write(pipeFds[1], all.data(), all.size());
    _exit(0);
  }
  // While the parent held a write end itself, read would never report the end of the pipe and the
  // loop below would hang.
  close(pipeFds[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // <27>: facility daemon (3) * 8 + priority error (3).
  const std::string pidText = "[" + std::to_string(pid) + "]: ";
  // The child put a line feed after each record, so the first one separates them. The pid in both
  // is the child's, which did the logging.
  const std::size_t first = got.find('\n');
  ASSERT_NE(first, std::string::npos) << got;
  const std::string one = got.substr(0, first);
  const std::string two = got.substr(first + 1);
  EXPECT_EQ(one.rfind("<27>", 0), 0u) << one;
  EXPECT_NE(one.find("HalvexServer" + pidText + "tick failed: boom"), std::string::npos) << one;
  EXPECT_EQ(two.rfind("<27>", 0), 0u) << two;
  EXPECT_NE(two.find("ORLOCard" + pidText + "Service failed on execute: gone"), std::string::npos) << two;
}

}  // namespace
}  // namespace halvex
