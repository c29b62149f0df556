/*
 * Runs a device's boot code at the master end of a pseudo-terminal. Start opens both ends, links
 * the slave under its COM port name and then starts the thread; Run polls the master there and
 * passes bytes with the host's speed to SerialBootDevice, whose answers come back through
 * PtyBootLine on the same thread. A hang-up sets the shared master_ to -1, which ends the loop.
 * Stop wakes the poll and joins the thread, which must happen before the destructor closes the
 * descriptors.
 */
#include "platform/devsim/serialboot/SerialBootServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "platform/devsim/serialboot/SerialBootDevice.h"
#include "platform/devsim/simulator/SimulatedDevice.h"
#include "platform/serial/LineSpeed.h"
#include "platform/serial/SerialPort.h"

namespace devsim {

namespace {

// The device's end: the master of the pseudo-terminal.
class PtyBootLine : public SerialBootLine {
 public:
  PtyBootLine(int* master, std::atomic<bool>* hungUp, uint32_t lineRate)
      : master_(master), hungUp_(hungUp), lineRate_(lineRate) {}
  // The master does not block, so a write may take part of the bytes or none; the loop then waits
  // up to a second for room. When that wait fails, the rest is dropped without a report.
  void Send(const uint8_t* bytes, size_t length) override {
    size_t done = 0;
    while (done < length && *master_ >= 0) {
      ssize_t n = ::write(*master_, bytes + done, length - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return;
      pollfd p{*master_, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) return;
    }
    Pace(length);
  }
  uint32_t HostSpeed() override { return *master_ >= 0 ? platform::GetLineSpeed(*master_) : 0; }
  void HangUp() override {
    if (*master_ >= 0) ::close(*master_);
    *master_ = -1;
    *hungUp_ = true;
  }
  // A throttled line takes the time its bytes need at its rate.
  void Pace(size_t length) {
    if (lineRate_ == 0) return;
    // Ten bits go over the line for each byte: at 9600 baud and a line rate of 2 that is 960 * 2 =
    // 1920 bytes a second, so 192 bytes take 100 ms.
    uint64_t bytesPerSecond = uint64_t{HostSpeed() ? HostSpeed() : 9600} / 10 * lineRate_;
    if (bytesPerSecond == 0) return;
    owed_ += std::chrono::nanoseconds(length * 1000000000ull / bytesPerSecond);
    auto now = std::chrono::steady_clock::now();
    // The debt adds up against one fixed start, so late wake-ups do not pile up. More than 50 ms
    // past the due time the count starts afresh, or the idle time would let the next bytes through
    // unpaced.
    if (start_ == std::chrono::steady_clock::time_point{} || now > start_ + owed_ + std::chrono::milliseconds(50)) {
      start_ = now;
      owed_ = std::chrono::nanoseconds(length * 1000000000ull / bytesPerSecond);
    }
    std::this_thread::sleep_until(start_ + owed_);
  }

 private:
  int* master_;
  std::atomic<bool>* hungUp_;
  uint32_t lineRate_;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::nanoseconds owed_{0};
};

}  // namespace

std::unique_ptr<SerialBootServer> SerialBootServer::Start(std::shared_ptr<SimulatedDevice> device, int port,
                                                          std::string* error) {
  SerialBootSettings settings;
  if (!ReadSerialBootSettings(device->Name(), &settings, error)) return nullptr;
  // From here on an early return lets the destructor close what is already open; until linkPath_
  // is set, no link is removed.
  std::unique_ptr<SerialBootServer> server(new SerialBootServer);
  server->device_ = std::move(device);
  server->master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (server->master_ < 0 || ::grantpt(server->master_) != 0 || ::unlockpt(server->master_) != 0) {
    if (error) *error = "no pseudo-terminal";
    return nullptr;
  }
  server->slavePath_ = ::ptsname(server->master_);
  server->slave_ = ::open(server->slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  server->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (server->slave_ < 0 || server->wake_ < 0) {
    if (error) *error = "the pseudo-terminal cannot be opened";
    return nullptr;
  }
  std::filesystem::path link = platform::ComPortLinkPath(port);
  std::error_code ec;
  std::filesystem::create_directories(link.parent_path(), ec);
  std::filesystem::permissions(link.parent_path(), std::filesystem::perms::owner_all, ec);
  // The old link has to go first, because create_symlink fails on an existing name. The ec tested
  // below is that of create_symlink alone, which also fails if the folder could not be made.
  std::filesystem::remove(link, ec);
  std::filesystem::create_symlink(server->slavePath_, link, ec);
  if (ec) {
    if (error) *error = "cannot link " + link.string();
    return nullptr;
  }
  server->linkPath_ = link.string();
  RegisterSerialBootFaultKinds();
  server->thread_ = std::thread(&SerialBootServer::Run, server.get());
  return server;
}

SerialBootServer::~SerialBootServer() {
  Stop();
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  if (wake_ >= 0) ::close(wake_);
}

void SerialBootServer::Stop() {
  if (thread_.joinable()) {
    stop_ = true;
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (!linkPath_.empty()) {
    std::error_code ec;
    // Only our own link: another server may have replaced it.
    if (std::filesystem::read_symlink(linkPath_, ec) == slavePath_) std::filesystem::remove(linkPath_, ec);
    linkPath_.clear();
  }
}

uint32_t SerialBootServer::HostSpeed() const { return slave_ >= 0 ? platform::GetLineSpeed(slave_) : 0; }

void SerialBootServer::Run() {
  SerialBootSettings settings;
  std::string error;
  ReadSerialBootSettings(device_->Name(), &settings, &error);
  PtyBootLine line(&master_, &hungUp_, settings.lineRate);
  // Declared after line, so it is destroyed first: the boot code keeps a reference to line.
  std::unique_ptr<SerialBootDevice> boot = SerialBootDevice::Open(*device_, line, &error);
  if (!boot) {
    device_->LogEvent("serialboot: " + error);
    return;
  }
  uint8_t buffer[4096];
  bool due = false;
  while (!stop_ && master_ >= 0) {
    pollfd p[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // Unrequested bytes go out a few milliseconds apart, as a device
    // busy between them would send them.
    int ready = ::poll(p, 2, due ? 5 : 200);
    if (ready == 0 && due) {
      due = boot->Tick();
      continue;
    }
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0 || (p[1].revents & POLLIN)) continue;
    if (p[0].revents & POLLIN) {
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) {
        uint32_t hostSpeed = platform::GetLineSpeed(master_);
        // The time the bytes need on the wire passes before the device sees them; the speed was
        // read earlier, so a change during the wait does not count for them.
        line.Pace(static_cast<size_t>(n));
        boot->OnBytes(buffer, static_cast<size_t>(n), hostSpeed);
        due = boot->Tick();
      }
    }
  }
}

}  // namespace devsim
