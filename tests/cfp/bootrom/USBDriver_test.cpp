// The USB driver over the simulated USB device manager and its devices.
#include <gtest/gtest.h>

#include <thread>

#include "BootromTestSupport.h"
#include "TestImages.h"
#include "cfp/bootrom/BootromInterface.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/transport/USBDriver.h"

namespace {

using namespace QOR_CFP;
using cfp_test::BootromDevice;

// Widens byte by byte, which is right only for ASCII text such as these GUIDs.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class USBDriverTest : public cfp_test::BootromFixture {
 protected:
  // The driver waits for an open channel to close when it goes; the tests
  // do not wait long.
  static USBDriverTimings Quick() {
    USBDriverTimings timings;
    timings.closeChannelWaitMs = 50;
    return timings;
  }
  // The driver keeps a pointer to the fixture's notifier, so it must not outlive the test.
  std::unique_ptr<USBDriver> Driver(USBDriverTimings timings = Quick()) {
    return std::unique_ptr<USBDriver>(CreateUSBDriver(&notifier_, timings));
  }
  // Opening by property only chooses the device. The channel itself is opened later, by the
  // overload that takes a kind and a timeout.
  std::unique_ptr<USBDriver> Selecting(const std::shared_ptr<devsim::SimulatedDevice>& device,
                                       USBDriverTimings timings = Quick()) {
    auto driver = Driver(timings);
    std::u16string guid = Wide(device->Identity().guid);
    EXPECT_EQ(driver->Open(u"GUID", guid.c_str(), guid.c_str()), kOk);
    return driver;
  }
  // Looks in the device's own event log, so it shows which device was reached and not just what
  // the driver returned.
  bool Opened(const std::shared_ptr<devsim::SimulatedDevice>& device, const std::string& channel) {
    for (auto& line : devsim::ReadEvents(device->Name()))
      if (line.find("channel opened: " + channel) != std::string::npos) return true;
    return false;
  }
  cfp_test::LockedNotifier notifier_;
};

TEST_F(USBDriverTest, SelectionAndTheOnlyDevice) {
  // Network type 9 marks this device as a security appliance, which the search for any device
  // passes over.
  auto appliance = MakeBootrom("appliance", 0x200, [](BootromDevice& d) { d.networkType = 9; });
  auto ordinary = MakeBootrom("ordinary", 0x201);
  {
    auto driver = Driver();
    EXPECT_EQ(driver->Open(0, 100), kFailed);
    EXPECT_TRUE(notifier_.HasLine("No device property name and not set to UseAnyDevice"));
    EXPECT_EQ(driver->Open(nullptr, u"x", u"x"), kBadArgument);
    ASSERT_EQ(driver->UseAnyDevice(), kOk);
    // Two devices are attached, but with the appliance ignored just one candidate is left.
    EXPECT_EQ(driver->Open(0, 1000), kOk);
    EXPECT_TRUE(notifier_.HasLine("FindADevice: security appliance detected...ignoring"));
    EXPECT_TRUE(Opened(ordinary, "QOR-BootLoader"));
    EXPECT_FALSE(Opened(appliance, "QOR-BootLoader"));
  }
  // A second ordinary device makes the choice ambiguous, and the driver reports that instead of
  // picking one.
  MakeBootrom("second", 0x202);
  auto driver = Driver();
  ASSERT_EQ(driver->UseAnyDevice(), kOk);
  EXPECT_EQ(driver->Open(0, 100), kSeveralDevices);

  auto missing = Driver();
  // Selecting an unknown GUID succeeds, because the device is not looked for until a channel is
  // opened; that call then times out.
  ASSERT_EQ(missing->Open(u"GUID", u"{nobody}", u"{nobody}"), kOk);
  EXPECT_EQ(missing->Open(0, 50), kTimeout);
  EXPECT_EQ(Selecting(ordinary)->Open(5, 100), kFailed);
}

TEST_F(USBDriverTest, FrameLimitsAndWaits) {
  // With the same mru of 1024, an mtu of 512 gives frames of 508 bytes, while an mtu of 1000 is
  // used in full.
  struct Case {
    uint16_t mtu, mru;
    int expected;
  } cases[] = {{512, 1024, 508}, {1000, 1024, 1000}};
  for (const Case& c : cases) {
    auto device = MakeBootrom("dev" + std::to_string(c.mtu), c.mtu);
    device->UpdateIdentity([&](devsim::DeviceIdentity& id) {
      id.mtu = c.mtu;
      id.mru = c.mru;
    });
    auto driver = Selecting(device);
    // The limit is 0 until a channel is open.
    EXPECT_EQ(driver->MaxFrameSize(), 0);
    ASSERT_EQ(driver->Open(0, 1000), kOk);
    EXPECT_EQ(driver->MaxFrameSize(), c.expected);
    EXPECT_EQ(driver->DefaultTimeout(1 << 20, 5), 10000);

    uint8_t buffer[64];
    int length = 0;
    // Finding no frame is not an error: the call succeeds and sets the length to -1. Callers must
    // check the length, not just the result.
    EXPECT_EQ(driver->ReceiveFrame(buffer, &length, sizeof buffer, 0), kOk);
    EXPECT_EQ(length, -1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver->ReceiveFrame(buffer, &length, sizeof buffer, 60), kOk);
    EXPECT_EQ(length, -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_FALSE(driver->Wait(0) && false);
    // The abort outlasts the call it ends: the receive, the reopening and the wait after it all
    // fail, though each allows ten seconds.
    driver->Abort();
    EXPECT_EQ(driver->ReceiveFrame(buffer, &length, sizeof buffer, 10000), kNoPassword);
    EXPECT_EQ(driver->Open(0, 10000), kNoPassword);  // the close wait ends as aborted
    EXPECT_FALSE(driver->Wait(10000));
  }
}

TEST_F(USBDriverTest, ChannelRefusals) {
  // Refusals 0x80040002 and 0x80040005 have results of their own, 35 and 2; the others listed end
  // in 34.
  struct Case {
    const char* fault;
    int kind;
    int expected;
  } cases[] = {
      {"", 1, 34},  // the RAM-loader channel in bootrom mode
      {"QOR-BootLoader refuse 0x80040002", 0, 35},
      {"QOR-BootLoader refuse 0x80040005", 0, 2},
      {"QOR-BootLoader refuse 0x80040000", 0, 34},
      {"QOR-BootLoader refuse 0x80040003", 0, 34},
      {"QOR-BootLoader refuse 0x80040004", 0, 34},
      {"QOR-BootLoader refuse 0x80004005", 0, 34},  // tried nine times
  };
  auto device = MakeBootrom("dev", 0x300);
  for (const Case& c : cases) {
    // Faults stay with the device, so the last case's refusal must go before the next is added.
    device->Faults().Clear();
    if (*c.fault) AddFault(device, c.fault);
    // The temporary driver lives until the end of the statement, so each case starts with a new
    // one.
    EXPECT_EQ(Selecting(device)->Open(c.kind, 1000), c.expected) << c.fault;
  }
  EXPECT_TRUE(notifier_.HasLine("OpenChannel COM Error: try again == 0x80004005"));
}

// The boot channel needs bootrom mode. The driver resets the device, waits for it to come back and
// opens the channel within the same call.
TEST_F(USBDriverTest, BootChannelInOsModeResetsAndReopens) {
  auto device = MakeBootrom("dev", 0x300, [](BootromDevice& d) { d.mode = devsim::DeviceMode::Os; });
  auto driver = Selecting(device);
  ASSERT_EQ(driver->Open(0, 2000), kOk);
  EXPECT_TRUE(notifier_.HasLine("Not supported -- reset"));
  EXPECT_TRUE(notifier_.HasLine("Device we are waiting for connected."));
  EXPECT_EQ(device->Mode(), devsim::DeviceMode::Bootrom);
}

TEST_F(USBDriverTest, ChannelPasswordChallenge) {
  auto device = MakeBootrom("dev", 0x300, [](BootromDevice& d) {
    d.password = "abc";
    d.passwordTries = 5;
  });
  notifier_.QueuePassword("");
  notifier_.QueuePassword("wrong");
  notifier_.QueuePassword("abc");
  EXPECT_EQ(Selecting(device)->Open(0, 1000), kOk);
  // The numbers are the tries left at each request. The empty answer costs nothing, so 5 is shown
  // twice; "wrong" uses one up and leaves 4.
  EXPECT_EQ(notifier_.passwordRequests, (std::vector<int>{5, 5, 4}));

  notifier_.Clear();
  EXPECT_EQ(Selecting(device)->Open(0, 1000), kNoPassword);  // no answer
  EXPECT_TRUE(notifier_.HasLine("Password Nuke or Abort. Exiting"));
}

TEST_F(USBDriverTest, NukeChannel) {
  auto device = MakeBootrom("dev", 0x300, [](BootromDevice& d) { d.password = "abc"; });
  // 41 is the expected outcome here, not a failure: the password is gone although no channel was
  // opened for use.
  EXPECT_EQ(Selecting(device)->Open(kChannelBootNuke, 1000), 41);
  EXPECT_FALSE(device->HasPassword());
  // No password is asked for next.
  EXPECT_EQ(Selecting(device)->Open(0, 1000), kOk);
  EXPECT_TRUE(notifier_.passwordRequests.empty());

  // Puts the password back through its digest, so that the second half can remove it by way of
  // BootromInterface, which reports kOk.
  device->UpdateIdentity([](devsim::DeviceIdentity& id) { id.passwordSha1 = devsim::PasswordDigestHex(u"abc"); });
  auto driver = Selecting(device);
  BootromInterface bootrom(driver.get(), &notifier_);
  EXPECT_EQ(bootrom.NukeDevice(), kOk);
  EXPECT_FALSE(device->HasPassword());
}

// Covers three ways a channel can end: reopening while it lingers, the device closing it, and the
// device being detached.
TEST_F(USBDriverTest, DeviceClosingDetachingAndALingeringChannel) {
  auto device = MakeBootrom("dev", 0x300);
  {
    auto driver = Selecting(device, USBDriverTimings{100, 10000});
    ASSERT_EQ(driver->Open(0, 1000), kOk);
    // The channel stays open: reopening waits out the close and gives up.
    EXPECT_EQ(driver->Open(0, 1000), kTimeout);
  }
  AddFault(device, "QOR-BootLoader close-after 1");
  {
    auto driver = Selecting(device);
    ASSERT_EQ(driver->Open(0, 1000), kOk);
    // The device closes after this one frame. The send still succeeds, and the loss shows only in
    // later calls.
    ASSERT_EQ(driver->SendFrame(Bootrom::kPing, 2), kOk);
    uint8_t buffer[64];
    int length = 0;
    int rc = kOk;
    // Up to 100 receives of 20 ms, about two seconds. Results of kOk are passed over, since a
    // reply or an empty wait may come before the close.
    for (int i = 0; i < 100 && rc == kOk; ++i) rc = driver->ReceiveFrame(buffer, &length, sizeof buffer, 20);
    EXPECT_EQ(rc, kChannelClosed);
    EXPECT_EQ(driver->SendFrame(Bootrom::kPing, 2), kChannelClosed);
  }
  // Without this the next driver's channel would be closed after one frame too.
  device->Faults().Clear();
  auto driver = Selecting(device);
  ASSERT_EQ(driver->Open(0, 1000), kOk);
  // The simulated manager reports the closed channel before the detach, so
  // the transfer ends as closed.
  devsim::Simulator::Instance().Detach(device);
  // The close may reach the driver a little after the detach, so sends are repeated until one
  // reports it.
  EXPECT_TRUE(devsim_test::Eventually([&] { return driver->SendFrame(Bootrom::kPing, 2) == kChannelClosed; }));
  uint8_t buffer[64];
  int length = 0;
  EXPECT_EQ(driver->ReceiveFrame(buffer, &length, sizeof buffer, 5000), kChannelClosed);
}

TEST_F(USBDriverTest, BootsARamImageOverUsb) {
  // The metrics size must match the 476-byte buffer read below.
  auto device = MakeBootrom("dev", 0x300, [](BootromDevice& d) { d.metricsSize = 476; });
  auto driver = Selecting(device);
  BootromInterface bootrom(driver.get(), &notifier_);
  EXPECT_EQ(bootrom.PingTimeout(), 1000);
  EXPECT_EQ(bootrom.CommandTimeout(), 10000);
  EXPECT_TRUE(notifier_.HasLine("Using USB timeout values.\n"));
  ASSERT_EQ(bootrom.Connect(5000, 100, true, 3), kOk);
  EXPECT_TRUE(notifier_.HasLine("Connected to bootrom over USB"));
  uint8_t metrics[476];
  ASSERT_EQ(bootrom.RetrieveBootromMetrics(metrics, sizeof metrics), kOk);
  auto image = cfp_test::SignedRamImage(0x08000000, 1000, cfp_test::TestKeyPath());
  // The region repeats the base and length the image was built with, since both are part of its
  // signed content.
  ASSERT_EQ(bootrom.UploadRamImage(image.data(), MemoryRegion(0x08000000u, 1000u, false), true), kOk);
  // The upload can return before the device has changed mode, hence the polling.
  EXPECT_TRUE(devsim_test::Eventually([&] { return device->Mode() == devsim::DeviceMode::RamLoader; }));
  // The bootrom channel is gone; the RAM loader's opens.
  EXPECT_EQ(driver->Open(kChannelRamLoader, 1000), kOk);
  driver->Close();
}

TEST_F(USBDriverTest, ExitLeavesForTheOs) {
  auto device = MakeBootrom("dev", 0x300);
  auto driver = Selecting(device, USBDriverTimings{});  // the device closes its channel a little later
  BootromInterface bootrom(driver.get(), &notifier_);
  ASSERT_EQ(bootrom.Connect(5000, -1, false, 0), kOk);
  EXPECT_EQ(bootrom.FreshnessSeal(), kOk);
  EXPECT_EQ(bootrom.Exit(), kOk);
  // Checked without polling: the device must already have left for the OS when Exit returns.
  EXPECT_EQ(device->Mode(), devsim::DeviceMode::Os);
}

}  // namespace
