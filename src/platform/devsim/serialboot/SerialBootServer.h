#pragma once
// Serves a serial-boot device on a new pseudo-terminal linked as
// $LOADER_HOME/serial/COM<port>, from a thread of its own. The server
// holds a slave descriptor itself, so the master never reads EIO between
// host sessions; it reads the host's speed from the line's settings.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace devsim {

class SimulatedDevice;

class SerialBootServer {
 public:
  // Null with a reason when the device has no serial-boot settings or no
  // pseudo-terminal can be made.
  static std::unique_ptr<SerialBootServer> Start(std::shared_ptr<SimulatedDevice> device, int port,
                                                 std::string* error);
  ~SerialBootServer();
  SerialBootServer(const SerialBootServer&) = delete;
  SerialBootServer& operator=(const SerialBootServer&) = delete;

  const std::string& SlavePath() const { return slavePath_; }
  const std::string& LinkPath() const { return linkPath_; }
  // The line's speed as the host set it.
  uint32_t HostSpeed() const;
  // The device hung up (a fault) and the master is closed.
  bool HungUp() const { return hungUp_; }
  // Stops serving and removes the link.
  void Stop();

 private:
  SerialBootServer() = default;
  void Run();

  std::shared_ptr<SimulatedDevice> device_;
  int master_ = -1;
  int slave_ = -1;
  int wake_ = -1;
  std::string slavePath_;
  std::string linkPath_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hungUp_{false};
  std::thread thread_;
};

}  // namespace devsim
