// Which RAM image the engine starts on the NOR-with-radio device, and what
// each library row leads to: a radio loader that does not tunnel, the empty
// row, and RAM images the bootrom's hardware refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "PresetDevice.h"
#include "cfp/images/os/RamImageFileImage.h"
#include "cfp/model/ramlibrary/RamImageLibrary.h"
#include "cfp/model/ramlibrary/RamImageLibraryRows.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/ramloader/RamLoaderPacket.h"

namespace {

using namespace QOR_CFP;
using cfp_test::LogText;

class EngineSelection : public cfp_test::PresetFixture {
 protected:
  // Keeps only the 0x505 rows of `types`.
  static void KeepTypes(std::vector<HardwareStruct>& rows, std::initializer_list<uint32_t> types) {
    std::erase_if(rows, [&](const HardwareStruct& row) {
      return row.hardwareId == 0x505 && std::find(types.begin(), types.end(), row.imageType) == types.end();
    });
  }
  std::vector<uint8_t> stored_;
};

TEST_F(EngineSelection, ARadioLoaderWithoutTunnelRunsWithoutHandshake) {
  MakeDevice("nor-radio");
  typeFilter_ = 8;
  // The radio loader speaks on its own channel when its tunnel bit is clear.
  stored_ = cfp_test::ChangedLibraryImage(8, [](uint8_t* metrics) { metrics[32] = 0; });
  MakeEngine([&](std::vector<HardwareStruct>& rows) {
    KeepTypes(rows, {8});
    for (auto& row : rows)
      if (row.hardwareId == 0x505) {
        row.image = stored_.data();
        row.imageLength = static_cast<uint32_t>(stored_.size());
      }
  });
  ASSERT_EQ(engine_->SelectDefaultRamImage(15000, 100, false, false), kOk) << LogText(notifier_);
  EXPECT_EQ(engine_->GetState(), kStateRamImageRunning);
  EXPECT_TRUE(recorder_->Requests().empty());
}

TEST_F(EngineSelection, TheEmptyRowIsNoImageToStart) {
  MakeDevice("nor-radio");
  MakeEngine([](std::vector<HardwareStruct>& rows) { KeepTypes(rows, {3}); });
  const int rc = engine_->SelectDefaultRamImage(15000, 100, false, false);
  EXPECT_NE(rc, kOk);
  EXPECT_TRUE(notifier_.HasLine(
      "Unable to get default ram image. Only found the EMPTY image. You need to add this platform to the library "
      "you are using."))
      << rc << "\n"
      << LogText(notifier_);
  EXPECT_NE(engine_->GetState(), kStateRamLoader);
  EXPECT_TRUE(recorder_->Requests().empty());
}

TEST_F(EngineSelection, RamImagesTheHardwareRefusesFailTheCheck) {
  // The bootrom reports one HWV entry: class 0x0E, value 0x10.
  metricsChange_ = [](std::vector<uint8_t>& metrics) {
    metrics[140] = 168;
    metrics[144] = 1;
    metrics[168] = 0x0E;
    metrics[169] = 0x10;
  };
  MakeDevice("nor-radio");
  MakeEngine();
  struct Case {
    uint8_t hwvClass, flags, minimum, maximum;
    int result;
  };
  for (const Case& c : {Case{0x0E, 0, 0x00, 0xFF, kOk}, Case{0x0E, 2, 0x00, 0xFF, kRamImageHWVForbidden},
                        Case{0x01, 1, 0x00, 0xFF, kRamImageHWVMissing}, Case{0x0E, 0, 0x11, 0xFF, kRamImageHWVBelowRange},
                        Case{0x0E, 0, 0x00, 0x0F, kRamImageHWVAboveRange}}) {
    SCOPED_TRACE(c.result);
    const std::vector<uint8_t> bytes = cfp_test::ChangedLibraryImage(8, [&](uint8_t* metrics) {
      metrics[kRamImageHwvOffset] = c.hwvClass;
      metrics[kRamImageHwvOffset + 1] = c.flags;
      metrics[kRamImageHwvOffset + 2] = c.minimum;
      metrics[kRamImageHwvOffset + 3] = c.maximum;
    });
    RamImageFileImage image;
    ASSERT_EQ(image.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), kOk);
    EXPECT_EQ(engine_->CheckRamImage(&image, 5000, 100), c.result) << LogText(notifier_);
  }
}

// Older desktop loaders lack commands the engine then works around: the
// table is removed by erasing its sector, and the action log is kept only
// by the app-store nuke.
TEST_F(EngineSelection, OlderRamLoadersRemoveTheTableBySectorAndKeepNoEntries) {
  struct Case {
    uint32_t protocol;
    bool eraseTableSector, entries;
  };
  int instance = 0;
  for (const Case& c : {Case{0x10008, false, true}, Case{0x10003, true, true}, Case{0x10001, true, false}}) {
    SCOPED_TRACE(c.protocol);
    MakeDevice("nor", 1, instance++);
    stored_ = cfp_test::ChangedLibraryImage(10, [&](uint8_t* metrics) {
      for (int i = 0; i < 4; ++i) metrics[8 + i] = static_cast<uint8_t>(c.protocol >> (8 * i));
    });
    MakeEngine([&](std::vector<HardwareStruct>& rows) {
      for (auto& row : rows)
        if (row.hardwareId == 0x505 && row.imageType == 10) {
          row.image = stored_.data();
          row.imageLength = static_cast<uint32_t>(stored_.size());
        }
    });
    ASSERT_EQ(engine_->SelectDefaultRamImage(15000, 100, false, false), kOk) << LogText(notifier_);
    recorder_->ClearRequests();
    const size_t before = Journal().size();
    ASSERT_EQ(engine_->WriteActionLog("X"), kOk) << LogText(notifier_);
    EXPECT_EQ(recorder_->CountRequests(RamLoader::kCmdLal), c.entries ? 1 : 0);
    EXPECT_EQ(engine_->RemoveMCT(), kOk) << LogText(notifier_);
    EXPECT_EQ(recorder_->CountRequests(RamLoader::kCmdEraseAllMct), c.eraseTableSector ? 0 : 1);
    const auto journal = Journal();
    const bool sectorErased = std::any_of(journal.begin() + static_cast<std::ptrdiff_t>(before), journal.end(),
                                          [](const auto& e) { return e.command == RamLoader::kCmdEraseSector; });
    EXPECT_EQ(sectorErased, c.eraseTableSector);
    // The app-store nuke writes its entry whatever the loader.
    recorder_->ClearRequests();
    engine_->NukeAppStore();
    EXPECT_EQ(recorder_->CountRequests(RamLoader::kCmdLal), 1);
    engine_.reset();
  }
}

}  // namespace
