#pragma once
// The host's end of a serial line: a tty or pseudo-terminal through
// termios, or a line that a device simulator provides. "COM n" is the link
// $LOADER_HOME/serial/COM<n> when it exists, else what the registered
// provider gives for n.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Raw 8N1, no flow control, at the given speed.
  virtual bool SetSpeed(uint32_t baud) = 0;
  virtual bool SetDtr(bool on) = 0;
  // The peer's readiness (DSR); false also when it cannot be read.
  virtual bool Dsr() = 0;
  // Drops what waits in both directions.
  virtual void Purge() = 0;
  // Waits at most `timeout` for the first byte, then takes what is there:
  // the number of bytes (0 when the time passed), -1 on a read error.
  virtual long Read(void* buffer, size_t size, std::chrono::milliseconds timeout) = 0;
  // The number of bytes taken (0 when none could be), -1 on a write error.
  virtual long Write(const void* bytes, size_t size) = 0;

  enum class Wait { Ready, TimedOut, Aborted, Failed };
  // Waits until the line has data (or room, when writing), `timeoutMs`
  // passes (-1: no limit) or `abortFd` (-1: none) becomes readable. A line
  // whose other end is gone is never ready: the wait runs to its deadline,
  // as it would on an unplugged cable. Lines without a descriptor answer
  // Failed.
  virtual Wait WaitReady(bool forWriting, int timeoutMs, int abortFd);
};

// Opens a tty or pseudo-terminal for exclusive use at 9600 baud; null with
// errno set when it cannot be opened or set up.
std::unique_ptr<SerialPort> OpenTtySerialPort(const std::string& path);

using ComPortProvider = std::function<std::unique_ptr<SerialPort>(int number)>;
// Where COM ports without a link come from (the device simulator); an
// empty provider removes it.
void SetComPortProvider(ComPortProvider provider);

std::filesystem::path ComPortLinkPath(int number);
// Null when there is no such port.
std::unique_ptr<SerialPort> OpenComPort(int number);

}  // namespace platform
