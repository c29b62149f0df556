/*
 * Builds simulated bootroms from a short description and puts faults on them by a line of text. A
 * test derives from the fixture, calls MakeBootrom, and adds faults to the device it gets back.
 * The notifier keeps its records under a lock, because calls may come from threads other than the
 * test's.
 */
#pragma once
// Simulated bootrom devices and a notifier that other threads may call.

#include <mutex>

#include "cfp/support/ByteBuilders.h"
#include "cfp/support/RecordingNotifier.h"
#include "platform/devsim/bootrom/BootromPersonality.h"
#include "platform/devsim/DeviceSimTestSupport.h"

namespace cfp_test {

// The mutex is not recursive, so an override here must not be called from inside another one. The
// records themselves are public in the base class, and reading them directly does not take the
// lock.
class LockedNotifier : public RecordingNotifier {
 public:
  void Progress(int stage, int value, int extra) override {
    std::lock_guard<std::mutex> hold(lock_);
    RecordingNotifier::Progress(stage, value, extra);
  }
  const char* GetPassword(int triesLeft) override {
    std::lock_guard<std::mutex> hold(lock_);
    return RecordingNotifier::GetPassword(triesLeft);
  }
  void Log(int level, const char* text) override {
    std::lock_guard<std::mutex> hold(lock_);
    RecordingNotifier::Log(level, text);
  }
  bool HasLine(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    // The whole line must match, with its leading spaces and final dots.
    for (auto& line : logs)
      if (line.text == text) return true;
    return false;
  }

 private:
  std::mutex lock_;
};

// The defaults describe a secure bootrom without a password; a test changes only what it needs.
struct BootromDevice {
  bool secure = true;
  bool old = false;
  std::string password;  // none when empty
  uint32_t passwordTries = 10;
  size_t metricsSize = 180;
  devsim::DeviceMode mode = devsim::DeviceMode::Bootrom;
  uint32_t networkType = 0;
};

class BootromFixture : public devsim_test::SimulatorFixture {
 protected:
  std::shared_ptr<devsim::SimulatedDevice> MakeBootrom(const std::string& name, uint32_t pin,
                                                       const std::function<void(BootromDevice&)>& change = nullptr) {
    BootromDevice spec;
    // Runs before the device is built, because the identity and the metrics are made from the spec
    // below.
    if (change) change(spec);
    devsim::DeviceIdentity id = devsim_test::Identity(pin);
    id.networkType = spec.networkType;
    if (!spec.password.empty()) {
      EXPECT_TRUE(devsim::PasswordDigestHex(spec.password, &id.passwordSha1));
      // The maximum stays at 10 whatever passwordTries says, so a test can ask for a device with
      // more tries left than its maximum.
      id.passwordMaximum = 10;
      id.passwordLeft = spec.passwordTries;
    }
    Record metrics = BootromMetrics(0x60007, 0x00000505, spec.metricsSize);
    if (!spec.secure) metrics.U32(124, 1);
    std::string error;
    auto device = devsim::Simulator::Instance().Create(name, id, spec.mode, &error, metrics.bytes());
    EXPECT_TRUE(device) << error;
    if (spec.old) {
      EXPECT_TRUE(devsim::WritePrivateFile(devsim::DeviceFolderPath(name) / "bootrom", "old = 1\n"));
    }
    return device;
  }

  void AddFault(const std::shared_ptr<devsim::SimulatedDevice>& device, const std::string& line) {
    devsim::Fault fault;
    // An assertion that fails leaves only this helper: the test is marked as failed but goes on
    // without the fault.
    ASSERT_TRUE(devsim::ParseFault(line, &fault)) << line;
    device->Faults().Add(fault);
  }
};

}  // namespace cfp_test
