// The RAM-loader endpoint over the USB driver against a simulated 8 MB NOR
// device booted through its bootrom: the device's flash really changes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "BootromTestSupport.h"
#include "RamLoaderBoot.h"
#include "cfp/model/memory/FlashChipTables.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/ramloader/BootImageInterface.h"
#include "cfp/ramloader/FlashImageView.h"
#include "cfp/transport/USBDriver.h"
#include "platform/devsim/device/FlashStore.h"

namespace {

using namespace QOR_CFP;

// First address of the simulated NOR. The descriptor in the test ends at 0x017FFFFF, so the device
// spans 0x800000 bytes.
constexpr uint32_t kBase = 0x01000000u;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The fixed seed gives the same bytes on every run; only the low byte of each 32-bit draw is kept.
std::vector<uint8_t> Random(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(random());
  return out;
}

class RamLoaderOverUsb : public cfp_test::BootromFixture {
 protected:
  cfp_test::LockedNotifier notifier_;
};

TEST_F(RamLoaderOverUsb, WritesVerifiesAndDumpsASimulatedNor) {
  auto device = MakeBootrom("nor", 0x310);
  USBDriverTimings timings;
  timings.closeChannelWaitMs = 50;
  std::unique_ptr<USBDriver> driver(CreateUSBDriver(&notifier_, timings));
  const std::u16string guid = Wide(device->Identity().guid);
  ASSERT_EQ(driver->Open(u"GUID", guid.c_str(), guid.c_str()), kOk);
  ASSERT_EQ(cfp_test::BootTestRamImage(driver.get(), &notifier_), kOk);
  // The RAM loader may take over only after the boot call has returned, so the mode is polled
  // before the flash is touched.
  ASSERT_TRUE(devsim_test::Eventually([&] { return device->Mode() == devsim::DeviceMode::RamLoader; }));

  // One sector already holds its new bytes.
  const std::filesystem::path folder = devsim::DeviceFolderPath(device->Name());
  // 0x16000 bytes fill eight sectors of 0x2000 and reach 0x6000 into the area at 0x10000. From
  // 0xF000 on they are 0xFF: the second half of sector 7 and everything behind it.
  std::vector<uint8_t> data = Random(0x16000, 7);
  std::memset(data.data() + 0xF000, 0xFF, 0x7000);
  {
    // The block lets go of the store before the endpoint makes the device write to the same
    // folder.
    auto flash = devsim::FlashStore::Open(folder, devsim::FlashGeometry{}, nullptr);
    ASSERT_TRUE(flash);
    ASSERT_TRUE(flash->Program(kBase + 0x2000, data.data() + 0x2000, 0x2000));
  }

  MemoryMap map(nullptr);
  FlashDescriptor descriptors[kMaxFlashDescriptors] = {};
  descriptors[0] = FlashDescriptor{kFlashNor, 0x88650089u, kBase, 0x017FFFFFu, 0};
  const cfp_test::Bytes table = cfp_test::Default8MBTable();
  ASSERT_EQ(map.LoadMCT(table.data(), static_cast<uint32_t>(table.size()), 0x105, descriptors), kOk);
  // Declared after the map and the driver it points to, so it is destroyed before them.
  BootImageInterface endpoint(&map, nullptr, driver.get(), &notifier_);
  BootImageInterface::Waits waits;
  waits.retryPause = 0;
  waits.handshakePause = 0;
  endpoint.SetWaits(waits);
  ASSERT_EQ(endpoint.Handshake(1, false, false), kOk);

  FlashImageView image{data.data(), static_cast<uint32_t>(data.size()), {MemoryRegion(kBase, 0x16000)}, false};
  ASSERT_EQ(endpoint.WriteImage(image, true, false), kOk);
  std::vector<devsim::FlashJournalEntry> erases;
  for (const auto& entry : devsim::ReadFlashJournal(folder))
    if (entry.command == 238) erases.push_back(entry);
  ASSERT_EQ(erases.size(), 9u);
  // Sector 1 was programmed beforehand with its final bytes, so it still gets a journal entry, but
  // one with erased false.
  for (uint32_t sector = 0; sector < 8; ++sector) {
    EXPECT_EQ(erases[sector].address, kBase + 0x2000 * sector);
    EXPECT_EQ(erases[sector].erased, sector != 1) << sector;
  }
  // The last 0x6000 bytes give a single entry at 0x10000, not three entries 0x2000 apart.
  EXPECT_EQ(erases[8].address, kBase + 0x10000);

  uint32_t crc = 0;
  ASSERT_EQ(endpoint.CrcVerify(MemoryRegion(kBase, 0x16000), 0xFFFFFFFFu, &crc), kOk);
  // zlib inverts its result at the end. The loader's CRC, seeded with 0xFFFFFFFF, is expected
  // without that last step, hence the complement.
  EXPECT_EQ(crc, ~static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));

  // The 0x5A filler makes bytes the dump leaves out show up, above all in the 0xFF tail.
  std::vector<uint8_t> back(data.size(), 0x5A);
  FlashImageView dump{back.data(), static_cast<uint32_t>(back.size()), {MemoryRegion(kBase, 0x16000)}, false};
  ASSERT_EQ(endpoint.DumpImage(dump), kOk);
  EXPECT_EQ(back, data);

  EXPECT_EQ(endpoint.Exit(), kOk);
  EXPECT_TRUE(devsim_test::Eventually([&] { return device->Mode() == devsim::DeviceMode::Os; }));
  driver->Close();
}

}  // namespace
