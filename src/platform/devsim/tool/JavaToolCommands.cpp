/*
 * Adds Java modules to a simulated device's folder, lists what it holds, and plays the device on a
 * pseudo-terminal until a signal ends the run. JavaAdd and ServeSerial both take the device lock
 * before they change or serve anything. JavaAdd releases it at its single exit, while ServeSerial
 * passes it on to the SimulatedDevice, or to ServeSerialBoot when the folder has a serial-boot
 * file. While serving, bytes read from the master end go to JavaSerialSide, which is given a
 * PtyLine that writes to the same descriptor.
 */
#include "JavaToolCommands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/java/JavaVmPersonality.h"
#include "platform/devsim/java/JavaVmState.h"
#include "platform/devsim/simulator/SimulatedDevice.h"
#include "platform/serial/SerialPort.h"
#include "SerialBootToolCommands.h"
#include "platform/devsim/serialboot/SerialBootSettings.h"

namespace devsim_tool {

namespace {

constexpr int kOk = 0, kUsage = 1, kFailed = 2, kHeld = 3;

// Set from the signal handler and polled by the serving loop, so the link removal and close happen
// on the normal path and not inside the handler.
std::atomic<bool> stopServing{false};

void StopServing(int) { stopServing = true; }

// The pseudo-terminal's master end as the device's serial line. Speeds and
// modem lines do not exist on it: the host's DTR is its slave end being
// open.
class PtyLine : public devsim::JavaSerialLine {
 public:
  explicit PtyLine(int fd) : fd_(fd) {}
  // Resumes after short writes: with length 10 and a first write of 6, the next one offers bytes 6
  // to 9. When there is no room it waits up to a second, then gives up on the rest without telling
  // the caller.
  void Send(const uint8_t* bytes, size_t length) override {
    size_t done = 0;
    while (done < length) {
      ssize_t n = ::write(fd_, bytes + done, length - done);
      if (n <= 0) {
        pollfd p{fd_, POLLOUT, 0};
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        if (::poll(&p, 1, 1000) <= 0) return;
        continue;
      }
      done += static_cast<size_t>(n);
    }
  }
  void SetSpeed(uint32_t) override {}
  void SetReady(bool) override {}

 private:
  // Borrowed: ServeSerial opens and closes it, so the line must not be used after that close.
  int fd_;
};

}  // namespace

bool JavaCreateOption(const std::string& option, uint32_t value, devsim::DeviceIdentity* id, bool* bad) {
  if (option == "--os-version") id->osVersion = value;
  else if (option == "--vm-version") id->vmVersion = value;
  else if (option == "--radio-id") id->radioId = value;
  else if (option == "--waf-mask") id->wafMask = value;
  else if (option == "--java-info-length") {
    // 16 and 32 are both accepted. A value outside still gets stored and the function still
    // returns true, so the caller has to look at *bad, which is never cleared here.
    if (value < 16 || value > 32) *bad = true;
    id->javaInfoLength = value;
  } else {
    return false;
  }
  return true;
}

void ShowJava(const std::string& name) {
  devsim::JavaVmState state(name);
  for (const devsim::JavaModule& m : state.Modules())
    std::cout << "java module = " << m.handle << " " << m.facts.name << " " << m.facts.version << " "
              << m.bytes.size() << (m.flags ? " flags " + std::to_string(m.flags) : std::string()) << "\n";
  for (const devsim::JavaGroup& g : state.Groups()) std::cout << "java group = " << g.handle << " " << g.name << "\n";
}

int JavaAdd(const std::vector<std::string>& args) {
  // The comma operator prints the message first, then makes the exit code the returned value.
  if (args.size() != 2) return std::cerr << "loader-devsim: java-add takes a name and a file\n", kUsage;
  const std::string& name = args[0];
  std::string error;
  if (!devsim::IsPlainDeviceFolder(name, &error)) return std::cerr << "loader-devsim: " << error << "\n", kFailed;
  // Held until UnlockDevice at the end. The code between must not return early, so failures are
  // collected in result.
  int lock = devsim::TryLockDevice(name);
  if (lock < 0) return std::cerr << "loader-devsim: " << name << " is held by a running process\n", kHeld;
  std::string content;
  int result = kOk;
  if (args[1] == "--built-in") {
    devsim::JavaVmState state(name);
    // A refused module does not stop the remaining ones, but the command then ends with kFailed.
    for (const std::vector<uint8_t>& cod : devsim::BuiltInJavaModules()) {
      uint16_t handle = 0;
      if (!state.StoreCod(cod, 0, &handle)) result = kFailed;
    }
  } else if (!devsim::ReadWholeFile(args[1], &content)) {
    std::cerr << "loader-devsim: cannot read " << args[1] << "\n";
    result = kFailed;
  } else {
    std::vector<uint8_t> bytes(content.begin(), content.end());
    std::vector<devsim::ArchiveEntry> entries;
    // Zip archives begin with the letters PK; other content is taken as one cod under the file's
    // own name. The size test comes first so that short files are not indexed past their end.
    if (bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K') {
      if (!devsim::ReadStoredArchive(bytes, &entries) || entries.empty()) result = kFailed;
    } else {
      entries.emplace_back(args[1], bytes);
    }
    devsim::JavaVmState state(name);
    for (const auto& [entry, cod] : entries) {
      uint16_t handle = 0;
      // The test of result comes first, so entries left by an archive that failed to read are not
      // stored. Nothing is rolled back here: if the second of three cods is refused, the first
      // stays and the third is not tried.
      if (result != kOk || !state.StoreCod(cod, 0, &handle)) {
        result = kFailed;
        break;
      }
      std::cout << "stored " << state.FindModule(handle)->facts.name << " as " << handle << "\n";
    }
    if (result != kOk) std::cerr << "loader-devsim: " << args[1] << " is no cod or archive of cods\n";
  }
  devsim::UnlockDevice(lock);
  return result;
}

int ServeSerial(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[1] != "--serial") return std::cerr << "loader-devsim: serve takes a name and --serial\n", kUsage;
  const std::string& name = args[0];
  int lock = devsim::TryLockDevice(name);
  if (lock < 0) return std::cerr << "loader-devsim: " << name << " is missing or held by a running process\n", kHeld;
  // From here ServeSerialBoot is responsible for the lock, on its failure paths too.
  if (devsim::HasSerialBootFile(name)) return ServeSerialBoot(name, lock);
  devsim::DeviceIdentity id;
  devsim::DeviceMode mode;
  std::string error;
  if (!devsim::ReadDeviceFolder(name, &id, &mode, &error)) {
    devsim::UnlockDevice(lock);
    return std::cerr << "loader-devsim: " << error << "\n", kFailed;
  }
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    devsim::UnlockDevice(lock);
    return std::cerr << "loader-devsim: no pseudo-terminal\n", kFailed;
  }
  // ptsname returns a buffer that a later call may overwrite, hence the copy.
  std::string slave = ::ptsname(master);
  std::filesystem::path link = platform::ComPortLinkPath(static_cast<int>(id.port));
  std::error_code ec;
  std::filesystem::create_directories(link.parent_path(), ec);
  std::filesystem::permissions(link.parent_path(), std::filesystem::perms::owner_all, ec);
  // A link left by an earlier run would make create_symlink fail. Each call resets ec, so the
  // check below sees the outcome of create_symlink alone.
  std::filesystem::remove(link, ec);
  std::filesystem::create_symlink(slave, link, ec);
  if (ec) {
    ::close(master);
    devsim::UnlockDevice(lock);
    return std::cerr << "loader-devsim: cannot link " << link.string() << "\n", kFailed;
  }
  devsim::RegisterJavaFaultKinds();
  // The device takes the lock along, which is why no path below calls UnlockDevice.
  auto device = std::make_shared<devsim::SimulatedDevice>(name, id, mode, lock);
  device->LoadFaults();
  PtyLine line(master);
  auto side = std::make_unique<devsim::JavaSerialSide>(*device, line);
  // The handlers are in place before the link path is printed, so a parent that waits for that
  // line can stop the process and still get the link removed.
  signal(SIGTERM, StopServing);
  signal(SIGINT, StopServing);
  std::cout << link.string() << std::endl;
  bool hostThere = false;
  uint8_t buffer[4096];
  while (!stopServing) {
    // The 100 ms limit bounds how long a stop request can go unnoticed if the signal lands just
    // before poll starts.
    pollfd p{master, POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Input is read before a hangup is considered, so bytes the host wrote just before closing
    // still reach the device.
    if (p.revents & POLLIN) {
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        hostThere = true;
        side->OnBytes(buffer, static_cast<size_t>(n));
        continue;
      }
    }
    // hostThere, set by the first bytes received, limits this to one OnHostReady(false) per
    // session. Poll returns at once while the slave end is closed, so without the sleep the loop
    // would spin.
    if (p.revents & (POLLHUP | POLLERR)) {
      // Nobody holds the other end: the host's DTR is down.
      if (hostThere) side->OnHostReady(false);
      hostThere = false;
      ::usleep(20000);
    }
  }
  // Destroyed while the line and its descriptor are still usable, since it holds on to both the
  // device and the line.
  side.reset();
  std::filesystem::remove(link, ec);
  ::close(master);
  return kOk;
}

}  // namespace devsim_tool
