// The RAM-loader endpoint over the USB driver against whole simulated
// devices (the loader-devsim presets) booted through their bootrom: the
// device's table, identity, action log, UMP files and flash answer, and
// its table, flash and mode really change. zlib and OpenSSL are the
// oracles.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>

#include "BootromTestSupport.h"
#include "RamLoaderBoot.h"
#include "cfp/model/memory/FlashChipTables.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/ramloader/BootImageInterface.h"
#include "cfp/ramloader/EncryptedDumpSink.h"
#include "cfp/ramloader/FlashImageView.h"
#include "cfp/ramloader/UMPPartition.h"
#include "cfp/transport/USBDriver.h"
#include "platform/devsim/device/FlashStore.h"
#include "platform/devsim/ramloader/RamLoaderPersonality.h"
#include "platform/devsim/ramloader/DeviceActionLog.h"
#include "platform/devsim/ramloader/DeviceMct.h"
#include "platform/devsim/ramloader/DevicePresets.h"

namespace {

using namespace QOR_CFP;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kNorBase = 0x01000000u;
// A NAND block's data: 64 pages of 2048 bytes. With 64 spare bytes behind each page the same block
// is 64 * 2112 = 0x21000 bytes raw.
constexpr uint32_t kBlock = 0x20000;

// Widens char by char without decoding, so it is right for ASCII text such as a GUID and not for
// multi-byte UTF-8.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The standard fixes mt19937's sequence, so a seed gives the same bytes on every platform and a
// failure can be repeated.
Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// Keeps the cipher stream and the key record apart, in memory. Reset empties both, so after a
// rerun or a second dump into the same sink the tests see the last attempt alone; bytes left from
// an earlier one would break the fixed offsets in Decipher.
class CollectingSink : public EncryptedDumpSink {
 public:
  void Reset() override {
    dump.clear();
    key.clear();
  }
  int AppendDump(const void* bytes, uint32_t count) override {
    dump.insert(dump.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
    return kOk;
  }
  int AppendKey(const void* bytes, uint32_t count) override {
    key.insert(key.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
    return kOk;
  }
  Bytes dump, key;
};

// What the device enciphered, deciphered with OpenSSL: the key record is
// unwrapped (RFC 3394) with the device's dump key, the stream between the
// start and finish records is AES-128-CTR from the start record's counter.
Bytes Decipher(const std::filesystem::path& folder, const CollectingSink& sink) {
  std::string hex;
  EXPECT_TRUE(devsim::ReadWholeFile(folder / "dump-key", &hex));
  uint8_t kek[16];
  // The file holds the key as hex text: digits 2i and 2i+1 make byte i, so 32 digits fill the 16
  // bytes.
  for (int i = 0; i < 16; ++i) kek[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  // A 4-byte tag and 24 wrapped bytes; RFC 3394 adds 8 bytes of integrity check to the 16-byte
  // key.
  EXPECT_EQ(sink.key.size(), 28u);
  EXPECT_EQ(std::memcmp(sink.key.data(), "EDK1", 4), 0);
  uint8_t key[32];
  int n = 0, tail = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // OpenSSL refuses a wrap cipher through the EVP calls unless this flag is set on the context
  // before the init.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_wrap(), nullptr, kek, nullptr), 1);
  EXPECT_EQ(EVP_DecryptUpdate(ctx, key, &n, sink.key.data() + 4, 24), 1);
  // The unwrap checks its integrity value, so a wrong dump key or a damaged record fails here
  // instead of giving a wrong stream key.
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, key + n, &tail), 1);
  EXPECT_EQ(n + tail, 16);
  EVP_CIPHER_CTX_free(ctx);
  // The start and finish records take 28 bytes each, so 56 bytes is a dump with no payload, and
  // the iterator arithmetic below needs at least that much.
  EXPECT_GE(sink.dump.size(), 56u);
  EXPECT_EQ(std::memcmp(sink.dump.data(), "EDS1", 4), 0);
  // The 16-byte counter fills bytes 12 to 27, the end of the start record; the cipher text begins
  // right behind it at 28.
  const uint8_t* counter = sink.dump.data() + 12;
  const Bytes cipher(sink.dump.begin() + 28, sink.dump.end() - 28);
  EXPECT_EQ(std::memcmp(&sink.dump[sink.dump.size() - 28], "EDF1", 4), 0);
  // The word after the finish record's tag gives the payload length, which shows that no chunk was
  // lost or sent twice.
  EXPECT_EQ(ReadLE32(&sink.dump[sink.dump.size() - 24]), cipher.size());
  Bytes plain(cipher.size());
  ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, counter), 1);
  // CTR is a stream mode without padding, so this one update yields as many bytes as it takes and
  // no final call is needed.
  EXPECT_EQ(EVP_DecryptUpdate(ctx, plain.data(), &n, cipher.data(), static_cast<int>(cipher.size())), 1);
  EVP_CIPHER_CTX_free(ctx);
  return plain;
}

// Holds one simulated device and the host side that talks to it. Boot builds them in order: device
// and preset files, driver, RAM image, map, endpoint, handshake, table. A test can boot again once
// the endpoint and driver have been released, and it reaches the device through endpoint_ or,
// behind the loader's back, through the files in folder_.
class RamLoaderDeviceOverUsb : public cfp_test::BootromFixture {
 protected:
  // A preset device, booted into its RAM loader, with the endpoint's
  // handshake done.
  void Boot(const std::string& presetName, int nandKind = 1, uint32_t protocol = 0, int defaultTimeoutMs = 2000,
            const std::function<void()>& prepare = nullptr) {
    device_ = MakeBootrom("dev", 0x2A000001u);
    folder_ = devsim::DeviceFolderPath("dev");
    auto preset = devsim::FindDevicePreset(presetName, nandKind);
    ASSERT_TRUE(preset);
    preset_ = *preset;
    std::string error;
    ASSERT_TRUE(devsim::WritePresetFiles("dev", preset_, &error)) << error;
    // Frames as large as the protocol takes.
    device_->UpdateIdentity([](devsim::DeviceIdentity& id) { id.mtu = id.mru = 0x4000; });
    // Runs after the preset's files exist and before the driver opens the device, so a test can
    // change the identity or add files that the booted loader will then report.
    if (prepare) prepare();
    USBDriverTimings timings;
    timings.closeChannelWaitMs = 50;
    timings.defaultTimeoutMs = defaultTimeoutMs;
    driver_.reset(CreateUSBDriver(&notifier_, timings));
    const std::u16string guid = Wide(device_->Identity().guid);
    ASSERT_EQ(driver_->Open(u"GUID", guid.c_str(), guid.c_str()), kOk);
    ASSERT_EQ(cfp_test::BootTestRamImage(driver_.get(), &notifier_, protocol), kOk);
    // The upload's return does not promise that the device has already changed mode, so the mode
    // is polled; a handshake sent too early could still meet the bootrom.
    ASSERT_TRUE(devsim_test::Eventually([&] { return device_->Mode() == devsim::DeviceMode::RamLoader; }));
    map_ = std::make_unique<MemoryMap>(nullptr);
    endpoint_ = std::make_unique<BootImageInterface>(map_.get(), nullptr, driver_.get(), &notifier_);
    BootImageInterface::Waits waits;
    // No pauses between tries, so the tests that use up the retries stay quick.
    waits.retryPause = 0;
    waits.handshakePause = 0;
    waits.shortReply = 1000;
    waits.longReply = 1000;
    endpoint_->SetWaits(waits);
    // Loaders before 0x10008 describe their flash with GET_FLASH_ID.
    ASSERT_EQ(endpoint_->Handshake(1, false, protocol != 0 && protocol < 0x10008), kOk);
    ASSERT_EQ(ReadTable(), kOk);
  }

  void TearDown() override {
    // The driver is null when Boot stopped early or the test has already released it. The endpoint
    // holds a raw pointer to the driver, so it is destroyed first.
    if (driver_) driver_->Close();
    endpoint_.reset();
    driver_.reset();
    cfp_test::BootromFixture::TearDown();
  }

  // GET_MEMCFGTABLE into the engine's map.
  int ReadTable() {
    uint8_t table[1024];
    size_t copied = 0;
    const int rc = endpoint_->GetMemCfgTable(table, sizeof table, &copied);
    if (rc != kOk) return rc;
    return map_->LoadMCT(table, static_cast<uint32_t>(copied), 0x505, map_->GetFlashInfo());
  }

  // Opens the device's flash through its files, without the loader. Callers drop the handle at the
  // end of the statement or a short scope, before the next command goes to the device.
  std::unique_ptr<devsim::FlashStore> Flash() {
    return devsim::FlashStore::Open(folder_, preset_.flash, nullptr);
  }

  void AddFault(const std::string& line) { cfp_test::BootromFixture::AddFault(device_, line); }

  cfp_test::LockedNotifier notifier_;
  std::shared_ptr<devsim::SimulatedDevice> device_;
  std::filesystem::path folder_;
  devsim::DevicePreset preset_;
  // Members are destroyed in reverse order, so the endpoint goes before the map and driver it
  // points to, even if TearDown did not release it.
  std::unique_ptr<USBDriver> driver_;
  std::unique_ptr<MemoryMap> map_;
  std::unique_ptr<BootImageInterface> endpoint_;
};

// An OS image: header tag and start at 32 and 36, metrics address at 40,
// a metrics record of version 0x30011 behind it, then code.
Bytes OsImage(uint32_t start, uint32_t size) {
  Bytes image = Random(size, 11);
  // Clears the random bytes where header and metrics go, so that fields not set below read as
  // zero. The size must be at least 0x200; the metrics record runs from 0x100 to 0x1F4.
  std::memset(image.data(), 0, 0x200);
  WriteLE32(&image[32], 0xD7A82D1Fu);
  WriteLE32(&image[36], start);
  WriteLE32(&image[40], start + 0x100);
  WriteLE32(&image[0x100], 0x30011);
  // The record's own length, which is also the number of bytes GetMetrics is expected to copy.
  WriteLE32(&image[0x104], 244);
  WriteLE32(&image[0x108], start);
  // The end is exclusive: an image of 0x30000 bytes at 0x01010000 gives 0x01040000.
  WriteLE32(&image[0x10C], start + size);
  WriteLE32(&image[0x100 + 128], 0x04020105);  // OS version
  return image;
}

TEST_F(RamLoaderDeviceOverUsb, NorDeviceAnswersFromItsTableIdentityAndFlash) {
  Boot("nor");
  MemoryRegion os;
  ASSERT_EQ(map_->GetOSRegion(os), kOk);
  EXPECT_EQ(os.GetStart(), kNorBase + 0x10000);

  uint32_t pin = 0;
  ASSERT_EQ(endpoint_->GetDevicePin(&pin), kOk);
  EXPECT_EQ(pin, 0x2A000001u);
  // Both outputs start with values the device should not report, so the false below must have been
  // written by the call.
  bool present = true;
  uint16_t vendor = 1;
  ASSERT_EQ(endpoint_->VendorId(&present, &vendor), kOk);
  EXPECT_FALSE(present);

  // HASH_BOOTROM: SHA-1 of the boot region, the flash's first 32 KiB.
  uint8_t digest[20];
  ASSERT_EQ(endpoint_->HashBootrom(digest), kOk);
  Bytes boot(0x8000);
  Flash()->Read(kNorBase, 0x8000, boot.data());
  uint8_t expected[20];
  SHA1(boot.data(), boot.size(), expected);
  EXPECT_EQ(Bytes(digest, digest + 20), Bytes(expected, expected + 20));
  // Makes sure the boot region is not blank; otherwise the digest comparison would prove little.
  EXPECT_NE(boot, Bytes(0x8000, 0xFF));

  // No OS: metrics of version 0. An OS written to the region: its metrics.
  uint8_t metrics[1024];
  size_t copied = 0;
  ASSERT_EQ(endpoint_->GetMetrics(metrics, sizeof metrics, &copied), kOk);
  EXPECT_EQ(ReadLE32(metrics), 0u);
  // Placed at the start of the OS region, which the test checked above to be 0x01010000, so the
  // loader finds the header where it looks for an OS.
  Bytes image = OsImage(kNorBase + 0x10000, 0x30000);
  FlashImageView view{image.data(), static_cast<uint32_t>(image.size()),
                      {MemoryRegion(kNorBase + 0x10000, 0x30000)}, false};
  ASSERT_EQ(endpoint_->WriteImage(view, false, false), kOk);
  ASSERT_EQ(endpoint_->GetMetrics(metrics, sizeof metrics, &copied), kOk);
  ASSERT_EQ(copied, 244u);
  EXPECT_EQ(Bytes(metrics, metrics + copied), Bytes(image.begin() + 0x100, image.begin() + 0x100 + 244));

  // The action log: entries appended, then read back.
  ASSERT_EQ(endpoint_->Lal(1, "5F000000:3.9.0.119:LOS", nullptr, 0), kOk);
  ASSERT_EQ(endpoint_->Lal(1, "5F000001:3.9.0.119:LFS", nullptr, 0), kOk);
  char log[512];
  uint32_t length = 0;
  ASSERT_EQ(endpoint_->Lal(0, nullptr, log, sizeof log, &length), kOk);
  // Each entry is 22 characters and a terminating zero: 2 * 23 = 46.
  EXPECT_EQ(length, 46u);
  // The length is passed because the text contains zeros. In \0005F the octal escape ends after
  // three digits, so it is one zero byte followed by the characters 5F.
  EXPECT_EQ(std::string(log, 46), std::string("5F000000:3.9.0.119:LOS\0005F000001:3.9.0.119:LFS\0", 46));

  // An exit with an OS in place starts it.
  EXPECT_EQ(endpoint_->Exit(), kOk);
  EXPECT_TRUE(devsim_test::Eventually([&] { return device_->Mode() == devsim::DeviceMode::Os; }));
}

TEST_F(RamLoaderDeviceOverUsb, IdentityValuesAndMetricsFiles) {
  Boot("nor-2chip", 1, 0, 2000, [this] {
    device_->UpdateIdentity([](devsim::DeviceIdentity& id) {
      id.hwidOverrideMask = 0x12;
      id.hwidOverride = 0x04000505;
      id.hisValues = {7, 8, 9};
      id.usbmsValues = {1, 2, 3};
      id.vendorId = 0x1FAB;
    });
    // 124 bytes, a length that differs from the 112 of the app metrics below, so the two answers
    // cannot be mistaken for each other.
    ASSERT_TRUE(devsim::WritePrivateFile(folder_ / "kernel-metrics.bin", std::string(124, 'k')));
  });
  // Two chips reported as two 16-byte records.
  EXPECT_EQ(map_->GetFlashChipCount(), 2);

  uint32_t mask = 0, id = 0, value = 0;
  ASSERT_EQ(endpoint_->GetHardwareIdOverride(&mask, &id), kOk);
  EXPECT_EQ(mask, 0x12u);
  EXPECT_EQ(id, 0x04000505u);
  // Indexes count from 0: 2 picks the third value, 9, and with three USBMS values index 3 below is
  // already out of range.
  ASSERT_EQ(endpoint_->His(2, &value), kOk);
  EXPECT_EQ(value, 9u);
  ASSERT_EQ(endpoint_->Usbms(0, &value), kOk);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(endpoint_->Usbms(3, &value), kBadArgument);
  bool present = false;
  uint16_t vendor = 0;
  ASSERT_EQ(endpoint_->VendorId(&present, &vendor), kOk);
  EXPECT_TRUE(present);
  EXPECT_EQ(vendor, 0x1FAB);
  uint8_t block[1024];
  size_t copied = 0;
  ASSERT_EQ(endpoint_->GetKernelMetrics(block, sizeof block, &copied), kOk);
  EXPECT_EQ(Bytes(block, block + copied), Bytes(124, 'k'));
  // This test supplies neither app metrics nor an SVN: the first comes back as 112 zero bytes, the
  // second as a single 0xFF, and both calls still succeed.
  ASSERT_EQ(endpoint_->GetAppMetrics(block, sizeof block, &copied), kOk);
  EXPECT_EQ(Bytes(block, block + copied), Bytes(112, 0));
  ASSERT_EQ(endpoint_->GetSVN(block, sizeof block, &copied), kOk);
  EXPECT_EQ(Bytes(block, block + copied), Bytes{0xFF});
}

TEST_F(RamLoaderDeviceOverUsb, EraseOfARegionErasesEachSectorItTouches) {
  Boot("nor");
  // Drops what earlier steps logged, so the journal read below holds this command's erases alone.
  std::filesystem::remove(folder_ / "flash-journal.log");
  ASSERT_EQ(endpoint_->EraseSectors(MemoryRegion(0x01008000u, MemoryRegion::End{0x01017FFFu}), true, 1, nullptr,
                                    nullptr, 0x10000, 0),
            kOk);
  std::vector<uint32_t> erased;
  for (const auto& e : devsim::ReadFlashJournal(folder_)) erased.push_back(e.address);
  // Sectors are 8 KiB below 0x01010000 and 64 KiB from there on. The region covers four small ones
  // and half of the first large one, which is erased whole although the region ends at 0x01017FFF.
  EXPECT_EQ(erased, (std::vector<uint32_t>{0x01008000u, 0x0100A000u, 0x0100C000u, 0x0100E000u, 0x01010000u}));
  bool stageFour = false;
  for (const auto& p : notifier_.progress) stageFour |= p.stage == 4;
  EXPECT_TRUE(stageFour);
}

TEST_F(RamLoaderDeviceOverUsb, UmpLayoutRoundTripsThroughTheDevicesTable) {
  Boot("nand");
  EXPECT_FALSE(map_->HasUMPLayout());
  ASSERT_EQ(endpoint_->UpgradeMctToResizable(), kOk);
  ASSERT_EQ(endpoint_->ResizeMctPartition(1, 0x100000), kOk);
  // The two commands changed the device's table, not map_, which would still show the old layout.
  ASSERT_EQ(ReadTable(), kOk);
  EXPECT_TRUE(map_->HasUMPLayout());
  MemoryRegion ump;
  ASSERT_EQ(map_->GetUMPRegion(ump), kOk);
  EXPECT_TRUE(ump.IsBlockUnits());
  // 0x100000 bytes / 0x20000 per block = 8 blocks.
  EXPECT_EQ(ump.GetLength(), 8u);
  EXPECT_EQ(ump.GetLengthBytes(*map_), 0x100000u);
  // The OS keeps its start and the file system its end; a size that does
  // not fit is refused and leaves the table alone.
  MemoryRegion os, fs;
  ASSERT_EQ(map_->GetOSRegion(os), kOk);
  ASSERT_EQ(map_->GetFSRegion(0, fs), kOk);
  EXPECT_EQ(os.GetStart(), 8u);
  // Region ends are inclusive, so the next partition starts at end + 1, and 1023 is the last of
  // the chip's 1024 blocks.
  EXPECT_EQ(fs.GetStart(), ump.GetEnd() + 1);
  EXPECT_EQ(fs.GetEnd(), 1023u);
  // 1024 blocks are the whole chip, which cannot fit behind an OS start at block 8.
  EXPECT_EQ(endpoint_->ResizeMctPartition(0, 1024 * kBlock), kFailed);
  // One byte over three blocks is rounded up to four, so the OS takes blocks 8 to 11 and the UMP
  // region moves to 12, keeping its 8 blocks.
  ASSERT_EQ(endpoint_->ResizeMctPartition(0, 3 * kBlock + 1), kOk);
  ASSERT_EQ(ReadTable(), kOk);
  ASSERT_EQ(map_->GetUMPRegion(ump), kOk);
  EXPECT_EQ(ump.GetStart(), 12u);
  EXPECT_EQ(ump.GetLength(), 8u);
  // The simulator's own decoder agrees, and the table carries a valid CRC.
  auto table = devsim::ReadDeviceMct(folder_);
  ASSERT_TRUE(table);
  const Bytes bytes = table->Encode();
  // The CRC sits 8 bytes before the end and covers what comes before the last 12 bytes, so it does
  // not cover itself.
  EXPECT_EQ(ReadLE32(&bytes[bytes.size() - 8]), static_cast<uint32_t>(crc32(0, bytes.data(), bytes.size() - 12)));

  // ERASE_ALL_MCT removes it.
  ASSERT_EQ(endpoint_->EraseAllMct(), kOk);
  EXPECT_FALSE(devsim::ReadDeviceMct(folder_));
}

// Writes UMP files into the UMP region (blocks 136-143 of the preset).
Bytes UmpFile(const std::string& name, uint32_t minor, uint32_t elf) {
  // A 52-byte header, elf bytes of filler and a 4-byte CRC. The name field is 32 bytes at offset
  // 16, zeroed first so a shorter name is terminated; a longer one would run into the word at 48.
  Bytes file(52 + elf + 4, 0x5A);
  WriteLE32(&file[0], UMPPartition::kMagic);
  WriteLE32(&file[4], 0x10000 | minor);
  WriteLE32(&file[8], 52);
  WriteLE32(&file[12], elf);
  std::memset(&file[16], 0, 32);
  std::memcpy(&file[16], name.data(), name.size());
  WriteLE32(&file[48], 4);
  // Written last, since the CRC covers the finished header as well as the filler.
  WriteLE32(&file[file.size() - 4], static_cast<uint32_t>(crc32(0, file.data(), file.size() - 4)));
  return file;
}

TEST_F(RamLoaderDeviceOverUsb, UmpFilesOfTheUmpRegionAreReported) {
  Boot("nand-ump");
  {
    auto flash = Flash();
    Bytes region = UmpFile("alpha", 2, 0x30000);
    const Bytes second = UmpFile("beta", 1, 100);
    // The second file follows the first without a gap. The first is 0x30038 bytes, so the second
    // starts in the middle of block 137 and can be found only by the first one's size, not by
    // stepping through blocks.
    region.insert(region.end(), second.begin(), second.end());
    ASSERT_TRUE(flash->Program(136 * kBlock, region.data(), static_cast<uint32_t>(region.size())));
  }
  uint32_t count = 0;
  ASSERT_EQ(endpoint_->GetNumUmps(&count), kOk);
  ASSERT_EQ(count, 2u);
  UMPPartition first, second;
  ASSERT_EQ(endpoint_->GetUmpInfo(0, &first), kOk);
  EXPECT_EQ(first.name, "alpha");
  EXPECT_EQ(first.size, 0x30000u + 52 + 4);
  EXPECT_EQ(first.region.GetStart(), 136u);
  // 0x30038 bytes are a little over one and a half blocks, reported as two.
  EXPECT_EQ(first.region.GetLength(), 2u);
  // A 1.1 header gives 115; index 2 is out of range.
  EXPECT_EQ(endpoint_->GetUmpInfo(1, &second), kUMPHeaderTooOld);
  EXPECT_EQ(second.name, "");
  EXPECT_EQ(endpoint_->GetUmpInfo(2, &second), kBadArgument);
  UMPPartitionList list;
  EXPECT_EQ(list.Add(first), kOk);
  EXPECT_EQ(list.Add(first), kDuplicateUMPName);
}

TEST_F(RamLoaderDeviceOverUsb, NandWritesAndDumpsByBlockWithSpareBytes) {
  // Each round boots its own device and takes it down at the end of the body, because the two
  // kinds need different presets in the same device folder.
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    Boot(kind == 1 ? "nand" : "nand-ump", kind);
    // Blocks 20-21, the second only partly: kind 2 reads its erased pages
    // as zeros.
    Bytes data = Random(kBlock + 0x9000, 21 + kind);
    FlashImageView image{data.data(), static_cast<uint32_t>(data.size()), {MemoryRegion(20, 2, true)}, true};
    ASSERT_EQ(endpoint_->WriteImage(image, false, false), kOk);
    // Filled with 0x5A, which is neither kind's erased value, so bytes the dump fails to deliver
    // stand out.
    Bytes back(2 * kBlock, 0x5A);
    FlashImageView dump{back.data(), static_cast<uint32_t>(back.size()), {MemoryRegion(20, 2, true)}, true};
    ASSERT_EQ(endpoint_->DumpImage(dump), kOk);
    Bytes expected = data;
    expected.resize(2 * kBlock, kind == 2 ? 0x00 : 0xFF);
    EXPECT_EQ(back, expected);
    uint32_t crc = 0;
    ASSERT_EQ(endpoint_->CrcVerify(MemoryRegion(20, 2, true), 0xFFFFFFFFu, &crc), kOk);
    // zlib inverts the CRC at the end. The device starts from 0xFFFFFFFF as zlib does but returns
    // the value before that last inversion, hence the ~.
    EXPECT_EQ(crc, ~static_cast<uint32_t>(crc32(0, expected.data(), static_cast<uInt>(expected.size()))));

    // A raw encrypted dump carries each page's spare bytes behind it:
    // the good-block mark and the page's CRC.
    CollectingSink sink;
    // No buffer is given, only a length, because an encrypted dump delivers its bytes to the sink.
    FlashImageView one{nullptr, kBlock, {MemoryRegion(20, 1, true)}, true};
    ASSERT_EQ(endpoint_->Dump(one, true, true, 4096, &sink), kOk);
    const Bytes plain = Decipher(folder_, sink);
    // 64 pages with 64 spare bytes each add 4096 bytes to the block.
    ASSERT_EQ(plain.size(), kBlock + 4096u);
    for (uint32_t page = 0; page < 64; ++page) {
      // In the raw stream a page takes 2048 + 64 = 2112 bytes; its good-block mark is at 2048 and
      // its CRC at 2050.
      const uint8_t* raw = plain.data() + page * 2112;
      ASSERT_EQ(Bytes(raw, raw + 2048), Bytes(data.begin() + page * 2048, data.begin() + (page + 1) * 2048));
      EXPECT_EQ(raw[2048], 0xFF);
      EXPECT_EQ(ReadLE32(raw + 2050), static_cast<uint32_t>(crc32(0, raw, 2048))) << page;
    }
    // The same order as in TearDown. The simulator is then unloaded before the folder is deleted,
    // so the next round starts from new files and not from a device still in memory.
    driver_->Close();
    endpoint_.reset();
    driver_.reset();
    devsim::Simulator::Instance().Unload();
    std::error_code ec;
    std::filesystem::remove_all(devsim::DevicesFolder(), ec);
  }
}

TEST_F(RamLoaderDeviceOverUsb, EncryptedNorDumpDecipheresToTheFlashAndRetriesSmallerChunks) {
  Boot("nor");
  const Bytes data = Random(0x20000, 5);
  {
    auto flash = Flash();
    ASSERT_TRUE(flash->Program(kNorBase + 0x40000, data.data(), static_cast<uint32_t>(data.size())));
  }
  // Chunks above 8192 bytes overflow: one rerun with 4096-byte chunks.
  AddFault("QOR-RAMLoader ramloader-crypt-chunk 8192");
  CollectingSink sink;
  FlashImageView image{nullptr, 0x20000, {MemoryRegion(kNorBase + 0x40000, 0x20000)}, false};
  ASSERT_EQ(endpoint_->Dump(image, true, false, 0, &sink), kOk);
  // Matches only if the sink holds the rerun alone; chunks left from the overflowing first attempt
  // would shift the stream.
  EXPECT_EQ(Decipher(folder_, sink), data);
  EXPECT_TRUE(notifier_.HasLine("Failure: overflow"));
  // Each session draws its own key.
  const Bytes firstKey = sink.key;
  ASSERT_EQ(endpoint_->Dump(image, true, false, 0, &sink), kOk);
  EXPECT_NE(sink.key, firstKey);
  EXPECT_EQ(Decipher(folder_, sink), data);
}

TEST_F(RamLoaderDeviceOverUsb, DumpKeyLateOrNever) {
  Boot("nor", 1, 0, 40);
  FlashImageView image{nullptr, 0x4000, {MemoryRegion(kNorBase + 0x40000, 0x4000)}, false};
  CollectingSink sink;
  AddFault("QOR-RAMLoader ramloader-getkey-late 3 40");
  // The key may be late three times and the dump still succeeds; with -1 below it stays late until
  // the endpoint gives up.
  EXPECT_EQ(endpoint_->Dump(image, true, false, 0, &sink), kOk);
  EXPECT_EQ(sink.key.size(), 28u);
  device_->Faults().Clear();
  AddFault("QOR-RAMLoader ramloader-getkey-late -1 40");
  EXPECT_EQ(endpoint_->Dump(image, true, false, 0, &sink), kTimeout);
  // The first dump left 28 bytes here, so an empty key also shows that the failed dump reset the
  // sink.
  EXPECT_TRUE(sink.key.empty());
}

TEST_F(RamLoaderDeviceOverUsb, RepliesTheFaultsScriptGiveTheirCodes) {
  Boot("nor");
  uint8_t block[1024];
  size_t copied = 0;
  // The reply check's line appears once per reply the device sent.
  struct Case {
    std::string fault;
    int result;
    std::string line;
    size_t replies;
  };
  // A script reads command, reply code, times, then reply words; 0 times repeats the answer
  // without end. The case with word 7 is therefore seen six times, once per send, while the other
  // errors end the command at the first reply. The 205 answer is given once, so the resend
  // succeeds. corrupt-crc counts replies from the boot on, so its case must stay first.
  const Case cases[] = {
      // Replies 1-3 were the handshake's and the table's.
      {"corrupt-crc 4", kOk, "CRC error on host", 1},
      {"ramloader-answer 216 21 0 4", kUnsupportedCommand, "Command is not supported on this device", 1},
      {"ramloader-answer 216 21 0 7", kNoValidResponse, "Command failed: 7", 6},
      {"ramloader-answer 216 22 0", kAccessDenied, "Failure: missing required access permissions", 1},
      {"ramloader-answer 216 45 0", kNoToolAuthentication, "USB driver does not support VEKTA", 1},
      {"ramloader-answer 216 46 0", kSecurityFailure, "Security Failure on device", 1},
      {"ramloader-answer 216 205 1", kOk, "Unexpected response. Expecting 200, Actual 205", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    device_->Faults().Clear();
    AddFault("QOR-RAMLoader " + c.fault);
    // Lines of an earlier case would otherwise be counted in this one.
    notifier_.logs.clear();
    EXPECT_EQ(endpoint_->GetMetrics(block, sizeof block, &copied), c.result);
    size_t seen = 0;
    for (const auto& line : notifier_.logs) seen += line.text == c.line;
    EXPECT_EQ(seen, c.replies);
  }
  device_->Faults().Clear();
  // No answer: a time-out after each of six sends.
  BootImageInterface::Waits waits = endpoint_->GetWaits();
  // Shortened because six time-outs at 1000 would slow the test; the old value is put back below
  // for the cases that follow.
  waits.longReply = 50;
  endpoint_->SetWaits(waits);
  AddFault("QOR-RAMLoader ramloader-silent 216");
  EXPECT_EQ(endpoint_->GetMetrics(block, sizeof block, &copied), kNoValidResponse);
  EXPECT_TRUE(notifier_.HasLine("Command failed due to timeout"));
  waits.longReply = 1000;
  endpoint_->SetWaits(waits);
  device_->Faults().Clear();

  // FLASH_DUMP replies 4 bytes short or long: retried, then 14, and nothing
  // lands past the count.
  for (int delta : {-4, 4}) {
    device_->Faults().Clear();
    AddFault("QOR-RAMLoader ramloader-dump-size " + std::to_string(delta));
    // The 16 extra bytes are a guard: a reply 4 bytes too long must not change them.
    Bytes buffer(0x1000 + 16, 0x77);
    EXPECT_EQ(endpoint_->ReadFlash(buffer.data(), kNorBase, 0x1000), kNoValidResponse);
    EXPECT_EQ(Bytes(buffer.begin() + 0x1000, buffer.end()), Bytes(16, 0x77));
  }
  device_->Faults().Clear();
  // 206, 207 and 17 of a flash routine give 4; 231 in an encrypted dump
  // its error code, then 14.
  Bytes buffer(16);
  // The flash is 0x800000 bytes long, so this address is the first one past its end.
  EXPECT_EQ(endpoint_->ReadFlash(buffer.data(), kNorBase + 0x800000, 16), kBadArgument);
  AddFault("QOR-RAMLoader ramloader-answer 221 207 0");
  EXPECT_EQ(endpoint_->ReadFlash(buffer.data(), kNorBase, 16), kBadArgument);
  device_->Faults().Clear();
  AddFault("QOR-RAMLoader ramloader-answer 229 231 0 5");
  CollectingSink sink;
  FlashImageView image{nullptr, 0x4000, {MemoryRegion(kNorBase, 0x4000)}, false};
  EXPECT_EQ(endpoint_->Dump(image, true, false, 0, &sink), kNoValidResponse);
  EXPECT_TRUE(notifier_.HasLine("CRYPTED_FLASH_DUMP failed with CDUMP_ERROR_CODE 5."));
  device_->Faults().Clear();
  // Starts inside the flash but runs 0x2000 bytes past its end, so a check of the start address
  // alone would let it through.
  FlashImageView outside{nullptr, 0x4000, {MemoryRegion(kNorBase + 0x7FE000, 0x4000)}, false};
  EXPECT_EQ(endpoint_->Dump(outside, true, false, 0, &sink), kBadArgument);
}

TEST_F(RamLoaderDeviceOverUsb, ScriptedDeviceAnswersMapToTheirResults) {
  Boot("nor");
  UMPPartition record;
  uint32_t value = 0;
  const std::vector<std::pair<std::string, std::function<int()>>> commands = {
      {"212", [&] { return endpoint_->AppstoreNuke(); }},
      {"213", [&] { return endpoint_->SuperNuke(); }},
      {"224", [&] { return endpoint_->RemoveInstaller(); }},
      {"244", [&] { return endpoint_->GetNumUmps(&value); }},
      {"245", [&] { return endpoint_->GetUmpInfo(0, &record); }},
      {"182", [&] { return endpoint_->Usbms(1, &value); }},
      {"243", [&] { return endpoint_->EraseAllMct(); }},
  };
  // Finds the call by command number; -1 stands for a number missing from the list above.
  auto run = [&](const std::string& command) {
    for (const auto& [name, call] : commands)
      if (name == command) return call();
    return -1;
  };
  struct Case {
    std::string answer;  // command, reply code, times, words
    int result;
  };
  // The same word can mean different things: 7 refuses either nuke, while for command 224 the
  // words 0, 1 and 14 all count as success.
  const Case cases[] = {
      {"212 196 0 6", kOk},           {"212 196 0 3", kVerifyMismatch}, {"212 196 0 7", kNukeRefused},
      {"212 196 0 9", kRegionNotFound}, {"212 196 0 5", kFailed},       {"213 197 0 6", kOk},
      {"213 197 0 7", kNukeRefused},  {"213 197 0 8", kRegionNotFound}, {"224 195 0 0", kOk},
      {"224 195 0 1", kOk},           {"224 195 0 14", kOk},            {"224 195 0 5", kFailed},
      {"244 247 0 1", kUMPStoreNotInitialised},                         {"245 248 0 1", kUMPStoreNotInitialised},
      {"245 248 0 2", kBadArgument},  {"245 248 0 3", kUMPInfoError},   {"182 242 0 2 7", kFailed},
      {"243 244 0 0", kNoValidResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    device_->Faults().Clear();
    AddFault("QOR-RAMLoader ramloader-answer " + c.answer);
    // The first three characters are the command, so each case must begin with a three-digit
    // number.
    EXPECT_EQ(run(c.answer.substr(0, 3)), c.result);
  }
  // Without a script the device's own state answers: no UMP store on NOR.
  device_->Faults().Clear();
  EXPECT_EQ(endpoint_->GetNumUmps(&value), kUMPStoreNotInitialised);
  EXPECT_EQ(endpoint_->GetUmpInfo(0, &record), kUMPStoreNotInitialised);
}

TEST_F(RamLoaderDeviceOverUsb, ADroppedFlashDataReplyRewritesThePreviousSector) {
  Boot("nor", 1, 0, 200);
  const Bytes data = Random(0x6000, 17);
  // The view's pointer is not const because dumps write through it too; here it is the source of a
  // write.
  FlashImageView image{const_cast<uint8_t*>(data.data()), static_cast<uint32_t>(data.size()),
                       {MemoryRegion(kNorBase + 0x2000, 0x6000)}, false};
  // A packet is one 8 KiB sector here. A lost reply in the region's first
  // sector rewrites that one; a later one goes back to the previous sector
  // (reply 7 is the second packet's: handshake, flash, table, then erase
  // and data per sector). Each erases it again and the flash ends right.
  struct Case {
    std::string fault;
    std::vector<uint32_t> erases;
  };
  // Replies 1 to 3 are the boot's, 4 and 5 the erase and data of 0x2000, 6 and 7 those of 0x4000.
  // Dropping 7 goes back to 0x2000, so both sectors are erased again before 0x6000. In the first
  // case the lost reply belongs to 0x2000, which has no sector before it.
  const Case cases[] = {
      {"ramloader-silent 253 1", {0x2000, 0x2000, 0x4000, 0x6000}},
      {"drop 7", {0x2000, 0x4000, 0x2000, 0x4000, 0x6000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    if (c.fault.rfind("drop", 0) == 0) {
      // A fresh channel counts its replies from 1 again.
      TearDown();
      SetUp();
      Boot("nor", 1, 0, 200);
    }
    AddFault("QOR-RAMLoader " + c.fault);
    // Boot and the previous case may have logged erases too, and the list below must hold this
    // write's alone.
    std::filesystem::remove(folder_ / "flash-journal.log");
    ASSERT_EQ(endpoint_->WriteImage(image, false, false), kOk);
    std::vector<uint32_t> erases;
    for (const auto& e : devsim::ReadFlashJournal(folder_))
      if (e.command == 238) erases.push_back(e.address - kNorBase);
    EXPECT_EQ(erases, c.erases);
    Bytes back(data.size());
    Flash()->Read(kNorBase + 0x2000, static_cast<uint32_t>(back.size()), back.data());
    EXPECT_EQ(back, data);
  }
}

TEST_F(RamLoaderDeviceOverUsb, SectorDumpReadsOnlyMarkedSectorsWhole) {
  Boot("nor");
  Bytes marked = Random(0x10000, 3);
  // The mark is the sector's first word; without it the sector would be treated like the erased
  // one.
  WriteLE32(marked.data(), 0xDA7ABA5Eu);
  {
    auto flash = Flash();
    ASSERT_TRUE(flash->Program(kNorBase + 0x100000, marked.data(), 0x10000));
  }
  // Two 64 KiB sectors: the marked one whole, the erased one one chunk.
  Bytes data(0x20000, 0);
  FlashImageView image{data.data(), static_cast<uint32_t>(data.size()), {MemoryRegion(kNorBase + 0x100000, 0x20000)},
                       false};
  ASSERT_EQ(endpoint_->DumpSectors(image), kOk);
  const uint32_t chunk = static_cast<uint32_t>(endpoint_->MaxPayload());
  // The call sets the length to the bytes it really read. They are packed, so the erased sector's
  // chunk follows the marked sector directly.
  EXPECT_EQ(image.length, 0x10000u + chunk);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 0x10000), marked);
  EXPECT_EQ(Bytes(data.begin() + 0x10000, data.begin() + 0x10000 + chunk), Bytes(chunk, 0xFF));
}

TEST_F(RamLoaderDeviceOverUsb, CommandsNewerThanTheImagesProtocolAreNotSupported) {
  // An image of this version knows the hardware ID override and the table erase but not the PIN
  // command, so one refusal stands between two commands that work.
  Boot("nor", 1, 0x10006);
  uint32_t mask = 0, id = 0, pin = 0;
  EXPECT_EQ(endpoint_->GetHardwareIdOverride(&mask, &id), kOk);
  EXPECT_EQ(endpoint_->GetDevicePin(&pin), kUnsupportedCommand);
  EXPECT_TRUE(notifier_.HasLine("Command is not supported on this device"));
  EXPECT_EQ(endpoint_->EraseAllMct(), kOk);
}

TEST_F(RamLoaderDeviceOverUsb, NukesAndInstallerRemoval) {
  Boot("nor");
  // No app store in the table: 43.
  EXPECT_EQ(endpoint_->AppstoreNuke(), kRegionNotFound);
  // An installer and an app store join the table.
  auto table = devsim::ReadDeviceMct(folder_);
  ASSERT_TRUE(table);
  table->entries.push_back(devsim::MctEntry::Make(devsim::kMctInstaller, 12, {0x01600000u, 0x0160FFFFu}));
  table->entries.push_back(devsim::MctEntry::Make(devsim::kMctAppStore, 16, {0x01610000u, 0x0161FFFFu, 0x10000}));
  // Goes into the device's folder while its loader is running; the nuke below succeeds where it
  // failed before, so the device reads its table anew.
  ASSERT_TRUE(devsim::WriteDeviceMct(folder_, *table));
  // 0x10000 bytes each for the installer and the app store, and 0x10000 behind them that belong to
  // neither and must survive both commands.
  const Bytes bytes = Random(0x30000, 9);
  {
    auto flash = Flash();
    ASSERT_TRUE(flash->Program(0x01600000u, bytes.data(), 0x30000));
    // A startable OS, so that the nuke has one to erase and the exit at the end can tell whether
    // it is gone.
    const Bytes os = OsImage(kNorBase + 0x10000, 0x1000);
    ASSERT_TRUE(flash->Program(kNorBase + 0x10000, os.data(), 0x1000));
  }
  EXPECT_EQ(endpoint_->AppstoreNuke(), kOk);
  EXPECT_EQ(endpoint_->RemoveInstaller(), kOk);
  EXPECT_EQ(endpoint_->RemoveInstaller(), kOk);  // nothing left: 1
  ASSERT_EQ(ReadTable(), kOk);
  MemoryRegion installer;
  EXPECT_NE(map_->GetInstallerRegion(installer), kOk);
  {
    auto flash = Flash();
    EXPECT_TRUE(flash->IsErased(0x01600000u, 0x20000));
    EXPECT_FALSE(flash->IsErased(0x01620000u, 0x10000));
  }
  // SUPER_NUKE erases every partition but leaves the bootrom.
  EXPECT_EQ(endpoint_->SuperNuke(), kOk);
  {
    auto flash = Flash();
    // 0x10000 + 0x7F0000 = 0x800000, so the check runs from the OS start to the end of the flash.
    EXPECT_TRUE(flash->IsErased(kNorBase + 0x10000, 0x7F0000));
    EXPECT_FALSE(flash->IsErased(kNorBase, 0x4000));
  }
  // Nothing left to start: the exit goes back to the bootrom.
  EXPECT_EQ(endpoint_->Exit(), kOk);
  EXPECT_TRUE(devsim_test::Eventually([&] { return device_->Mode() == devsim::DeviceMode::Bootrom; }));
}

}  // namespace
