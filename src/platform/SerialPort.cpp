#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/Ascii.h"
#include "platform/RegistryFile.h"
#include "platform/SysError.h"

namespace halvex {
namespace {

// A rate outside this list leaves the output unset, and the opener then gives up before it touches
// the device.
bool BaudConstant(int baud, speed_t& out) {
  switch (baud) {
    case 1200: out = B1200; return true;
    case 2400: out = B2400; return true;
    case 4800: out = B4800; return true;
    case 9600: out = B9600; return true;
    case 19200: out = B19200; return true;
    case 38400: out = B38400; return true;
    case 57600: out = B57600; return true;
    case 115200: out = B115200; return true;
    default: return false;
  }
}

class TermiosPort final : public SerialPort {
 public:
  TermiosPort(int fd, std::string device) : FFd(fd), FDevice(std::move(device)) {}
  ~TermiosPort() override { Close(); }
  TermiosPort(const TermiosPort&) = delete;
  TermiosPort& operator=(const TermiosPort&) = delete;

  int Read(std::uint8_t* buffer, std::size_t size) override {
    if (FFd < 0) return Fail("read", EBADF);
    for (;;) {
      ssize_t n = ::read(FFd, buffer, size);
      if (n > 0) return static_cast<int>(n);
      // An ordinary answer when nothing has arrived, because the opener sets VMIN and VTIME to 0.
      // It looks the same to the caller as EAGAIN below.
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return Fail("read", errno);
    }
  }

  int WaitReadable(int timeoutMs) override {
    if (FFd < 0) return Fail("poll", EBADF);
    pollfd p{FFd, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (r > 0) {
      if (p.revents & POLLIN) return 1;
      if (p.revents & (POLLERR | POLLNVAL)) return Fail("poll", EIO);
      // POLLHUP alone: the far end of a pseudo-terminal closed, an adapter
      // unplugged. Nothing more comes on this descriptor.
      if (p.revents & POLLHUP) {
        FError = "poll " + FDevice + ": hang-up";
        return -1;
      }
      return 0;
    }
    if (r == 0) return 0;
    if (errno == EINTR) return 0;
    return Fail("poll", errno);
  }

  // May accept only part of the data, or 0 bytes when the output buffer is full; sending the rest
  // is up to the caller.
  int Write(const std::uint8_t* data, std::size_t size) override {
    if (FFd < 0) return Fail("write", EBADF);
    for (;;) {
      ssize_t n = ::write(FFd, data, size);
      if (n >= 0) return static_cast<int>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return Fail("write", errno);
    }
  }

  bool PurgeInput() override {
    // Fail returns -1, so the comparison records the error and yields false.
    if (FFd < 0) return Fail("tcflush", EBADF) >= 0;
    if (::tcflush(FFd, TCIFLUSH) == 0) return true;
    Fail("tcflush", errno);
    return false;
  }

  void Close() override {
    if (FFd >= 0) {
      // The exclusive mark outlives this descriptor while any other one of
      // the device stays open: drop it, or the next open is refused.
      ::ioctl(FFd, TIOCNXCL);
      ::close(FFd);  // also releases the flock
      // Makes a second Close, or the destructor after it, do nothing, and lets later calls fail
      // with EBADF.
      FFd = -1;
    }
  }

  std::string ErrorText() const override { return FError; }

 private:
  int Fail(const char* what, int err) {
    FError = ErrnoText(std::string(what) + " " + FDevice, err);
    return -1;
  }
  int FFd;  // owned
  std::string FDevice;
  std::string FError;
};

}  // namespace

std::string ComPortDevice(int comNumber, RegistryFile& registry) {
  if (comNumber < 1) return "";
  const std::string name = "COM" + std::to_string(comNumber);
  // The value's name is the device and its data the COM name: "/dev/ttyUSB0"="COM3" maps COM3 to
  // that device. The first match in file order wins.
  for (const auto& [device, data] : registry.StringValues("HARDWARE\\DEVICEMAP\\SERIALCOMM")) {
    if (SameText(data, name)) return device;
  }
  // COM numbers start at 1 and ttyS numbers at 0, so COM3 without an entry is /dev/ttyS2.
  return "/dev/ttyS" + std::to_string(comNumber - 1);
}

std::unique_ptr<SerialPort> OpenSerialDevice(const std::string& device, int baud, std::string& error) {
  error.clear();
  speed_t speed;
  if (!BaudConstant(baud, speed)) {
    error = ErrnoText("baud " + std::to_string(baud) + " " + device, EINVAL);
    return nullptr;
  }
  // O_NONBLOCK also keeps the open from waiting for a carrier, and O_NOCTTY keeps the device from
  // becoming the controlling terminal.
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = ErrnoText("open " + device, errno);
    return nullptr;
  }
  auto fail = [&](const char* what) {
    // The text is built first, because the calls after it may overwrite errno.
    error = ErrnoText(std::string(what) + " " + device, errno);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return nullptr;
  };
  // No sharing: a second opener, also another process, is refused.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail("lock");
  if (::ioctl(fd, TIOCEXCL) != 0) return fail("exclusive");
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return fail("tcgetattr");
  ::cfmakeraw(&t);
  // With HUPCL cleared, closing the port does not drop the modem lines.
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNBRK | BRKINT | PARMRK);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return fail("cfsetspeed");
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail("tcsetattr");
  // DTR and RTS held off. A pseudo-terminal has no modem lines: that is fine.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL && errno != ENOTSUP)
    return fail("modem lines");
  // Discards input that arrived before the port was set up, so the first read does not return old
  // bytes.
  if (::tcflush(fd, TCIFLUSH) != 0) return fail("tcflush");
  return std::make_unique<TermiosPort>(fd, device);
}

std::unique_ptr<SerialPort> OpenComPort(int comNumber, int baud, RegistryFile& registry, std::string& error) {
  std::string device = ComPortDevice(comNumber, registry);
  if (device.empty()) {
    error = ErrnoText("open COM" + std::to_string(comNumber), ENODEV);
    return nullptr;
  }
  return OpenSerialDevice(device, baud, error);
}

}  // namespace halvex
