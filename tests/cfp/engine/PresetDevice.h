#pragma once
// A whole simulated device from one of the simulator's presets, in bootrom
// mode, reached through the USB driver; and an engine over it that trusts
// the test signing key.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RamLoaderExtras.h"
#include "bootrom/BootromTestSupport.h"
#include "cfp/engine/CFP_Imp.h"
#include "cfp/model/ramlibrary/RamImageLibrary.h"
#include "cfp/transport/USBDriver.h"
#include "platform/devsim/device/FlashStore.h"

namespace cfp_test {

// The fixed clock (kTestNow), UTC as the report's time zone, no pauses, and
// short waits without pauses between RAM-loader retries.
inline constexpr int64_t kTestNow = 0x5F3A1B2C;
void UseTestEnvironment(QOR_CFP::CFP_Imp& engine);

// The library's RAM image of `type` for 0x505 with its metrics changed by
// `change`, signed again with the test key.
std::vector<uint8_t> ChangedLibraryImage(uint32_t type, const std::function<void(uint8_t* metrics)>& change);

// The notifier's lines up to level 4, for failure messages.
std::string LogText(const RecordingNotifier& notifier);

class PresetFixture : public BootromFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the device and opens the driver on it; `instance` tells apart
  // several devices of one test.
  void MakeDevice(const std::string& preset, int nandKind = 1, int instance = 0);
  // An engine over the built-in rows; `adjust` may change them first.
  void MakeEngine(const std::function<void(std::vector<QOR_CFP::HardwareStruct>&)>& adjust = nullptr);
  // MakeEngine, then the default RAM image up to state 6.
  void Connect();

  std::unique_ptr<devsim::FlashStore> Flash() const;
  std::vector<devsim::FlashJournalEntry> Journal() const;

  // Applied to the next device's identity and bootrom metrics.
  std::function<void(devsim::DeviceIdentity&)> identityChange_;
  std::function<void(std::vector<uint8_t>&)> metricsChange_;
  // The RAM-image type the next engine selects (0: the default choice).
  uint32_t typeFilter_ = 0;
  LockedNotifier notifier_;
  std::shared_ptr<devsim::SimulatedDevice> device_;
  std::unique_ptr<QOR_CFP::USBDriver> driver_;
  // Between the engine and the driver: records the RAM-loader requests.
  std::unique_ptr<RamLoaderExtras> recorder_;
  std::vector<QOR_CFP::HardwareStruct> rows_;
  std::unique_ptr<QOR_CFP::CFP_Imp> engine_;
  devsim::FlashGeometry geometry_;
};

}  // namespace cfp_test
