// The RAM loader's device state: its table codec (zlib's CRC-32 as the
// oracle), the partition commands' rules, the nukes and the exit, the
// action log, the tunnel seam and the presets.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/device/FlashStore.h"
#include "platform/devsim/ramloader/RamLoaderPersonality.h"
#include "platform/devsim/ramloader/DeviceActionLog.h"
#include "platform/devsim/ramloader/DeviceFlash.h"
#include "platform/devsim/ramloader/DeviceMct.h"
#include "platform/devsim/ramloader/DevicePresets.h"

namespace {

using namespace devsim;
using Bytes = std::vector<uint8_t>;

// Reads a little-endian word: the bytes 09 08 00 00 give 0x809. Each byte is widened to unsigned
// before the shift, since a top byte of 0x80 or more would otherwise be shifted into the sign bit
// of an int.
uint32_t Word(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The reverse of Word: each value becomes four bytes, lowest first.
Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return out;
}

TEST(DeviceMctTest, EncodesWithTheStandardCrcAndRefusesDamagedTables) {
  const DeviceMct table = FindDevicePreset("nor")->table;
  const Bytes bytes = table.Encode();
  // Guards the fixed offsets used below, both those from the start, up to byte 12, and those
  // counted back from the end.
  ASSERT_GE(bytes.size(), 20u);
  EXPECT_EQ(Word(bytes.data()), kMctMagic);
  // ... 0x00000809, the CRC of everything before the CRC entry, 0xFFFFFFFF.
  EXPECT_EQ(Word(&bytes[bytes.size() - 12]), 0x809u);
  // In a table of 60 bytes the CRC entry would start at 48, so the sum covers bytes 0 to 47 and is
  // stored at 52, with the end marker at 56.
  EXPECT_EQ(Word(&bytes[bytes.size() - 8]), static_cast<uint32_t>(crc32(0, bytes.data(), bytes.size() - 12)));
  EXPECT_EQ(Word(&bytes[bytes.size() - 4]), 0xFFFFFFFFu);
  auto back = DeviceMct::Decode(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Encode(), bytes);

  Bytes damaged = bytes;
  // One flipped bit in the middle is enough for the table to be refused.
  damaged[12] ^= 1;
  EXPECT_FALSE(DeviceMct::Decode(damaged));
  Bytes major2 = bytes;
  major2[6] = 2;
  EXPECT_FALSE(DeviceMct::Decode(major2));
  // The end marker before any CRC entry.
  DeviceMct early;
  early.entries.push_back(MctEntry::Make(kMctEnd, 4, {}));
  EXPECT_FALSE(DeviceMct::Decode(early.Encode()));
  EXPECT_FALSE(DeviceMct::Decode(Bytes(bytes.begin(), bytes.begin() + 20)));
}

TEST(DeviceMctTest, PartitionsLeaveTheBootromAndTheBrandingAlone) {
  DeviceMct table = FindDevicePreset("nor")->table;
  // The bootrom and branding ranges both end below 0x01010000, and no expected partition begins
  // before that address, so neither may be reported.
  table.entries.push_back(MctEntry::Make(kMctBootromStart, 12, {0x01000000u, 0x01007FFFu}));
  table.entries.push_back(MctEntry::Make(kMctBranding, 12, {0x01008000u, 0x01009FFFu}));
  table.entries.push_back(MctEntry::Make(kMctAppStore, 16, {0x01600000u, 0x0160FFFFu, 0x10000}));
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const MctRange& r : table.Partitions(0x10000)) ranges.emplace_back(r.first, r.last);
  // The app store lies inside the last range, and both are listed: overlapping ranges are neither
  // merged nor cut. The comparison also fixes the order.
  const std::vector<std::pair<uint32_t, uint32_t>> expected{
      {0x017F0000u, 0x017FFFFFu},  // password sector
      {0x017D0000u, 0x017EFFFFu},  // OS NV
      {0x01600000u, 0x0160FFFFu},  // app store
      {0x01010000u, 0x017CFFFFu},  // dynamic OS and file system
  };
  EXPECT_EQ(ranges, expected);
}

class DeviceStateTest : public testing::Test {
 protected:
  // Each test makes its devices afresh, also when the tests share one process.
  void TearDown() override {
    // The device was built on the store, so it is released first. Both go before their folder is
    // deleted.
    device_.reset();
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(DevicesFolder(), ec);
  }
  // Builds a bootrom-mode device named "dev" in steps that depend on each other: the folder has to
  // exist before the preset's files go into it, and the flash is opened from that folder.
  void Make(const std::string& presetName) {
    preset_ = *FindDevicePreset(presetName);
    DeviceIdentity id;
    id.pin = 0x2B000001u;
    id.guid = "{2B000001-0000-4000-8000-000000000001}";
    std::string error;
    ASSERT_TRUE(CreateDeviceFolder("dev", id, DeviceMode::Bootrom, {}, &error)) << error;
    ASSERT_TRUE(WritePresetFiles("dev", preset_, &error)) << error;
    folder_ = DeviceFolderPath("dev");
    store_ = FlashStore::Open(folder_, preset_.flash, &error);
    ASSERT_TRUE(store_);
    RamLoaderSetup setup;
    setup.folder = folder_;
    setup.identity = id;
    device_ = std::make_unique<RamLoaderDevice>(*store_, setup);
  }

  // Frames the command, hands it to the device and returns the reply's code, its third byte, with
  // the payload between the four leading and four trailing bytes. No reply gives -1, which no code
  // taken from a byte can equal.
  std::pair<int, Bytes> Ask(uint8_t command, const Bytes& payload = {}, uint8_t sub = 0) {
    auto reply = device_->Answer(MakeRamLoaderFrame(command, sub, payload));
    if (!reply) return {-1, {}};
    return {(*reply)[2], Bytes(reply->begin() + 4, reply->end() - 4)};
  }

  // The NAND layout's OS, UMP and FS blocks.
  std::vector<uint32_t> Layout() {
    // Read from the folder on each call, so the tests compare what the device stored and not what
    // it holds in memory.
    auto table = ReadDeviceMct(folder_);
    std::vector<uint32_t> out;
    for (uint8_t type : {kMctOsFixedNand, kMctUmpFixedNand, kMctFsFixedNand}) {
      const MctEntry* e = table ? table->Find(type) : nullptr;
      // A missing table or entry fills its two places with 0xFFFFFFFF, so the result always has
      // six values and a gap shows as a mismatch.
      out.push_back(e ? e->Word(4) : 0xFFFFFFFFu);
      out.push_back(e ? e->Word(8) : 0xFFFFFFFFu);
    }
    return out;
  }

  DevicePreset preset_;
  std::filesystem::path folder_;
  std::unique_ptr<FlashStore> store_;
  std::unique_ptr<RamLoaderDevice> device_;
};

TEST_F(DeviceStateTest, ResizesKeepTheOsStartAndTheFileSystemEnd) {
  Make("nand-ump");
  EXPECT_EQ(Layout(), (std::vector<uint32_t>{8, 135, 136, 143, 144, 1023}));
  struct Case {
    uint32_t partition, bytes;
    uint8_t done;
    std::vector<uint32_t> layout;
  };
  // Each case starts from the layout the one before it left. 0x20001 bytes is one more than a
  // block of 0x20000 and rounds up to two blocks, 8 and 9; the UMP keeps its eight blocks as 10 to
  // 17. 0x200000 bytes are 16 blocks, 10 to 25. A file system of 100 blocks ending at 1023 starts
  // at 924 and leaves 26 to 923 unused. With 999 blocks it would start at 25, the last UMP block,
  // and is refused.
  const Case cases[] = {
      // The OS shrinks to 2 blocks: the UMP moves with its size.
      {0, 0x20001, 1, {8, 9, 10, 17, 18, 1023}},
      {1, 0x200000, 1, {8, 9, 10, 25, 26, 1023}},
      // The file system takes what it is given below its end.
      {2, 100 * 0x20000, 1, {8, 9, 10, 25, 924, 1023}},
      // Too large: refused, nothing changes.
      {2, 999 * 0x20000, 0, {8, 9, 10, 25, 924, 1023}},
      {0, 1010 * 0x20000, 0, {8, 9, 10, 25, 924, 1023}},
      {1, 0, 0, {8, 9, 10, 25, 924, 1023}},
      {3, 0x20000, 0, {8, 9, 10, 25, 924, 1023}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.partition);
    const auto reply = Ask(242, Words({c.partition, c.bytes}));
    // A refused resize gets the same reply code as a successful one; the first payload byte tells
    // them apart.
    ASSERT_EQ(reply.first, 245);
    EXPECT_EQ(reply.second.at(0), c.done);
    EXPECT_EQ(Layout(), c.layout);
  }
  // Seven bytes are one short of the two words the command needs, so the code is 21 and not 245.
  EXPECT_EQ(Ask(242, Bytes(7, 0)).first, 21);
}

TEST_F(DeviceStateTest, UpgradeKeepsTheOsItFindsAndNorRefusesIt) {
  Make("nand");
  // An OS of 3.5 blocks at block 8: its header, then its metrics.
  Bytes os(0x200, 0);
  const uint32_t osStart = 0x80000000u;
  // The third word points to osStart + 0x100, which is offset 0x100 of this buffer, where the next
  // line puts the metrics.
  std::memcpy(&os[32], Words({0xD7EE2D1Fu, osStart, osStart + 0x100}).data(), 12);
  // The second word is the length of the metrics, 244, the size the device must answer below. The
  // last is the end of the OS, 0x70000 bytes after its start.
  std::memcpy(&os[0x100], Words({0x30011, 244, osStart, osStart + 0x70000}).data(), 16);
  // Block 8 times 0x20000 bytes is offset 0x100000, the block where this layout's OS begins.
  ASSERT_TRUE(store_->Program(8 * 0x20000, os.data(), static_cast<uint32_t>(os.size())));
  const auto metrics = Ask(216);
  ASSERT_EQ(metrics.first, 200);
  ASSERT_EQ(metrics.second.size(), 244u);
  EXPECT_EQ(Word(&metrics.second[12]), osStart + 0x70000);
  EXPECT_EQ(Ask(244).second, Words({1, 0}));  // no UMP store yet
  EXPECT_EQ(Ask(241, {0xFF}), (std::pair<int, Bytes>{246, {1}}));
  // The 3.5 blocks round up to four, 8 to 11. The UMP gets one block, 12, and the file system runs
  // from 13 to the end.
  EXPECT_EQ(Layout(), (std::vector<uint32_t>{8, 11, 12, 12, 13, 1023}));
  EXPECT_EQ(ReadDeviceMct(folder_)->version, kMctResizableVersion);
  EXPECT_EQ(Ask(244).second, Words({0, 0}));
  // Once more: already resizable.
  EXPECT_EQ(Ask(241, {0xFF}), (std::pair<int, Bytes>{246, {1}}));
  // OS extensions are NOR partitions.
  EXPECT_EQ(Ask(227), (std::pair<int, Bytes>{21, {4}}));

  // Store and device are dropped before the folder is removed, so the second Make can build a NOR
  // device under the same name.
  store_.reset();
  device_.reset();
  RemoveDeviceFolder("dev");
  Make("nor");
  // On NOR both commands answer with their usual codes and a 0 for not done, instead of the
  // refusal code 21.
  EXPECT_EQ(Ask(241, {0xFF}), (std::pair<int, Bytes>{246, {0}}));
  EXPECT_EQ(Ask(242, Words({1, 0x100000})), (std::pair<int, Bytes>{245, {0}}));
  // ADD_OS_EXTENDED takes 1 MiB from the file system's top, once.
  EXPECT_EQ(Ask(227).first, 241);
  // The second request gets the same code but must not take another MiB. The extension still
  // starts at 0x017D0000 - 0x100000 = 0x016D0000, and the file system ends one byte below.
  EXPECT_EQ(Ask(227).first, 241);
  auto table = ReadDeviceMct(folder_);
  ASSERT_TRUE(table);
  ASSERT_TRUE(table->Find(kMctOsExtended));
  EXPECT_EQ(table->Find(kMctOsExtended)->Word(4), 0x016D0000u);
  EXPECT_EQ(table->Find(kMctOsExtended)->Word(8), 0x017CFFFFu);
  EXPECT_EQ(table->Find(kMctFsDynamic)->Word(8), 0x016CFFFFu);
}

TEST_F(DeviceStateTest, BootromNukeErasesEveryPartitionAndTheExitFindsNoOs) {
  Make("nor");
  // A device whose flash was never written keeps its OS; an erased OS
  // region sends the exit back to the bootrom.
  DeviceIdentity plain;
  plain.pin = 2;
  plain.guid = "{2B000002-0000-4000-8000-000000000001}";
  std::string error;
  ASSERT_TRUE(CreateDeviceFolder("plain", plain, DeviceMode::Os, {}, &error));
  EXPECT_EQ(DeviceModeAfterExit("plain"), DeviceMode::Os);
  EXPECT_EQ(DeviceModeAfterExit("dev"), DeviceMode::Bootrom);
  const Bytes code(0x20000, 0x42);
  // The starts of the OS, the OS NV and the password sector, so the nuke has something to erase in
  // three separate partitions.
  for (uint32_t at : {0x01010000u, 0x017D0000u, 0x017F0000u})
    ASSERT_TRUE(store_->Program(at, code.data(), 0x10000));
  EXPECT_EQ(DeviceModeAfterExit("dev"), DeviceMode::Os);
  ASSERT_TRUE(WritePrivateFile(folder_ / "dspos-metrics.bin", "x"));
  NukeDeviceFlash("dev");
  // 0x01010000 + 0x7F0000 is 0x01800000, the end of the 8 MiB flash, so the check covers
  // everything above the first 64 KiB.
  EXPECT_TRUE(store_->IsErased(0x01010000u, 0x7F0000));
  // The test writes nothing to this range, so what it finds there came with the device and
  // survived the nuke.
  EXPECT_FALSE(store_->IsErased(0x01000000u, 0x4000));  // the bootrom stays
  EXPECT_FALSE(std::filesystem::exists(folder_ / "dspos-metrics.bin"));
  EXPECT_EQ(DeviceModeAfterExit("dev"), DeviceMode::Bootrom);
  // With 128 as the sub code the exit is carried out without a reply, so its effect is read from
  // the device on the next line.
  EXPECT_EQ(Ask(239, {}, 128).first, -1);
  EXPECT_EQ(device_->ExitMode(), DeviceMode::Bootrom);
  // No table: SUPER_NUKE answers 8, and the whole flash decides the exit.
  ASSERT_EQ(Ask(243).second, Bytes{1});
  EXPECT_EQ(Ask(213).second, Words({8}));
  EXPECT_EQ(Ask(217), (std::pair<int, Bytes>{201, {}}));
}

TEST_F(DeviceStateTest, ActionLogKeepsItsNewestEntries) {
  Make("nor");
  Bytes write = Words({1});
  // One word for the direction, 1 to write and 0 to read, then an entry field of 128 bytes padded
  // with zeros.
  write.resize(132, 0);
  const std::string first = "5F000000:3.9.0.119:E";
  std::memcpy(&write[4], first.data(), first.size());
  ASSERT_EQ(Ask(179, write).first, 180);
  const auto read = Ask(179, Words({0}));
  ASSERT_EQ(read.first, 180);
  // The length counts the entry's 20 characters and one terminating zero. The rest of the padding
  // is not stored.
  EXPECT_EQ(Word(read.second.data()), first.size() + 1);
  EXPECT_EQ(std::string(read.second.begin() + 4, read.second.end()), first + '\0');
  EXPECT_EQ(Ask(179, Words({2})).first, 21);
  EXPECT_EQ(Ask(179, Words({1})).first, 21);  // no entry field
  // Appends straight to the folder. The hundred entries of 60 letters must push the oldest ones
  // out, and the letters run through the alphabet so that the last one, 99 % 26 = 21, is a row of
  // "v".
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(AppendActionLog(folder_, std::string(60, static_cast<char>('a' + i % 26))));
  const auto entries = ActionLogEntries(folder_);
  EXPECT_LE(ReadActionLog(folder_).size(), kActionLogCapacity);
  EXPECT_EQ(entries.back(), std::string(60, static_cast<char>('a' + 99 % 26)));
  // The entry written first is gone, so the log drops from the front when it is full.
  EXPECT_NE(entries.front(), first);
}

// Copies each message into a vector owned by the test, because the tunnel itself is handed over to
// the device. That vector is gone by the time TearDown releases the device, so destroying the
// tunnel must not touch it.
class EchoTunnel : public RamLoaderTunnel {
 public:
  explicit EchoTunnel(std::vector<Bytes>* seen) : seen_(seen) {}
  void OnMessage(const uint8_t* message, size_t size) override { seen_->emplace_back(message, message + size); }

 private:
  std::vector<Bytes>* seen_;
};

TEST_F(DeviceStateTest, TunnelPacketsGoToTheInstalledTunnel) {
  Make("nor");
  // Without a tunnel the packet is refused with 4, even though it asks for no reply.
  EXPECT_EQ(Ask(184, {1, 0, 4, 0}, 128), (std::pair<int, Bytes>{21, {4}}));
  std::vector<Bytes> seen;
  device_->SetTunnel(std::make_unique<EchoTunnel>(&seen));
  EXPECT_EQ(Ask(184, {1, 0, 4, 0}, 128).first, -1);
  // The tunnel gets the payload alone, without the bytes of the frame around it.
  EXPECT_EQ(seen, (std::vector<Bytes>{{1, 0, 4, 0}}));
  // The same packet with sub code 0 is refused with 2 although a tunnel is installed, so the sub
  // code is checked too.
  EXPECT_EQ(Ask(184, {1, 0, 4, 0}, 0), (std::pair<int, Bytes>{21, {2}}));
  // The freshness seal is not answered; modes above 2 are refused.
  EXPECT_EQ(Ask(223, {}, 128).first, -1);
  EXPECT_EQ(Ask(182, Words({3})), (std::pair<int, Bytes>{21, {2}}));
  EXPECT_EQ(Ask(218, Words({2})), (std::pair<int, Bytes>{202, Words({2, 0})}));
}

TEST(DevicePresetsTest, EveryPresetHasAValidTableAndAFlashShapeThatRoundTrips) {
  for (const std::string& name : DevicePresetNames()) {
    SCOPED_TRACE(name);
    // Each listed preset must accept 2 here, while 3 is refused for "nand" at the end of the test.
    auto preset = FindDevicePreset(name, 2);
    ASSERT_TRUE(preset);
    EXPECT_TRUE(DeviceMct::Decode(preset->table.Encode()));
    FlashGeometry back;
    std::string error;
    ASSERT_TRUE(ParseFlashGeometry(FormatFlashGeometry(preset->flash), &back, &error)) << error;
    EXPECT_EQ(back.Size(), preset->flash.Size());
    EXPECT_EQ(back.chips, preset->flash.chips);
    // Comparing two truth values checks both directions: "nand-ump" must have the layout and no
    // other preset may.
    EXPECT_EQ(preset->table.HasUmpLayout(), name == "nand-ump");
    const Bytes metrics = PresetBootromMetrics(*preset, 0x505);
    // The word read at 176 is the last one in 180 bytes, so a shorter result has to stop the test
    // here.
    ASSERT_EQ(metrics.size(), 180u);
    // Only a NAND bootrom names its chip; NOR metrics predate the field.
    EXPECT_EQ(Word(&metrics[0]), preset->flash.nand ? 0x60011u : 0x60010u);
    EXPECT_EQ(Word(&metrics[176]), preset->flash.nand ? preset->flash.chipId : 0u);
    DeviceIdentity id;
    ApplyPresetIdentity(*preset, &id);
    EXPECT_EQ(id.modem, name == "nor-radio");
    EXPECT_EQ(id.radioGeneration, name == "nor-radio" ? 2u : 0u);
  }
  // 16 MiB for the two-chip NOR, and 128 MiB for the NAND, which is 1024 blocks of 0x20000 bytes
  // and fits the last block, 1023, in the layouts above.
  EXPECT_EQ(FindDevicePreset("nor-2chip")->flash.Size(), 0x1000000u);
  EXPECT_EQ(FindDevicePreset("nand")->flash.Size(), 0x8000000u);
  EXPECT_FALSE(FindDevicePreset("nand", 3));
  EXPECT_FALSE(FindDevicePreset("disk"));
}

}  // namespace
