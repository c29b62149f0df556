// The ARM programmer's connection on the simulator's whole devices: the
// worker that holds the connection, the watchdog, passwords, the USB
// enumeration lock, the identity and the device report.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "ARMOnDevice.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/ramlibrary/RamImageLibrary.h"
#include "cfp/support/ByteBuilders.h"
#include "device_config/DeviceConfig.h"
#include "foundation/registry/RegKey.h"
#include "foundation/text/ResourceInstance.h"
#include "platform/devsim/device/DeviceIdentity.h"
#include "platform/devsim/simulator/Personality.h"

namespace {

using Calls = std::vector<std::string>;

// Matches a whole line. The texts are held in one local copy so that both iterators belong to the
// same container.
bool Has(LogCapture& log, const std::string& text) {
  const auto texts = log.Texts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// For lines whose end varies with the device. Searching backwards from position 0 can match only
// at the start of the line.
bool HasPrefix(LogCapture& log, const std::string& prefix) {
  for (const std::string& line : log.Texts())
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

class ARMConnection : public ARMOnDevice {
 protected:
  // The base set-up has to be called explicitly, since this override replaces it. The strings are
  // needed because some tests compare complete error texts.
  void SetUp() override {
    ARMOnDevice::SetUp();
    ASSERT_TRUE(RegisterProgramStrings());
  }
};

// Connect and Disconnect each take the enumeration lock for their own duration and give it back,
// so it is not held while the connection is merely open. The unlock delay differs: 2000 ms after
// connecting, 10000 ms after closing.
TEST_F(ARMConnection, ConnectsHoldsTheConnectionAndClosesItUnderTheEnumerationLock) {
  MakeArmDevice("nor-radio");
  LogCapture log;
  ASSERT_EQ(programmer_.Connect(Usb(), 5), 0) << programmer_.lastError;
  EXPECT_TRUE(Has(log, "Initializing cfp connection, timeout=120 sec"));
  EXPECT_EQ(locks_.Calls(), (Calls{"Lock(180000)", "Unlock(2000)"}));
  EXPECT_TRUE(programmer_.IsConnected());
  uint32_t id = 0;
  ASSERT_EQ(programmer_.GetHardwareID(&id), 0);
  EXPECT_EQ(id, 0x505u);
  // The engine's own lines reach the log through the notifier.
  EXPECT_TRUE(log.FileHas("ARMProgrammer", "Connecting to bootrom."));

  // A second connection is refused; the first stays as it was.
  EXPECT_EQ(programmer_.Connect(Usb(), 5), 2);
  EXPECT_TRUE(programmer_.IsConnected());
  const Calls journal = factory_.Journal();
  // The refused attempt must not reach the factory, so the journal still shows a single engine.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "CreateCFP 0 0 0"), 1);

  EXPECT_EQ(programmer_.Disconnect(), 0);
  EXPECT_FALSE(programmer_.IsConnected());
  // Two pairs, one from the first Connect and one from Disconnect: the refused Connect in between
  // took no lock.
  EXPECT_EQ(locks_.Calls(), (Calls{"Lock(180000)", "Unlock(2000)", "Lock(180000)", "Unlock(10000)"}));
  EXPECT_EQ(programmer_.Disconnect(), 9);
  // The identity outlives the connection.
  EXPECT_EQ(programmer_.GetHardwareID(&id), 0);
  EXPECT_EQ(id, 0x505u);
}

// A serial request is turned down after the first log line, before the factory or the lock is
// touched. Its logged timeout is 15 seconds, against 120 for USB.
TEST_F(ARMConnection, ASerialRequestMakesNoEngine) {
  LogCapture log;
  ConnectParams params;
  params.kind = ConnectParams::kSerial;
  params.port = 1;
  EXPECT_EQ(programmer_.Connect(params, 5), 2);
  EXPECT_TRUE(Has(log, "Initializing cfp connection, timeout=15 sec"));
  EXPECT_TRUE(factory_.Journal().empty());
  EXPECT_TRUE(locks_.Calls().empty());
  // Must survive the failed call, which shows that GetHardwareID writes its output only when it
  // has an identity.
  uint32_t id = 0xABCD;
  EXPECT_EQ(programmer_.GetHardwareID(&id), 9);
  EXPECT_EQ(id, 0xABCDu);
  EXPECT_EQ(programmer_.Disconnect(), 9);
}

// Tries one value on each side of the limit: 99 is reported as 0, while 150 is passed on
// unchanged. GetVendorID returns 0 in both cases, so a caller sees a rejected id only by its
// value.
TEST_F(ARMConnection, VendorIdsBelow100AreNoVendorIds) {
  int instance = 0;
  for (uint32_t vendor : {99u, 150u}) {
    SCOPED_TRACE(vendor);
    // Set before MakeArmDevice so that the new device gets the changed identity. The vendor is
    // captured by value, so the function does not depend on the loop variable.
    identityChange_ = [vendor](devsim::DeviceIdentity& id) { id.vendorId = vendor; };
    MakeArmDevice("nor-radio", 1, instance++);
    ASSERT_EQ(programmer_.Connect(Usb(), 5), 0) << programmer_.lastError;
    // Starts as neither expected value, so the 0 for vendor 99 must have been written by the call.
    uint32_t got = 0xFFFF;
    ASSERT_EQ(programmer_.GetVendorID(&got), 0);
    EXPECT_EQ(got, vendor < 100 ? 0u : vendor);
    EXPECT_EQ(programmer_.Disconnect(), 0);
    // Drops this device before the next round makes another under the next instance number.
    device_.reset();
  }
}

// The right preset password connects without a question to the sink. A wrong one costs one
// attempt, after which the sink is asked and its answer opens the device.
TEST_F(ARMConnection, APresetPasswordIsTriedOnceThenTheSinkIsAsked) {
  identityChange_ = [](devsim::DeviceIdentity& id) {
    // On failure this leaves only the lambda, not the test; the macro is allowed here because the
    // lambda returns void.
    ASSERT_TRUE(devsim::PasswordDigestHex("abc", &id.passwordSha1));
    id.passwordMaximum = 10;
    id.passwordLeft = 10;
  };
  MakeArmDevice("nor-radio");
  LogCapture log;
  ASSERT_EQ(programmer_.Connect(Usb("abc"), 5), 0) << programmer_.lastError << ::testing::PrintToString(log.Texts());
  EXPECT_TRUE(sink_.Requests().empty());
  ASSERT_EQ(programmer_.Disconnect(), 0);

  // Scripts the one answer the sink gives when the preset password has failed.
  sink_.ScriptPasswords({std::string("abc")});
  ASSERT_EQ(programmer_.Connect(Usb("wrong"), 5), 0) << programmer_.lastError;
  const auto requests = sink_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].pin, device_->Identity().pin);
  EXPECT_EQ(requests[0].kind, ConnectParams::kUsb);
  EXPECT_EQ(requests[0].maximumAttempts, 0);
  // The device allowed 10 attempts and the preset "wrong" used one. The earlier successful
  // connection used none.
  EXPECT_EQ(requests[0].attemptsLeft, 9);
  EXPECT_EQ(programmer_.Disconnect(), 0);
}

// Time is moved by hand, so the two-minute watchdog can be tested without waiting. The steps must
// keep their order: start the attempt, see it wait, then advance the clock.
TEST_F(ARMConnection, TheWatchdogEndsASilentBootrom) {
  MakeArmDevice("nor-radio");
  // A personality with an empty script never answers, so the connection attempt hangs until
  // something aborts it.
  device_->SetPersonality("QOR-BootLoader", [](devsim::SimulatedDevice&) {
    return std::make_unique<devsim::ScriptedPersonality>(std::make_shared<devsim::ScriptedPersonality::Log>(),
                                                         std::vector<std::vector<devsim::Packet>>{});
  });
  LogCapture log;
  // Connect blocks, so it needs a thread of its own. The async policy is required: a deferred call
  // would start only at get(), and nothing would be waiting on the clock before that.
  auto result = std::async(std::launch::async, [&] { return programmer_.Connect(Usb(), 5); });
  // Returns once the watchdog's wait of 120000 ms has begun; advancing earlier could move the time
  // before there was a wait to end.
  ASSERT_TRUE(clock_.AwaitWait(120000));
  EXPECT_TRUE(Has(log, "Waiting for cfp connection (120000 ms)"));
  EXPECT_FALSE(Has(log, "Aborting cfp operation (timeout)"));
  clock_.Advance(120000);
  EXPECT_EQ(result.get(), 2);
  EXPECT_TRUE(Has(log, "Aborting cfp operation (timeout)"));
  EXPECT_FALSE(programmer_.IsConnected());
  // The lock is given back after a timeout just as after a successful connection.
  EXPECT_EQ(locks_.Calls(), (Calls{"Lock(180000)", "Unlock(2000)"}));
  EXPECT_EQ(programmer_.Disconnect(), 9);
}

// Cancel with nothing to abort must stay silent. On an open connection it logs the abort, yet the
// connection can still be closed in the normal way.
TEST_F(ARMConnection, CancelWithoutAnEngineDoesNothingAndAbortsAConnectedOne) {
  LogCapture log;
  programmer_.Cancel();
  EXPECT_FALSE(Has(log, "Aborting cfp operation (cancelled)"));
  MakeArmDevice("nor-radio");
  ASSERT_EQ(programmer_.Connect(Usb(), 5), 0) << programmer_.lastError;
  programmer_.Cancel();
  EXPECT_TRUE(Has(log, "Aborting cfp operation (cancelled)"));
  EXPECT_EQ(programmer_.Disconnect(), 0);
}

TEST_F(ARMConnection, CancelEndsAnAttemptThatWaitsWithoutTheWatchdog) {
  MakeArmDevice("nor-radio");
  device_->SetPersonality("QOR-BootLoader", [](devsim::SimulatedDevice&) {
    return std::make_unique<devsim::ScriptedPersonality>(std::make_shared<devsim::ScriptedPersonality::Log>(),
                                                         std::vector<std::vector<devsim::Packet>>{});
  });
  LogCapture log;
  auto result = std::async(std::launch::async, [&] { return programmer_.Connect(Usb(), 5); });
  // The attempt is known to be waiting from here on. The clock is never advanced in this test, so
  // only Cancel can end the wait, and the timeout line must be absent.
  ASSERT_TRUE(clock_.AwaitWait(120000));
  programmer_.Cancel();
  EXPECT_EQ(result.get(), 2);
  EXPECT_TRUE(Has(log, "Aborting cfp operation (cancelled)"));
  EXPECT_FALSE(Has(log, "Aborting cfp operation (timeout)"));
  EXPECT_FALSE(programmer_.IsConnected());
  EXPECT_EQ(locks_.Calls(), (Calls{"Lock(180000)", "Unlock(2000)"}));
}

TEST_F(ARMConnection, ADeviceWithoutRamLoaderRowNeedsANewerProgram) {
  // 0x505 is the hardware id the nor-radio device reports, so removing its rows leaves the engine
  // without a match for this device. This has to happen before Connect.
  factory_.rows.erase(std::remove_if(factory_.rows.begin(), factory_.rows.end(),
                                     [](const QOR_CFP::HardwareStruct& row) { return row.hardwareId == 0x505; }),
                      factory_.rows.end());
  MakeArmDevice("nor-radio");
  LogCapture log;
  EXPECT_EQ(programmer_.Connect(Usb(), 5), 2);
  // The engine's code appears only in the texts, as 0x00000008 in the suffix and as 8 in the log.
  // Connect itself returns the general 2.
  EXPECT_EQ(programmer_.lastError,
            "A newer version of the Sorvane is required to load the system software on this device [A:0x00000008]");
  EXPECT_TRUE(Has(log, "cfp operation failed (8): \"" + programmer_.lastError + "\""));
  EXPECT_FALSE(programmer_.IsConnected());
  EXPECT_EQ(locks_.Calls(), (Calls{"Lock(180000)", "Unlock(2000)"}));
}

// Breaks the attempt at two successive points, first without a transport and then with a transport
// but no engine. The final Connect would fail if either attempt had kept hold of the device.
TEST_F(ARMConnection, FailuresBeforeTheEngineReleaseEverything) {
  MakeArmDevice("nor-radio");
  factory_.makeTransport = false;
  EXPECT_EQ(programmer_.Connect(Usb(), 5), 2);
  factory_.makeTransport = true;
  factory_.makeEngine = false;
  EXPECT_EQ(programmer_.Connect(Usb(), 5), 2);
  EXPECT_FALSE(programmer_.IsConnected());
  factory_.makeEngine = true;
  // The device is still there for the next attempt.
  EXPECT_EQ(programmer_.Connect(Usb(), 5), 0) << programmer_.lastError;
  EXPECT_EQ(programmer_.Disconnect(), 0);
}

// --- The device report and configuration ----------------------------------------

TEST_F(ARMConnection, ReportsTheBootromAndFillsTheConfiguration) {
  MakeArmDevice("nor-radio");
  uint32_t none = 0;
  DeviceConfig before;
  // Without a connection the calls fail with different codes: 2 for the configuration, 9 for the
  // other two.
  EXPECT_EQ(programmer_.GetDeviceConfig(before), 2);
  EXPECT_EQ(programmer_.ReadConfiguration(), 9);
  EXPECT_EQ(programmer_.GetVendorID(&none), 9);

  ASSERT_EQ(programmer_.Connect(Usb(), 5), 0) << programmer_.lastError;
  LogCapture log;
  ASSERT_EQ(programmer_.ReadConfiguration(), 0);
  EXPECT_TRUE(Has(log, "Bootrom information as reported by cfp"));
  EXPECT_TRUE(HasPrefix(log, "Bootrom Version: "));
  EXPECT_TRUE(HasPrefix(log, "Metrics Version: 0x"));

  // Expected values are taken from the engine where possible, so the test follows the device data
  // instead of repeating numbers.
  QOR_CFP::CFP_Imp* engine = factory_.LastEngine();
  ASSERT_NE(engine, nullptr);
  DeviceConfig config;
  ASSERT_EQ(programmer_.GetDeviceConfig(config), 0);
  uint32_t value = 0xFFFF;
  ASSERT_TRUE(config.GetParameter(DeviceConfig::kBytesPerSector, &value));
  EXPECT_EQ(value, engine->GetMemoryMap()->GetFSSectorSize());
  // Present with the value 0, which differs from a parameter that was never set, for which
  // GetParameter returns false.
  ASSERT_TRUE(config.GetParameter(DeviceConfig::kAppSectors, &value));
  EXPECT_EQ(value, 0u);
  ASSERT_TRUE(config.GetParameter(DeviceConfig::kUnusedSectors, &value));
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(config.IsSecure(), engine->GetBootrom()->IsSecure());
  ASSERT_TRUE(config.GetParameter(DeviceConfig::kPhysicalFlashSizeKB, &value));
  EXPECT_GT(value, 0u);
  ASSERT_TRUE(config.GetParameter(DeviceConfig::kNANDDevice, &value));
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(HasPrefix(log, "Total usable flash space: "));
  const bool osPresent = engine->GetOS()->HasMetrics() && engine->GetOS()->IsPresent();
  // The number of file-system sectors is known only when an OS is on the device. Without one the
  // parameter is missing altogether, and so is the OS module below.
  EXPECT_EQ(config.GetParameter(DeviceConfig::kFileSysSectors, &value), osPresent);
  if (osPresent) {
    EXPECT_EQ(value, engine->GetMemoryMap()->GetFSSectorCount());
  }
  EXPECT_EQ(config.GetOSModule() != nullptr, osPresent);
  EXPECT_EQ(programmer_.Disconnect(), 0);

  // What the connection read stays for planning.
  DeviceConfig after;
  // A new DeviceConfig is filled after Disconnect, so its values can come only from what the
  // programmer kept.
  ASSERT_EQ(programmer_.GetDeviceConfig(after), 0);
  ASSERT_TRUE(after.GetParameter(DeviceConfig::kBytesPerSector, &value));
}

// Accepts both outcomes, depending on whether the bootrom supplies a memory configuration table.
// With one, the size comes from the memory map and the device counts as NAND; without one, a fixed
// size is assumed.
TEST_F(ARMConnection, ANandDeviceIsMeasuredThroughItsMemoryMap) {
  MakeArmDevice("nand");
  ASSERT_EQ(programmer_.Connect(Usb(), 5), 0) << programmer_.lastError;
  LogCapture log;
  DeviceConfig config;
  ASSERT_EQ(programmer_.GetDeviceConfig(config), 0);
  uint32_t value = 0;
  ASSERT_TRUE(config.GetParameter(DeviceConfig::kNANDDevice, &value));
  const uint8_t* table = nullptr;
  uint32_t bytes = 0;
  // A return of 0 means that the table was found.
  if (factory_.LastEngine()->GetBootrom()->GetMemoryConfigTable(&table, &bytes) == 0) {
    // NAND chips only: measured through a memory map of the device.
    EXPECT_TRUE(HasPrefix(log, "MCT NAND flash chip "));
    EXPECT_EQ(value, 1u);
    uint64_t usable = 0;
    ASSERT_EQ(factory_.LastEngine()->GetMemoryMap()->GetUsableFlashSize(&usable), 0);
    ASSERT_TRUE(config.GetParameter(DeviceConfig::kUsableFlashSizeBytes, &value));
    EXPECT_EQ(value, usable);
  } else {
    // The bootrom's metrics carry no table: the summary assumes 8 MB.
    EXPECT_TRUE(Has(log, "No MCT, assuming 8M device"));
    EXPECT_EQ(value, 0u);
    ASSERT_TRUE(config.GetParameter(DeviceConfig::kPhysicalFlashSizeKB, &value));
    // The parameter is in KB: 8 MB is 8 * 1024 = 8192.
    EXPECT_EQ(value, 8192u);
  }
  EXPECT_EQ(programmer_.Disconnect(), 0);
}

}  // namespace
