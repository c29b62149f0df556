// The radio programmer against the simulator's NOR-with-radio device, whose
// radio row's loader speaks on the radio's own channel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PresetDevice.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/vandrel/image/VandrelFileImage.h"
#include "device_config/DeviceConfig.h"
#include "platform/devsim/radio/RadioState.h"
#include "platform/devsim/radio/RadioTestData.h"
#include "programmers/EngineFactory.h"
#include "programmers/radio/VandrelProgrammer.h"
#include "programmers/support/QuickVandrelClock.h"

namespace {

using namespace QOR_CFP;

// A package-side radio module read from a radio image file's bytes.
class ImageRadio final : public VandrelModule {
 public:
  explicit ImageRadio(const std::vector<uint8_t>& file) {
    valid_ = image_->LoadFromMemory(file.data(), static_cast<uint32_t>(file.size())) == kOk;
    version_.SetPacked(image_->GetCodeVersion(), 4);
    name_ = "radio.bin";
  }
};

class VandrelOnDevice : public cfp_test::PresetFixture {
 protected:
  // The radio loader's pauses cost nothing; its waits still run on real time.
  VandrelOnDevice() { factory_.SetVandrelClock(&QuickVandrelClock::Instance()); }

  // The device runs the radio row's loader, which offers the radio's own
  // channel.
  void StartRadioLoader(const devsim::RadioSettings& settings) {
    MakeDevice("nor-radio");
    ASSERT_TRUE(devsim::WriteRadioSettings(device_->Name(), settings));
    direct_ = cfp_test::ChangedLibraryImage(8, [](uint8_t* metrics) { metrics[32] = 0; });
    typeFilter_ = 8;
    MakeEngine([&](std::vector<HardwareStruct>& rows) {
      for (auto& row : rows)
        if (row.hardwareId == 0x505 && row.imageType == 8) {
          row.image = direct_.data();
          row.imageLength = static_cast<uint32_t>(direct_.size());
        }
    });
    ASSERT_EQ(engine_->SelectDefaultRamImage(15000, 100, false, false), kOk) << cfp_test::LogText(notifier_);
  }
  int ConnectRadio() {
    ConnectParams params;
    params.kind = ConnectParams::kUsb;
    const std::string guid = device_->Identity().guid;
    params.deviceGuid.assign(guid.begin(), guid.end());
    return programmer_.Connect(params, 5);
  }

  std::vector<uint8_t> direct_;
  EngineFactory factory_;
  ScopedEngineFactory installed_{factory_};
  VandrelProgrammer programmer_;
};

TEST_F(VandrelOnDevice, ReadsAndLoadsTheRadio) {
  devsim::RadioSettings settings = devsim::DefaultRadioSettings(2);
  settings.loadFlag = false;  // the last load completed
  settings.version = 0x0A010203;  // R01.02.03
  StartRadioLoader(settings);
  ASSERT_EQ(ConnectRadio(), 0) << programmer_.lastError;
  ASSERT_EQ(programmer_.ReadConfiguration(), 0);
  EXPECT_EQ(programmer_.DeviceRadio().GetVersion().Text(), "10.1.2.3");

  devsim::RadioImageSpec spec = devsim::SampleRadioImage(2);
  DeviceConfig target;
  target.SetParameter(DeviceConfig::kHardwareID, 0x505);
  auto radio = std::make_shared<ImageRadio>(devsim::BuildRadioImageFile(spec));
  ASSERT_TRUE(radio->IsValid());
  target.AddModule(radio);
  const int pauses = QuickVandrelClock::Instance().pauses;
  ASSERT_EQ(programmer_.Load(target, false, false, nullptr, nullptr), 0) << programmer_.lastError;
  // The load paused on the factory's clock.
  EXPECT_GT(QuickVandrelClock::Instance().pauses, pauses);

  std::string error;
  auto flash = devsim::OpenRadioFlash(device_->Name(), 2, &error);
  ASSERT_TRUE(flash) << error;
  for (const auto& block : spec.blocks) {
    if (block.address < 0x6000) continue;  // the radio's own bootstrap
    std::vector<uint8_t> bytes(block.bytes.size());
    ASSERT_TRUE(flash->Read(block.address, static_cast<uint32_t>(bytes.size()), bytes.data()));
    EXPECT_EQ(bytes, block.bytes) << std::hex << block.address;
  }
  EXPECT_EQ(programmer_.Disconnect(), 0);
}

TEST_F(VandrelOnDevice, RadioWithAnUnfinishedLoadHasNoValidLoad) {
  devsim::RadioSettings settings = devsim::DefaultRadioSettings(2);
  settings.loadFlag = true;  // set when a load starts, cleared when it ends
  StartRadioLoader(settings);
  ASSERT_EQ(ConnectRadio(), 0) << programmer_.lastError;
  ASSERT_EQ(programmer_.ReadConfiguration(), 0);
  EXPECT_EQ(programmer_.DeviceRadio().GetVersion().Text(), "0.0.0.0");
}

}  // namespace
