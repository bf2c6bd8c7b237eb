/*
 * Opens a raw pseudo-terminal pair and moves bytes through its master side. The constructor stores
 * the descriptors only on success, so a master of -1 marks a failed open. The master is
 * non-blocking, so Read and Write do their waiting in poll.
 */
#include "platform/Pty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SysError.h"

namespace halvex {

Pty::Pty() {
  termios raw{};
  ::cfmakeraw(&raw);
  // cfmakeraw leaves these two flags alone, and the struct began zeroed: CREAD turns the receiver
  // on, CLOCAL ignores the carrier line.
  raw.c_cflag |= CLOCAL | CREAD;
  ::cfsetispeed(&raw, B9600);
  ::cfsetospeed(&raw, B9600);
  char name[256] = {};
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
    FError = ErrnoText("openpty", errno);
    return;
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  FMaster = master;
  FSlave = slave;
  FSlavePath = name;
}

Pty::~Pty() {
  if (FMaster >= 0) ::close(FMaster);
  if (FSlave >= 0) ::close(FSlave);
}

int Pty::Read(std::uint8_t* buffer, std::size_t size, int timeoutMs) {
  if (FMaster < 0) return -1;
  pollfd p{FMaster, POLLIN, 0};
  int r = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
  if (r < 0) return errno == EINTR ? 0 : -1;
  // A hang-up or error without readable data also counts as no bytes, not as a failure.
  if (r == 0 || !(p.revents & POLLIN)) return 0;
  for (;;) {
    ssize_t n = ::read(FMaster, buffer, size);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    FError = ErrnoText("read pty", errno);
    return -1;
  }
}

bool Pty::Write(const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(FMaster, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The buffer is full: wait up to 100 ms for room, then let the next write decide, whatever
    // poll returned.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{FMaster, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    FError = ErrnoText("write pty", errno);
    return false;
  }
  return true;
}

std::size_t Pty::Unread() const {
  int n = 0;
  if (FMaster < 0 || ioctl(FMaster, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

}  // namespace halvex
