// The engine and the radio modem behind the RAM loader's tunnel: a set with
// a radio image on the simulator's NOR-with-radio device, and the engine's
// radio decisions against a radio link that fails on purpose.
#include <gtest/gtest.h>

#include <cstring>

#include "PresetDevice.h"
#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/images/fs/FileSystemImage.h"
#include "cfp/images/os/OSFileImage.h"
#include "cfp/images/osext/DSPOSFileImage.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/support/ImageGenerator.h"
#include "cfp/vandrel/image/VandrelFileImage.h"
#include "cfp/vandrel/image/VandrelRadioImageReader.h"
#include "platform/devsim/radio/RadioState.h"
#include "platform/devsim/radio/RadioTestData.h"

namespace {

using namespace QOR_CFP;

using cfp_test::LogText;

// The desktop row starts the test radio-tunnel loader, so the RAM loader
// carries the radio.
void TunnelRow(std::vector<HardwareStruct>& rows) {
  // The pointer looks into rows itself. The search doesn't stop at the first match, so with
  // several matching rows the last one wins.
  const HardwareStruct* tunnel = nullptr;
  for (const auto& row : rows)
    if (row.hardwareId == 0x505 && row.imageType == 8) tunnel = &row;
  // A fatal assertion returns from this helper alone; the engine that called it back carries on
  // with the rows unchanged.
  ASSERT_NE(tunnel, nullptr);
  const HardwareStruct copy = *tunnel;
  for (auto& row : rows)
    if (row.hardwareId == 0x505 && row.imageType == 10) {
      // The row keeps its type 10 and its other fields and takes over only the type 8 row's bytes
      // and length. Default selection therefore still finds a desktop row, but the loader it
      // starts is the tunnelling one.
      row.image = copy.image;
      row.imageLength = copy.imageLength;
    }
}

// Fixture for sets that carry a radio image. The tests build the set as a local, while the images
// it points to are members here, so they outlive it. radioSpec_ and dspBytes_ stay after loading
// because the flash checks compare against them.
class EngineRadio : public cfp_test::PresetFixture {
 protected:
  // Starts the engine on the rows changed by TunnelRow and stops the helper unless the engine is
  // in the RAM loader state. The device must exist already, so tests call MakeDevice first.
  void ConnectWithRadio() {
    MakeEngine(TunnelRow);
    ASSERT_EQ(engine_->SelectDefaultRamImage(15000, 100, false, false), kOk) << LogText(notifier_);
    ASSERT_EQ(engine_->GetState(), kStateRamLoader);
  }

  // Builds the OS and radio images and hands them to the set by address. The OS goes in first,
  // because the set checks a radio image against the hardware of its OS.
  void MakeSet(PlantFileImage& set) {
    cfp_test::OsImageSpec spec;
    // The file system address expected later, 0x01030000, follows from where this OS ends, so
    // growing the image past a sector can move it.
    spec.size = 0x20000;
    spec.kernel = false;
    const cfp_test::Bytes bytes = cfp_test::MakeOsImage(spec);
    ASSERT_EQ(os_.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), kOk);
    ASSERT_EQ(set.SetOSImage(&os_), kOk);
    // The argument 2 is the same one given to OpenRadioFlash and DefaultRadioSettings below;
    // change them together.
    radioSpec_ = devsim::SampleRadioImage(2);
    // The set takes radio images made for its OS's hardware.
    radioSpec_.hardwareIds.push_back(0x00000505u);
    const std::vector<uint8_t> file = devsim::BuildRadioImageFile(radioSpec_);
    // The length is set before the copy because memcpy needs a buffer of the full size. The bytes
    // go in by hand rather than through a load method, so the valid flag is set by hand too.
    ASSERT_EQ(radio_.SetDataLength(static_cast<uint32_t>(file.size())), kOk);
    std::memcpy(radio_.GetData(), file.data(), file.size());
    radio_.SetValid(true);
    ASSERT_EQ(set.SetVandrelImage(&radio_), kOk);
  }

  // The set's DSP OS, linked at the preset's DSP OS partition, and a
  // two-sector file system any OS takes.
  void AddDspOsAndFileSystem(PlantFileImage& set) {
    cfp_test::DspOsImageSpec spec;
    spec.start = kDspPartition;
    spec.hardwareId = 0x00000505u;
    spec.bodySize = 0x3000;
    // The bytes live in a member because the test compares the flash with them after the load.
    dspBytes_ = cfp_test::MakeDspOsImage(spec);
    ASSERT_EQ(dspos_.LoadFromMemory(dspBytes_.data(), static_cast<uint32_t>(dspBytes_.size())), kOk);
    ASSERT_EQ(set.SetDSPOSImage(&dspos_), kOk);
    constexpr uint32_t kSector = 0x10000;
    ASSERT_EQ(fs_.SetDataLength(2 * kSector), kOk);
    // Gives each 512-byte chunk its own content, so data written at the wrong offset shows up.
    // Byte 0x001 is 0 ^ 7 = 0x07 and byte 0x201 is 1 ^ 0x07 = 0x06. The two sectors hold 256
    // chunks, so i >> 9 runs from 0 to 255 and no chunk repeats.
    for (uint32_t i = 0; i < 2 * kSector; ++i) fs_.GetData()[i] = static_cast<uint8_t>((i >> 9) ^ (i * 7));
    fs_.SetSectorSize(kSector);
    fs_.SetSectorsLoaded(2);
    fs_.SetFSCodeVersion(0xFFFFFFFFu);
    // The qualified name calls the header base's SetValid directly; the plain call below is looked
    // up on FileSystemImage itself.
    fs_.FileSystemHeader::SetValid(true);
    fs_.SetValid(true);
    ASSERT_EQ(set.SetFSImage(&fs_), kOk);
  }

  // Reads the simulated flash without going through the engine, so it doesn't depend on the
  // engine's own verify. The address is printed in hex on a mismatch.
  void ExpectFlashHolds(uint32_t address, const uint8_t* bytes, uint32_t count) {
    std::vector<uint8_t> read(count);
    ASSERT_TRUE(Flash()->Read(address, count, read.data())) << std::hex << address;
    EXPECT_EQ(read, std::vector<uint8_t>(bytes, bytes + count)) << std::hex << address;
  }

  // The radio's flash holds the image's blocks.
  void ExpectRadioHoldsTheBlocks() {
    // Opens the radio's flash by device name, apart from the engine, and compares it with the
    // blocks kept in radioSpec_ by MakeSet.
    std::string error;
    auto flash = devsim::OpenRadioFlash(device_->Name(), 2, &error);
    ASSERT_TRUE(flash) << error;
    for (const auto& block : radioSpec_.blocks) {
      // The bootstrap below 0x6000 is the radio's own and stays.
      if (block.address < 0x6000) continue;
      std::vector<uint8_t> bytes(block.bytes.size());
      ASSERT_TRUE(flash->Read(block.address, static_cast<uint32_t>(bytes.size()), bytes.data()));
      EXPECT_EQ(bytes, block.bytes) << std::hex << block.address;
    }
  }

  // Must equal the start of the preset's DSP OS partition; the first test checks it against the
  // engine's memory map.
  static constexpr uint32_t kDspPartition = 0x01700000u;
  OSFileImage os_;
  DSPOSFileImage dspos_;
  cfp_test::Bytes dspBytes_;
  FileSystemImage fs_;
  FileImage radio_;
  devsim::RadioImageSpec radioSpec_;
};

TEST_F(EngineRadio, LoadsTheRadioThroughTheTunnelAndSkipsItWhenTheDigestMatches) {
  MakeDevice("nor-radio");
  ConnectWithRadio();
  // With the tunnel the engine holds a radio object after connecting; the test without a tunnel
  // expects null at the same point.
  ASSERT_NE(engine_->GetVandrel(), nullptr);
  PlantFileImage set(std::make_unique<VandrelRadioImageReader>());
  MakeSet(set);
  AddDspOsAndFileSystem(set);
  ASSERT_EQ(engine_->LoadFlashImage(&set, false, false), kOk) << LogText(notifier_);
  EXPECT_TRUE(notifier_.HasLine("Loading vandrel image to device via integrated tunnel."));
  EXPECT_TRUE(notifier_.HasLine("Loading DSPOS image to device."));
  EXPECT_EQ(engine_->VerifyFlash(&set, true), kOk);

  // The DSP OS at the start of its partition, the file system right after
  // the OS's last sector.
  MemoryRegion dspRegion;
  ASSERT_EQ(engine_->GetMemoryMap()->GetDSPOSRegion(dspRegion), kOk);
  EXPECT_EQ(dspRegion.GetStart(), kDspPartition);
  ExpectFlashHolds(kDspPartition, dspBytes_.data(), static_cast<uint32_t>(dspBytes_.size()));
  EXPECT_EQ(engine_->GetMemoryMap()->GetFSRegionStart(0), 0x01030000u);
  ExpectFlashHolds(0x01030000u, fs_.GetData(), fs_.GetDataLength());

  ExpectRadioHoldsTheBlocks();
  // Refreshes the engine's copy of the action log from the device, so the entries written during
  // the load can be searched below.
  ASSERT_EQ(engine_->ReadDeviceState(true), kOk);
  const std::string log(engine_->GetActionLog().Copy(), engine_->GetActionLog().Length());
  EXPECT_NE(log.find("5F3A1B2C:3.9.0.119:LI"), std::string::npos);
  EXPECT_NE(log.find("5F3A1B2C:3.9.0.119:VAN:load"), std::string::npos);

  // The same set again: the radio keeps its code, no OS sector changes.
  notifier_.Clear();
  // The journal keeps growing, so entries from this index on belong to the second load. If that
  // load writes nothing, the loop below has nothing to check and passes.
  const size_t before = Journal().size();
  ASSERT_EQ(engine_->LoadFlashImage(&set, true, false), kOk) << LogText(notifier_);
  EXPECT_TRUE(notifier_.HasLine("Vandrel load exists but digest is same. Skipping load."));
  const auto journal = Journal();
  for (size_t i = before; i < journal.size(); ++i) EXPECT_FALSE(journal[i].erased) << std::hex << journal[i].address;
}

TEST_F(EngineRadio, WithoutTunnelASecondEngineStartsTheRadioLoader) {
  MakeDevice("nor-radio");
  // The desktop loader does not tunnel; the radio row's loader speaks on
  // the radio's own channel.
  const std::vector<uint8_t> direct = cfp_test::ChangedLibraryImage(8, [](uint8_t* metrics) { metrics[32] = 0; });
  // Only the type 8 row changes. The type 10 row stays the plain desktop loader, so connecting
  // gives no radio object. The rows point into direct, which has to stay alive while the engine
  // uses them.
  MakeEngine([&](std::vector<HardwareStruct>& rows) {
    for (auto& row : rows)
      if (row.hardwareId == 0x505 && row.imageType == 8) {
        row.image = direct.data();
        row.imageLength = static_cast<uint32_t>(direct.size());
      }
  });
  ASSERT_EQ(engine_->SelectDefaultRamImage(15000, 100, false, false), kOk) << LogText(notifier_);
  EXPECT_EQ(engine_->GetVandrel(), nullptr);
  PlantFileImage set(std::make_unique<VandrelRadioImageReader>());
  MakeSet(set);
  ASSERT_EQ(engine_->LoadFlashImage(&set, false, false), kOk) << LogText(notifier_);
  EXPECT_TRUE(notifier_.HasLine("Loading vandrel image to device via vandrel image."));
  ExpectRadioHoldsTheBlocks();
}

TEST_F(EngineRadio, WithoutTunnelOrRadioRowTheRadioIsNotLoaded) {
  MakeDevice("nor-radio");
  MakeEngine([](std::vector<HardwareStruct>& rows) {
    // Drops the radio rows of all hardware ids, which leaves neither a tunnel nor a radio loader
    // to start.
    std::erase_if(rows, [](const HardwareStruct& row) { return row.imageType == 8; });
  });
  ASSERT_EQ(engine_->SelectDefaultRamImage(15000, 100, false, false), kOk) << LogText(notifier_);
  PlantFileImage set(std::make_unique<VandrelRadioImageReader>());
  MakeSet(set);
  // The set still carries an OS, yet the expected result is kNothingToDo and not kOk.
  EXPECT_EQ(engine_->LoadFlashImage(&set, false, false), kNothingToDo) << LogText(notifier_);
}

TEST_F(EngineRadio, ALowBatteryStopsTheLoadBeforeAnyWrite) {
  MakeDevice("nor-radio");
  devsim::RadioSettings settings = devsim::DefaultRadioSettings(2);
  // 3.5 V. The settings are stored under the device's name, so this comes after MakeDevice, and it
  // comes before the connection and the load that checks the battery.
  settings.batteryMillivolts = 3500;
  ASSERT_TRUE(devsim::WriteRadioSettings(device_->Name(), settings));
  ConnectWithRadio();
  PlantFileImage set(std::make_unique<VandrelRadioImageReader>());
  MakeSet(set);
  EXPECT_EQ(engine_->LoadFlashImage(&set, false, false), kRadioBatteryLow) << LogText(notifier_);
  EXPECT_TRUE(notifier_.HasLine("Could not validate vandrel."));
  // An empty journal shows that the refusal also came before any OS sector was erased or
  // programmed.
  EXPECT_TRUE(Journal().empty());
}

// A radio link whose every load and wipe fails.
struct RefusingRadio : RadioModemLink {
  // The counters are static because the engine gets its link from the factory and the test never
  // holds the object. They outlive each instance, so a test has to reset them.
  static inline int loads = 0;
  static inline int wipes = 0;
  void Abort() override {}
  int ConnectTunnel(int, int, int, bool) override { return kOk; }
  // The comma operator counts the attempt and then returns the refusal.
  int EraseAll() override { return ++wipes, kRadioWriteRefused; }
  int Load(const VandrelFileImage&, bool) override { return ++loads, kRadioWriteRefused; }
  // The digest read, the connection and the battery check all succeed, so the failure under test
  // can come only from Load or EraseAll.
  int ReadDigest(uint8_t digest[20]) override {
    std::memset(digest, 0, 20);
    return kOk;
  }
  int CheckBattery() override { return kOk; }
  static std::unique_ptr<RadioModemLink> Make(CFP*, Transport*, Notifier*, bool) {
    return std::make_unique<RefusingRadio>();
  }
};

TEST_F(EngineRadio, RadioFailuresAreRetriedThriceAndReported) {
  MakeDevice("nor-radio");
  MakeEngine(TunnelRow);
  // The factory has to be in place before the RAM loader is selected, since connecting is when the
  // radio link is made. That is why ConnectWithRadio, which creates and connects in one step,
  // isn't used here.
  engine_->SetRadioModemFactory(&RefusingRadio::Make);
  ASSERT_EQ(engine_->SelectDefaultRamImage(15000, 100, false, false), kOk) << LogText(notifier_);
  RefusingRadio::loads = RefusingRadio::wipes = 0;

  PlantFileImage set(std::make_unique<VandrelRadioImageReader>());
  MakeSet(set);
  EXPECT_EQ(engine_->LoadFlashImage(&set, false, false), kRadioWriteRefused);
  EXPECT_EQ(RefusingRadio::loads, 3);
  EXPECT_EQ(notifier_.Logged(kLogWarning).size() >= 3, true);
  int retries = 0;
  // The expected text carries the number of kRadioWriteRefused. Three loads give three such lines,
  // so the last failed attempt also logs "Retrying." although no fourth load follows.
  for (const auto& line : notifier_.Logged(kLogWarning))
    retries += line == "Vandrel Load failed with error: 74. Retrying." ? 1 : 0;
  EXPECT_EQ(retries, 3);

  // The super nuke goes on when the radio refuses its wipe, and says so once.
  notifier_.Clear();
  // The wipe is tried three times, like the load, but its refusal doesn't change the result: kOk,
  // with a single error line for all three attempts.
  EXPECT_EQ(engine_->SuperNuke(), kOk);
  EXPECT_EQ(RefusingRadio::wipes, 3);
  EXPECT_EQ(notifier_.Logged(kLogError).size(), 1u);
}

}  // namespace
