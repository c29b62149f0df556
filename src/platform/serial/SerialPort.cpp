/*
 * Opens a tty in raw mode and moves bytes through it with poll and non-blocking reads and writes.
 * OpenComPort first looks for a link for the port number and opens that tty; without one it asks
 * the registered provider. The port object owns the descriptor and closes it when destroyed, which
 * also ends the lock taken at opening.
 */
#include "platform/serial/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/core/LoaderHome.h"
#include "platform/serial/LineSpeed.h"

namespace platform {

namespace {

class TtySerialPort : public SerialPort {
 public:
  explicit TtySerialPort(int fd) : fd_(fd) {}
  ~TtySerialPort() override { close(fd_); }

  bool SetSpeed(uint32_t baud) override { return SetLineSpeed(fd_, baud); }

  bool SetDtr(bool on) override {
    int bits = TIOCM_DTR;
    if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    // Without modem lines there is nothing to switch, so this counts as success. NoModemLines
    // reads errno and must directly follow the failed ioctl.
    return NoModemLines();
  }

  bool Dsr() override {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) == 0) return (bits & TIOCM_DSR) != 0;
    if (!NoModemLines()) return false;
    // A pseudo-terminal has no modem lines: the other end is ready while
    // it is open.
    pollfd p{fd_, 0, 0};
    // No events are requested, as poll reports hang-ups and errors regardless.
    return poll(&p, 1, 0) >= 0 && !(p.revents & (POLLHUP | POLLERR));
  }

  void Purge() override { tcflush(fd_, TCIOFLUSH); }

  long Read(void* buffer, size_t size, std::chrono::milliseconds timeout) override {
    if (size == 0) return 0;
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0 || !(p.revents & POLLIN)) return 0;
    ssize_t got = read(fd_, buffer, size);
    if (got < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    return static_cast<long>(got);
  }

  long Write(const void* bytes, size_t size) override {
    ssize_t put = write(fd_, bytes, size);
    if (put < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    return static_cast<long>(put);
  }

  Wait WaitReady(bool forWriting, int timeoutMs, int abortFd) override {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so interrupted polls do not lengthen the wait.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    bool peerGone = false;
    for (;;) {
      int left = -1;
      if (timeoutMs >= 0) {
        // Rounded up: with 0.4 ms left poll waits 1 ms, where rounding down would end the wait
        // early.
        auto rest = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        left = rest > 0 ? static_cast<int>(rest) : 0;
      }
      // poll skips negative descriptors, which is how a missing abortFd or a line whose peer has
      // gone is left out.
      pollfd p[2] = {{peerGone ? -1 : fd_, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0},
                     {abortFd, POLLIN, 0}};
      if (peerGone && abortFd < 0 && left < 0) return Wait::Failed;  // would wait for ever on nothing
      int ready = poll(p, 2, left);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Wait::Failed;
      }
      // Checked first, so an abort wins over data that arrives at the same moment.
      if (p[1].revents & POLLIN) return Wait::Aborted;
      if (ready == 0) return Wait::TimedOut;
      if (p[0].revents & (forWriting ? POLLOUT : POLLIN)) return Wait::Ready;
      if (p[0].revents & (POLLHUP | POLLERR)) peerGone = true;  // wait out the deadline on the abort alone
      if (p[0].revents & POLLNVAL) return Wait::Failed;
    }
  }

 private:
  // The ioctl failed because the tty has no modem lines at all.
  bool NoModemLines() const { return errno == ENOTTY || errno == EINVAL; }

  int fd_;
};

struct Providers {
  std::mutex lock;
  ComPortProvider provider;
};

Providers& TheProviders() {
  // Not destroyed, so ports can still be opened while other statics are torn down at exit.
  static Providers* providers = new Providers;
  return *providers;
}

}  // namespace

std::unique_ptr<SerialPort> OpenTtySerialPort(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a carrier and O_NOCTTY keeps the tty from becoming
  // the controlling terminal.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  termios settings;
  if (!isatty(fd) || tcgetattr(fd, &settings) != 0) {
    // Saved because close may overwrite errno, which the caller reads.
    int saved = errno ? errno : ENOTTY;
    close(fd);
    errno = saved;
    return nullptr;
  }
  // Not shared; a pseudo-terminal may refuse this, which is harmless. The
  // lock also keeps out a second open by this user (TIOCEXCL lets root in).
  ioctl(fd, TIOCEXCL);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    errno = EBUSY;
    return nullptr;
  }
  cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both at 0 a read returns at once with what is there; the waiting is left to poll.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  // The speed comes second, since tcsetattr writes back the old rate held in `settings`.
  if (tcsetattr(fd, TCSANOW, &settings) != 0 || !SetLineSpeed(fd, 9600)) {
    int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  tcflush(fd, TCIOFLUSH);
  return std::make_unique<TtySerialPort>(fd);
}

SerialPort::Wait SerialPort::WaitReady(bool, int, int) { return Wait::Failed; }

void SetComPortProvider(ComPortProvider provider) {
  Providers& p = TheProviders();
  std::lock_guard<std::mutex> hold(p.lock);
  p.provider = std::move(provider);
}

std::filesystem::path ComPortLinkPath(int number) {
  return LoaderHome() / "serial" / ("COM" + std::to_string(number));
}

std::unique_ptr<SerialPort> OpenComPort(int number) {
  if (number < 0) return nullptr;
  std::error_code ec;
  std::filesystem::path link = ComPortLinkPath(number);
  // Tests the link itself, not its target: a dangling link yields null instead of falling through
  // to the provider.
  if (std::filesystem::exists(std::filesystem::symlink_status(link, ec))) return OpenTtySerialPort(link.string());
  ComPortProvider provider;
  {
    Providers& p = TheProviders();
    std::lock_guard<std::mutex> hold(p.lock);
    // Copied so that the provider runs without the lock and may itself call SetComPortProvider.
    provider = p.provider;
  }
  return provider ? provider(number) : nullptr;
}

}  // namespace platform
