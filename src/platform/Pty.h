#pragma once
// A pseudo-terminal pair: the slave side is a serial device that a reader
// loop opens by path, the master side is its far end (the test reader
// simulator). The slave starts in raw mode and stays open here too, so the
// master never reads a hang-up while the loop closes and reopens its port.
#include <cstddef>
#include <cstdint>
#include <string>

namespace halvex {

class Pty {
 public:
  Pty();   // opens the pair; Ok() tells whether it worked
  ~Pty();  // closes both ends
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool Ok() const { return FMaster >= 0; }
  const std::string& Error() const { return FError; }
  // Path of the slave device ("/dev/pts/7").
  const std::string& SlavePath() const { return FSlavePath; }

  // Master side. Waits at most timeoutMs for bytes and reads what has
  // arrived: > 0 bytes, 0 none, -1 failure.
  int Read(std::uint8_t* buffer, std::size_t size, int timeoutMs);
  // Writes all bytes; false on a failure.
  bool Write(const std::uint8_t* data, std::size_t size);
  // Bytes that arrived at the master side and wait to be read.
  std::size_t Unread() const;

 private:
  int FMaster = -1;  // owned
  int FSlave = -1;   // owned
  std::string FSlavePath;
  std::string FError;
};

}  // namespace halvex
