/*
 * Runs a program by fork and execve and gathers its output, exit code or start failure in one
 * result. Two pipes link parent and child: one carries stdout and stderr, the other the errno of a
 * failed execve. The parent reads the output to its end, then the status pipe, and only then reaps
 * the child; waiting first could hang both once a full pipe blocks the child.
 */
#include "platform/ProcessRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SysError.h"

extern char** environ;

namespace halvex {

namespace {

// Where a bare program name is looked for: the system's folders only, so
// that a PATH set by whoever runs the program cannot pick another binary.
constexpr const char* SystemFolders[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                         "/usr/bin",        "/sbin",          "/bin"};

std::string Resolve(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  for (const char* folder : SystemFolders) {
    const std::string candidate = std::string(folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

struct Fd {
  int fd = -1;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

TProcessResult TExecRunner::Run(const std::vector<std::string>& argv) {
  TProcessResult result;
  if (argv.empty()) {
    result.Error = "no program given";
    return result;
  }
  const std::string path = Resolve(argv[0]);
  if (path.empty()) {
    result.Error = ErrnoText("run " + argv[0], ENOENT);
    return result;
  }
  // Built before the fork, since allocating memory in the child is not async-signal-safe. The
  // pointers borrow argv's strings, so argv must stay unchanged until execve.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int out[2];
  int status[2];  // the child reports a failed execve here; closes on success
  // Close-on-exec keeps these descriptors out of the program; copies made by dup2 do not carry the
  // flag and stay open for it.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    result.Error = ErrnoText("pipe", errno);
    return result;
  }
  Fd outRead{out[0]}, outWrite{out[1]};
  if (::pipe2(status, O_CLOEXEC) != 0) {
    result.Error = ErrnoText("pipe", errno);
    return result;
  }
  Fd statusRead{status[0]}, statusWrite{status[1]};
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  Fd nullFd{devNull};

  const pid_t pid = ::fork();
  if (pid < 0) {
    result.Error = ErrnoText("fork", errno);
    return result;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on. The program gets the
    // signal defaults back, not this process's blocked mask.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (devNull >= 0) ::dup2(devNull, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execve(path.c_str(), args.data(), environ);
    // Reached only when execve failed, as a successful one does not return. The caller gets this
    // errno as text, not the 127.
    const int err = errno;
    (void)!::write(status[1], &err, sizeof err);
    ::_exit(127);
  }
  // The parent's own write ends have to go before the reads below, which would otherwise never see
  // end of file.
  outWrite.Close();
  statusWrite.Close();
  nullFd.Close();

  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(outRead.fd, buf, sizeof buf);
    if (n > 0) {
      result.Output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int execErr = 0;
  ssize_t got;
  do {
    got = ::read(statusRead.fd, &execErr, sizeof execErr);
  } while (got < 0 && errno == EINTR);

  int wstatus = 0;
  // The child is reaped after a failed execve too, so that it does not stay behind as a zombie.
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) {
      result.Error = ErrnoText("wait for " + path, errno);
      return result;
    }
  }
  // A whole int means execve failed, and Started stays false. After a successful execve the read
  // gives 0 bytes.
  if (got == static_cast<ssize_t>(sizeof execErr)) {
    result.Error = ErrnoText("run " + path, execErr);
    return result;
  }
  result.Started = true;
  if (WIFEXITED(wstatus)) {
    result.ExitCode = WEXITSTATUS(wstatus);
  } else {
    // ExitCode stays -1 here, so Succeeded() is false although Started is true.
    result.Error = path + " ended by signal " + std::to_string(WTERMSIG(wstatus));
  }
  return result;
}

IProcessRunner& ProcessRunner() {
  static TExecRunner runner;
  return runner;
}

}  // namespace halvex
