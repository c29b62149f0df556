// The engine from bootrom to RAM loader on a simulated 8 MB NOR device
// behind the USB driver, then its short operations, action log and flash
// operations on the simulated flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "PresetDevice.h"
#include "RamLoaderExtras.h"
#include "bootrom/BootromTestSupport.h"
#include "cfp/engine/CFP_Imp.h"
#include "cfp/images/FileImage.h"
#include "cfp/images/signed/ImageKeyProvider.h"
#include "cfp/model/ramlibrary/RamImageLibrary.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/ramloader/RamLoaderPacket.h"
#include "cfp/support/ImageGenerator.h"
#include "cfp/transport/USBDriver.h"
#include "platform/devsim/device/FlashStore.h"

namespace {

using namespace QOR_CFP;

// Widens byte by byte, which is right for ASCII such as a GUID; it doesn't decode UTF-8.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Fixture whose parts form a chain: the engine talks to extras_, extras_ passes on to the USB
// driver, and the driver reaches the simulated device. Each part holds a plain pointer to the
// next, so they are built from the device up and taken down from the engine down. extras_ also
// records the requests and action log entries that the tests check.
class EngineRamLoader : public cfp_test::BootromFixture {
 protected:
  void SetUp() override {
    cfp_test::BootromFixture::SetUp();
    // The override is shared by the whole process, so TearDown clears it again; left in place it
    // would reach later tests.
    ImageKeyProvider::SetOverride("default", cfp_test::TestKeySet());
    device_ = MakeBootrom("engine-nor", 0x330);
    USBDriverTimings timings;
    timings.closeChannelWaitMs = 50;
    driver_.reset(CreateUSBDriver(&notifier_, timings));
    const std::u16string guid = Wide(device_->Identity().guid);
    ASSERT_EQ(driver_->Open(u"GUID", guid.c_str(), guid.c_str()), kOk);
    extras_ = std::make_unique<cfp_test::RamLoaderExtras>(driver_.get());
    extras_->table = cfp_test::Default8MBTable();
    // The built-in rows, with the desktop row's options as each test needs.
    rows_.assign(RamImageLibraryTable(), RamImageLibraryTable() + RamImageLibraryCount());
  }
  void TearDown() override {
    // The engine goes first because deleting it in the RAM loader state still sends a request,
    // which needs extras_ and the driver alive.
    engine_.reset();
    extras_.reset();
    // The driver may be null here when SetUp stopped at an early failure.
    if (driver_) driver_->Close();
    driver_.reset();
    ImageKeyProvider::SetOverride("default", std::nullopt);
    cfp_test::BootromFixture::TearDown();
  }

  // Sets the desktop row's options before the engine is created. The engine receives a pointer to
  // the rows, so rows_ must not be resized while it lives.
  void MakeEngine(uint32_t desktopOptions = 0) {
    for (auto& row : rows_)
      if (row.hardwareId == 0x505 && row.imageType == 10) row.options = desktopOptions;
    // CreateCFP runs before reset deletes an earlier engine, so a second call would briefly have
    // two engines on one transport.
    engine_.reset(static_cast<CFP_Imp*>(
        CreateCFP(extras_.get(), &notifier_, 0, rows_.data(), static_cast<uint32_t>(rows_.size()))));
    ASSERT_TRUE(engine_);
    cfp_test::UseTestEnvironment(*engine_);
  }

  // Goes from bootrom to RAM loader. Anything that shapes the connection, such as
  // extras_->reportedLogLength, must be set before this call.
  void Connect(uint32_t desktopOptions = 0) {
    MakeEngine(desktopOptions);
    ASSERT_EQ(engine_->SelectDefaultRamImage(15000, 100, false, false), kOk);
    ASSERT_EQ(engine_->GetState(), kStateRamLoader);
    // The simulated device may change its mode slightly later than the engine changes state, so
    // this polls instead of checking once.
    ASSERT_TRUE(devsim_test::Eventually([&] { return device_->Mode() == devsim::DeviceMode::RamLoader; }));
  }

  // Opens the device's flash from its folder, beside the engine. Each call gives a new store owned
  // by the caller.
  std::unique_ptr<devsim::FlashStore> Flash() {
    return devsim::FlashStore::Open(devsim::DeviceFolderPath(device_->Name()), devsim::FlashGeometry{}, nullptr);
  }

  // Erase requests in order, by address.
  std::vector<uint32_t> Erases() const {
    std::vector<uint32_t> out;
    // The journal also holds other commands, such as writes; only sector erases are kept.
    for (const auto& entry : devsim::ReadFlashJournal(devsim::DeviceFolderPath(device_->Name())))
      if (entry.command == RamLoader::kCmdEraseSector) out.push_back(entry.address);
    return out;
  }

  // Makes a valid image with one region that spans all its data. The bytes come from a seeded
  // generator, so a failure repeats with the same content. The checks are EXPECT because ASSERT
  // can't be used in a function that returns a value.
  static std::unique_ptr<FileImage> Image(uint32_t address, uint32_t length, uint32_t seed) {
    auto image = std::make_unique<FileImage>();
    EXPECT_EQ(image->SetDataLength(length), kOk);
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < length; ++i) image->GetData()[i] = static_cast<uint8_t>(random());
    EXPECT_EQ(image->SetRegionCount(1), kOk);
    EXPECT_EQ(image->SetRegion(0, MemoryRegion(address, length)), kOk);
    image->SetValid(true);
    return image;
  }

  // Members are destroyed in reverse order, so the engine declared last would go before the things
  // it points to even without TearDown.
  cfp_test::LockedNotifier notifier_;
  std::shared_ptr<devsim::SimulatedDevice> device_;
  std::unique_ptr<USBDriver> driver_;
  std::unique_ptr<cfp_test::RamLoaderExtras> extras_;
  std::vector<HardwareStruct> rows_;
  std::unique_ptr<CFP_Imp> engine_;
};

TEST_F(EngineRamLoader, ReachesTheRamLoaderKeepsTheActionLogAndExitsOnDelete) {
  Connect();
  EXPECT_GE(extras_->CountRequests(RamLoader::kCmdLal), 1);
  EXPECT_TRUE(notifier_.HasLine("Retrieving Loader Action Log"));

  // The suffix is added to each entry until it is cleared with null: "LI" ends in ":LI:Tester",
  // while the later "HBR" entry has none.
  ASSERT_EQ(engine_->SetActionLogSuffix("Tester"), kOk);
  ASSERT_EQ(engine_->WriteActionLog("LI"), kOk);
  ASSERT_EQ(engine_->SetActionLogSuffix(nullptr), kOk);
  uint8_t digest[20] = {};
  ASSERT_EQ(engine_->HashBootrom(digest), kOk);
  EXPECT_EQ(digest[19], 0x5A);
  const std::vector<std::string> entries = {"5F3A1B2C:3.9.0.119:LI:Tester", "5F3A1B2C:3.9.0.119:HBR"};
  EXPECT_EQ(extras_->Entries(), entries);
  EXPECT_TRUE(notifier_.HasLine("Writing to Loader Action Log \"5F3A1B2C:3.9.0.119:LI:Tester\""));
  EXPECT_TRUE(notifier_.HasLine("Got LAL_RESPONSE"));

  // The copy read back with the device state, and its report.
  ASSERT_EQ(engine_->ReadDeviceState(true), kOk);
  // The two entries are 28 and 22 characters long, and one more byte for each gives 52.
  EXPECT_EQ(engine_->GetActionLog().Length(), 52u);
  notifier_.Clear();
  ASSERT_EQ(engine_->DumpActionLog(), kOk);
  // The report turns the entry's leading hex number into a date: 0x5F3A1B2C is 1597643564 seconds
  // since 1970, which is 05:52:44 UTC on 17 August 2020.
  EXPECT_TRUE(notifier_.HasLine("Mon Aug 17 05:52:44 2020:3.9.0.119:LI:Tester"));

  // Deleting the engine in state 6 leaves the RAM loader.
  extras_->ClearRequests();
  engine_.reset();
  const auto requests = extras_->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), std::make_pair(239, 128));
}

TEST_F(EngineRamLoader, AnOverlongDeviceLogIsCutAndReported) {
  // Set before connecting, because the log is fetched on the way into the RAM loader. The overflow
  // is reported and the copy cut to the maximum, but the connection still succeeds.
  extras_->reportedLogLength = 600;
  Connect();
  EXPECT_TRUE(notifier_.HasLine("Action log overflow"));
  EXPECT_EQ(engine_->GetActionLog().Length(), MAX_CFP_LAL_LENGTH);
}

TEST_F(EngineRamLoader, ShortOperationsAndTheirEntries) {
  Connect(0x1);  // option 1: no freshness seal
  EXPECT_EQ(engine_->FreshnessSeal(), kUnsupportedCommand);
  EXPECT_EQ(engine_->GetState(), kStateRamLoader);

  EXPECT_EQ(engine_->FixMisc("FM"), kOk);
  // Three outcomes are told apart: a good answer, no answer at all (kNoValidResponse) and an
  // answer that reports failure (kFailed).
  extras_->silent.insert(RamLoader::kCmdFixMisc);
  EXPECT_EQ(engine_->FixMisc("FM"), kNoValidResponse);
  extras_->silent.clear();
  extras_->fixMiscSuccess = 0;
  EXPECT_EQ(engine_->FixMisc("FM"), kFailed);
  // Each FixMisc call leaves two entries, the caller's text first and the outcome second. The
  // refused freshness seal left none. The texts must match the engine's letter for letter,
  // spelling included.
  const std::vector<std::string> entries = {
      "5F3A1B2C:3.9.0.119:FM", "5F3A1B2C:3.9.0.119:FixMisc: successful",
      "5F3A1B2C:3.9.0.119:FM", "5F3A1B2C:3.9.0.119:FixMisc: exceed communcation retries",
      "5F3A1B2C:3.9.0.119:FM", "5F3A1B2C:3.9.0.119:FixMisc: failed"};
  EXPECT_EQ(extras_->Entries(), entries);

  // Without a radio the super nuke is the RAM loader's alone.
  EXPECT_EQ(engine_->SuperNuke(), kOk);
  extras_->superNukeStatus = 7;
  EXPECT_EQ(engine_->SuperNuke(), kNukeRefused);
  EXPECT_EQ(engine_->RemoveMCT(), kOk);
  EXPECT_EQ(extras_->CountRequests(RamLoader::kCmdEraseAllMct), 1);
}

TEST_F(EngineRamLoader, DeviceInfoReadsThePinAtEveryLevel) {
  Connect();
  notifier_.Clear();
  ASSERT_EQ(engine_->DumpDeviceInfo(0), kOk);
  EXPECT_EQ(notifier_.printed.find("Device Info:"), std::string::npos);
  EXPECT_EQ(notifier_.printed.find("Branding:"), std::string::npos);
  // The PIN is requested even at level 0, where neither section is printed. The count isn't
  // cleared between the two dumps, so it reaches 2 below.
  EXPECT_EQ(extras_->CountRequests(RamLoader::kCmdGetDevicePin), 1);

  notifier_.Clear();
  extras_->vendorPresent = false;
  ASSERT_EQ(engine_->DumpDeviceInfo(2), kOk);
  EXPECT_NE(notifier_.printed.find("Device Info:\n    PIN:               2a6f1c03\n"), std::string::npos);
  EXPECT_NE(notifier_.printed.find("Branding:\n    VendorID:          *not available*\n"), std::string::npos);
  EXPECT_EQ(extras_->CountRequests(RamLoader::kCmdGetDevicePin), 2);
}

TEST_F(EngineRamLoader, WritesVerifiesAndErasesTheSimulatedFlash) {
  Connect();
  // The region covers 0x01100000 to 0x01123FFF: two full 0x10000 sectors and a quarter of a third.
  // The last progress call reports that end address.
  auto image = Image(0x01100000, 0x24000, 11);
  ASSERT_EQ(engine_->WriteRegions(image.get(), true, false), kOk);
  notifier_.Clear();
  EXPECT_EQ(engine_->VerifyImage(image.get(), 0, nullptr), kOk);
  ASSERT_FALSE(notifier_.progress.empty());
  EXPECT_EQ(notifier_.progress.front(), (cfp_test::RecordingNotifier::ProgressCall{kStageVerify, 0, 0}));
  EXPECT_EQ(notifier_.progress.back(), (cfp_test::RecordingNotifier::ProgressCall{kStageVerify, 100, 0x01123FFF}));
  {
    // One byte changes under the engine.
    auto flash = Flash();
    ASSERT_TRUE(flash);
    const uint8_t zero = 0;
    // Programming NOR flash can only clear bits, so a zero byte takes effect without an erase. The
    // inner scope closes this store before the engine verifies again.
    ASSERT_TRUE(flash->Program(0x01100000 + 0x1234, &zero, 1));
  }
  EXPECT_EQ(engine_->VerifyImage(image.get(), 0, nullptr), kVerifyMismatch);

  // Erases: a bad region, one off the sectors, one outside the map.
  EXPECT_EQ(engine_->EraseRegion(MemoryRegion(), true), kBadArgument);
  EXPECT_EQ(engine_->EraseRegion(MemoryRegion(0x01100100u, 0x100u), false), kNotSectorAligned);
  notifier_.Clear();
  // The same region is refused in two ways. With true the engine checks it against its map and
  // logs an error; with false the request gets past that check and meets the secure device's
  // ranges.
  EXPECT_EQ(engine_->EraseRegion(MemoryRegion(0x03000000u, 0x10000u), true), kBadArgument);
  EXPECT_FALSE(notifier_.Logged(kLogError).empty());
  // The secure device's own ranges bound an unchecked request.
  EXPECT_EQ(engine_->EraseRegion(MemoryRegion(0x03000000u, 0x10000u), false), kOutsideSecureRanges);
  // The write above already erased sectors, so the new erase is counted from here: one 0x10000
  // region, one request.
  const size_t before = Erases().size();
  ASSERT_EQ(engine_->EraseRegion(MemoryRegion(0x01110000u, 0x10000u), false), kOk);
  const auto erases = Erases();
  ASSERT_EQ(erases.size(), before + 1);
  EXPECT_EQ(erases.back(), 0x01110000u);
  auto flash = Flash();
  EXPECT_TRUE(flash->IsErased(0x01110000, 0x10000));

  // A write whose first region is not on a sector and a word.
  auto odd = Image(0x01100002, 0x100, 3);
  EXPECT_EQ(engine_->WriteRegions(odd.get(), true, false), kNotWordAligned);
  // One entry of each kind, although two writes and five erases were requested.
  EXPECT_EQ(extras_->Entries(), (std::vector<std::string>{"5F3A1B2C:3.9.0.119:WF", "5F3A1B2C:3.9.0.119:EF"}));
}

TEST_F(EngineRamLoader, WipeWritesItsEntryFirstThenErasesEveryPartition) {
  Connect();
  // Connecting sent action log requests of its own, which must not mix with the wipe's.
  extras_->ClearRequests();
  ASSERT_EQ(engine_->WipeDevice(true), kOk);
  const auto requests = extras_->Requests();
  const auto firstErase = std::find_if(requests.begin(), requests.end(),
                                       [](const auto& r) { return r.first == RamLoader::kCmdEraseSector; });
  // Without this check a wipe that erased nothing would pass the next one, since the count over an
  // empty range is 0.
  ASSERT_NE(firstErase, requests.end());
  // Every action-log request comes before the first erase, and the last entry is the wipe's.
  EXPECT_EQ(std::count_if(firstErase, requests.end(), [](const auto& r) { return r.first == RamLoader::kCmdLal; }), 0);
  EXPECT_EQ(extras_->Entries().back(), "5F3A1B2C:3.9.0.119:E");
  // No OS on the device: the OS area runs to the file system's end.
  auto flash = Flash();
  // The end address is inclusive, hence the + 1: 0x7E0000 bytes, or 126 sectors of 0x10000.
  EXPECT_TRUE(flash->IsErased(0x01010000, 0x017EFFFF - 0x01010000 + 1));
}

}  // namespace
