/*
 * Opens the slave side of a pseudo-terminal as a serial port and checks it from the master side,
 * so no hardware is needed. COM numbers become device paths through a registry file that the
 * fixture writes for the test. The tests cover exclusive use, baud rates, raw transfer, purging
 * and error texts. Since the pseudo-terminal stays open for the whole test, settings outlive a
 * closed port and can be read through a second descriptor.
 */
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/Pty.h"
#include "platform/RegistryFile.h"

namespace halvex {
namespace {

class SerialLine : public ::testing::Test {
 protected:
  SerialLine() {
    Dir = std::filesystem::path(::testing::TempDir()) /
          ("serial-" + std::to_string(std::random_device{}()) + "-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(Dir);
  }
  ~SerialLine() override { std::filesystem::remove_all(Dir); }

  std::string Registry(const std::string& values) {
    const auto path = Dir / "HalvexServer.reg";
    std::ofstream out(path, std::ios::binary);
    out << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n" << values;
    return path.string();
  }
  // The first read may wait the full timeout; after that, 50 ms of silence ends the collection, so
  // a finished transfer costs little extra time. An error ends it too, and what came before is
  // still returned.
  std::string Drain(int timeoutMs = 2000) {
    std::string got;
    std::uint8_t buf[64];
    int n;
    while ((n = PtyPair.Read(buf, sizeof buf, timeoutMs)) > 0) {
      got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
      timeoutMs = 50;
    }
    return got;
  }

  std::filesystem::path Dir;
  Pty PtyPair;
};

TEST_F(SerialLine, ComNamesResolveThroughTheRegistryMap) {
  RegistryFile reg(Registry("\"/dev/pts/77\"=\"COM3\"\r\n\"/dev/ttyUSB0\"=\"com5\"\r\n"));
  struct Case {
    int com;
    const char* device;
  };
  // A map entry wins, and com5 in small letters counts as one. Without an entry, the number less
  // one is put after ttyS, so 12 gives /dev/ttyS11, and 0 names no device.
  for (const Case& c : {Case{3, "/dev/pts/77"}, Case{5, "/dev/ttyUSB0"}, Case{1, "/dev/ttyS0"},
                        Case{12, "/dev/ttyS11"}, Case{0, ""}}) {
    EXPECT_EQ(ComPortDevice(c.com, reg), c.device) << c.com;
  }
}

TEST_F(SerialLine, OpensAMappedPortExclusively) {
  ASSERT_TRUE(PtyPair.Ok()) << PtyPair.Error();
  RegistryFile reg(Registry("\"" + PtyPair.SlavePath() + "\"=\"COM7\"\r\n"));
  std::string error;
  auto port = OpenComPort(7, 9600, reg, error);
  ASSERT_TRUE(port) << error;
  EXPECT_EQ(error, "");

  // The first port still holds the line, so this open has to fail with an error that names the
  // device.
  auto second = OpenSerialDevice(PtyPair.SlavePath(), 9600, error);
  EXPECT_FALSE(second);
  EXPECT_NE(error.find(PtyPair.SlavePath()), std::string::npos) << error;

  port->Close();
  auto again = OpenSerialDevice(PtyPair.SlavePath(), 9600, error);
  ASSERT_TRUE(again) << error;

  // Closed, the line leaves no exclusive mark behind, although another
  // descriptor of the device (the pseudo-terminal's own) stays open: else
  // only root could open it again.
  again->Close();
  const int fd = ::open(PtyPair.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Starts at -1 so that the 0 expected below can come from nothing but the ioctl.
  int exclusive = -1;
  EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  ::close(fd);
}

TEST_F(SerialLine, OpenFailuresSayWhy) {
  std::string error;
  EXPECT_FALSE(OpenSerialDevice((Dir / "ttyNone").string(), 9600, error));
  EXPECT_EQ(error, "open " + (Dir / "ttyNone").string() + ": No such file or directory");
  ASSERT_TRUE(PtyPair.Ok());
  EXPECT_FALSE(OpenSerialDevice(PtyPair.SlavePath(), 12345, error));
  EXPECT_NE(error.find("Invalid argument"), std::string::npos) << error;
}

TEST_F(SerialLine, EachSupportedBaudRateIsSetAndAnyOtherRefused) {
  ASSERT_TRUE(PtyPair.Ok()) << PtyPair.Error();
  struct Case {
    int baud;
    speed_t speed;  // B0: refused
  };
  const Case cases[] = {
      {1200, B1200},   {2400, B2400},   {4800, B4800}, {9600, B9600}, {19200, B19200},
      {38400, B38400}, {57600, B57600}, {115200, B115200},
      {0, B0},         {-9600, B0},     {300, B0},     {9601, B0},    {12345, B0},    {230400, B0},
  };
  // All cases share one pseudo-terminal, so each port has to let go of it, whether its rate was
  // set or refused, before the next one can open.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    std::string error;
    auto port = OpenSerialDevice(PtyPair.SlavePath(), c.baud, error);
    if (c.speed == B0) {
      EXPECT_FALSE(port);
      EXPECT_EQ(error, "baud " + std::to_string(c.baud) + " " + PtyPair.SlavePath() + ": Invalid argument");
      continue;
    }
    ASSERT_TRUE(port) << error;
    // The speed stays with the line after the close (the pseudo-terminal
    // keeps it open); read it through a descriptor of its own.
    port->Close();
    const int fd = ::open(PtyPair.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), c.speed);
    EXPECT_EQ(::cfgetispeed(&t), c.speed);
    ::close(fd);
  }
  // A refused rate leaves the line free for the next opener.
  std::string error;
  EXPECT_TRUE(OpenSerialDevice(PtyPair.SlavePath(), 9600, error)) << error;
}

TEST_F(SerialLine, EveryByteValuePassesUntouchedBothWays) {
  ASSERT_TRUE(PtyPair.Ok());
  std::string error;
  auto port = OpenSerialDevice(PtyPair.SlavePath(), 9600, error);
  ASSERT_TRUE(port) << error;
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Flow-control and line-end bytes are the ones a cooked line would eat.
  all += std::string("\x03\x0A\x0D\x11\x13\x0D\x0A", 7);

  ASSERT_EQ(port->Write(reinterpret_cast<const std::uint8_t*>(all.data()), all.size()), static_cast<int>(all.size()));
  EXPECT_EQ(Drain(), all);

  ASSERT_TRUE(PtyPair.Write(reinterpret_cast<const std::uint8_t*>(all.data()), all.size()));
  std::string got;
  std::uint8_t buf[64];
  // One read takes at most 64 bytes and the text has 256 + 7 = 263, so at least five rounds are
  // needed. Each round waits first, because Read returns 0 when nothing has arrived yet.
  while (got.size() < all.size()) {
    ASSERT_EQ(port->WaitReadable(5000), 1);
    const int n = port->Read(buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, all);
}

TEST_F(SerialLine, PurgeDropsWhatWaitsAndReadNeverBlocks) {
  ASSERT_TRUE(PtyPair.Ok());
  std::string error;
  auto port = OpenSerialDevice(PtyPair.SlavePath(), 9600, error);
  ASSERT_TRUE(port) << error;
  std::uint8_t b = 0;
  EXPECT_EQ(port->Read(&b, 1), 0);
  EXPECT_EQ(port->WaitReadable(0), 0);
  const std::uint8_t stale[] = {0x01, 0x31, 0x43};
  ASSERT_TRUE(PtyPair.Write(stale, sizeof stale));
  // Waits until bytes have arrived; a purge that ran earlier could find nothing to drop, and they
  // would turn up after it.
  ASSERT_EQ(port->WaitReadable(5000), 1);
  EXPECT_TRUE(port->PurgeInput());
  EXPECT_EQ(port->Read(&b, 1), 0);
  port->Close();
  // On an open line with nothing waiting Read gives 0; -1 marks a failed read, here on a closed
  // port, and ErrorText then has something to say.
  EXPECT_EQ(port->Read(&b, 1), -1);
  EXPECT_NE(port->ErrorText(), "");
}

}  // namespace
}  // namespace halvex
