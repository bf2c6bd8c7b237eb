#pragma once
// One serial line of a reader loop, as the poller sees it. The termios port
// below implements it for real lines and pseudo-terminals; tests put a
// scripted port with a virtual clock in its place.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace halvex {

class RegistryFile;

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Takes what has arrived, at most `size` bytes, without waiting.
  // Returns the number of bytes stored (> 0), 0 when nothing is waiting,
  // -1 on a failure of the line (ErrorText() tells which).
  virtual int Read(std::uint8_t* buffer, std::size_t size) = 0;

  // Waits at most `timeoutMs` (0: just looks) until a byte can be read.
  // Returns 1 when one is waiting, 0 when the time ran out, -1 on a
  // failure (a hang-up included). A signal may end the wait early with 0.
  virtual int WaitReadable(int timeoutMs) = 0;

  // Writes the whole buffer in one go. Returns the number of bytes the line
  // took (size on success, less on a short write) or -1 on a failure.
  virtual int Write(const std::uint8_t* data, std::size_t size) = 0;

  // Discards everything received and not yet read. The transmit side is
  // left alone. False on a failure.
  virtual bool PurgeInput() = 0;

  // Releases the line; further calls fail. Harmless when already closed.
  virtual void Close() = 0;

  // Text of the last failure, "" when none.
  virtual std::string ErrorText() const = 0;
};

// The device behind "COMn": the registry's serial-port map
// (HARDWARE\DEVICEMAP\SERIALCOMM, value name = device, data = "COMn") wins;
// unmapped, COMn is /dev/ttyS{n-1}. Empty for a number below 1.
std::string ComPortDevice(int comNumber, RegistryFile& registry);

// Opens a device as a reader line: exclusive, raw, `baud` 8N1, no flow
// control, DTR and RTS dropped, receive side emptied. Null on failure with
// the reason in `error` ("open /dev/ttyS0: Device or resource busy").
std::unique_ptr<SerialPort> OpenSerialDevice(const std::string& device, int baud, std::string& error);

// ComPortDevice + OpenSerialDevice.
std::unique_ptr<SerialPort> OpenComPort(int comNumber, int baud, RegistryFile& registry, std::string& error);

}  // namespace halvex
