#pragma once
// Boot links for tests: over the simulator's pseudo-terminal on a clock
// faster than real, or over a scripted port.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "serial_programmer/link/BootLink.h"
#include "serial_programmer/port/SerialTiming.h"
#include "serial_programmer/port/TermiosSerialPort.h"
#include "serial_programmer/support/ScriptedSerialPort.h"
#include "serial_programmer/support/SerialBootFixture.h"

namespace flintmark_test {

// Sanitized builds run several times slower, so their link clock runs
// nearer real time: a loaded machine must not make the host give up on an
// answer the device thread has not yet been scheduled to send.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kLinkClockDivisor = 2;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int kLinkClockDivisor = 2;
#else
inline constexpr int kLinkClockDivisor = 5;
#endif
#else
inline constexpr int kLinkClockDivisor = 5;
#endif

class SimulatedLinkTest : public ::testing::Test {
 protected:
  // Serves a device with the settings and opens a link to it.
  void Serve(const devsim::SerialBootSettings& settings = {}, const std::string& devicePassword = "",
             const char* linkPassword = nullptr, bool keepTrying = false) {
    fixture_ = std::make_unique<SerialBootFixture>(settings, devicePassword);
    ASSERT_TRUE(fixture_->Ok()) << fixture_->Error();
    link_ = std::make_unique<flintmark::BootLink>(fixture_->Port(), flintmark::kSessionSpeed, linkPassword, keepTrying,
                                                  flintmark::BootLink::PortFactory(), &timing_);
    ASSERT_TRUE(link_->OpenPort());
  }
  void ServeSynchronised(const devsim::SerialBootSettings& settings = {}) {
    Serve(settings);
    ASSERT_TRUE(link_->Synchronise(nullptr));
    fixture_->ClearJournal();
  }
  flintmark::TermiosSerialPort& Port() { return *static_cast<flintmark::TermiosSerialPort*>(link_->Port()); }
  // Units the host sent that reached the device, one per protocol unit.
  std::vector<std::vector<uint8_t>> HostUnits() { return fixture_->HostUnits(); }
  size_t CountHostUnits(const std::vector<uint8_t>& unit) {
    size_t n = 0;
    for (const auto& u : HostUnits()) n += u == unit;
    return n;
  }

  flintmark::RecordingSerialTiming timing_{kLinkClockDivisor};
  std::unique_ptr<SerialBootFixture> fixture_;
  std::unique_ptr<flintmark::BootLink> link_;
};

class ScriptedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link_ = std::make_unique<flintmark::BootLink>(
        1, flintmark::kSessionSpeed, password_, false,
        [this] { return std::make_unique<ScriptedSerialPort>(&line_); }, &timing_);
    ASSERT_TRUE(link_->OpenPort());
  }
  void Script(const std::vector<uint8_t>& answers) { line_.answers.assign(answers.begin(), answers.end()); }
  std::vector<uint8_t> Written() const {
    std::vector<uint8_t> all;
    for (const auto& w : line_.writes) all.insert(all.end(), w.begin(), w.end());
    return all;
  }

  const char* password_ = nullptr;
  flintmark::RecordingSerialTiming timing_{0};
  ScriptedSerialPort::Shared line_;
  std::unique_ptr<flintmark::BootLink> link_;
};

}  // namespace flintmark_test
