// Radio flash programming: the RAM image download, erase and write with
// each generation's answers, the digest check and the whole load.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "RadioRig.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/vandrel/image/VandrelFileImage.h"
#include "cfp/vandrel/loader/VandrelRamImages.h"

namespace {

using namespace QOR_CFP;
using cfp_test::Bytes;
using cfp_test::RadioFileBuilder;
using cfp_test::RadioRig;

// The i * 13 part repeats after 256 bytes; adding i >> 9 shifts the values in each 512-byte
// stretch, so a piece written 512 or 1024 bytes off its place doesn't compare equal.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
  return b;
}

// A bootstrap block at 0, a code block, a block of 0xFF and a codeplug block.
struct SampleImage {
  // The data members below have initialisers, so they are filled before this body runs and can be
  // handed to the builder. The digest is that of the code block, since 0x10000 starts the first
  // region of kind 1.
  explicit SampleImage(std::vector<uint32_t> ids, const std::string& script = "") {
    RadioFileBuilder builder;
    builder.Regions({{0, 0x6000, 4}, {0x10000, 0x370000, 1}, {0x380000, 0x80000, 2}}).Ids(ids);
    builder.Block(0, bootstrap).Block(0x10000, code).Block(0x14000, Bytes(1024, 0xFF)).Block(0x380000, codeplug);
    if (!script.empty()) builder.Script(script);
    file = builder.Build();
    EXPECT_EQ(image.LoadFromMemory(file.data(), static_cast<uint32_t>(file.size())), kOk);
    image.GetCodeDigest(digest);
  }
  Bytes bootstrap = Pattern(0x400, 1);
  Bytes code = Pattern(0x2800, 2);
  Bytes codeplug = Pattern(0x1000, 3);
  Bytes file;
  VandrelFileImage image;
  uint8_t digest[20] = {};
};

// Does not check the end of flash, so address plus the size of bytes must lie inside it.
bool Holds(const Bytes& flash, uint32_t address, const Bytes& bytes) {
  return std::equal(bytes.begin(), bytes.end(), flash.begin() + address);
}

// Collects the status byte of the load status messages in sending order, leaving out the value 2.
// A load that sets the flag and clears it again gives {1, 0}.
std::vector<uint8_t> LoadFlags(const cfp_test::FakeRadio& radio) {
  std::vector<uint8_t> flags;
  for (const auto& m : radio.tmpSent)
    if (m[0] == kTmpSetLoadStatus && m[4] != 2) flags.push_back(m[4]);
  return flags;
}

// The parameter goes to RadioRig as its second argument, so the whole load runs once for each kind
// of link.
class LoadTest : public ::testing::TestWithParam<bool> {};

TEST_P(LoadTest, GenerationTwoLoadProgramsTheFlashAndItsDigest) {
  RadioRig rig(2, GetParam());
  SampleImage sample({0x84000F05});
  ASSERT_EQ(rig.Connect(), kOk);
  // Makes the radio's digest differ from the sample's; equal digests would end the load before
  // programming.
  std::memset(rig.radio.digest, 0x11, 20);
  ASSERT_EQ(rig.vandrel->Load(sample.image, false), kOk) << rig.Log();

  EXPECT_EQ(LoadFlags(rig.radio), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(rig.radio.loadFlag, 0);
  EXPECT_TRUE(rig.Logged("The Vandrel digest is different, load continues."));
  EXPECT_EQ(Bytes(rig.radio.digest, rig.radio.digest + 20), Bytes(sample.digest, sample.digest + 20));
  EXPECT_TRUE(Holds(rig.radio.flash, 0x10000, sample.code));
  EXPECT_TRUE(Holds(rig.radio.flash, 0x380000, sample.codeplug));
  // The bootstrap block is neither erased nor written; the 0xFF block is erased, never sent.
  EXPECT_TRUE(std::all_of(rig.radio.flash.begin(), rig.radio.flash.begin() + 0x6000, [](uint8_t b) { return b == 0xFF; }));
  // Sectors are erased once per block: 0x10000 and 0x14000 both lie in sector 8, and 0x380000 is
  // 56 + 7 = 63. The second erase of sector 8 would wipe the code, so erasing has to be finished
  // before the code is written.
  EXPECT_EQ(rig.radio.erasedSectors, (std::vector<uint32_t>{8, 8, 63}));
  EXPECT_EQ(std::count(rig.radio.writes.begin(), rig.radio.writes.end(), 0x14000u), 0);
  // The writes carry 1024 bytes each: 0x2800 bytes of code make 10 and 0x1000 bytes of codeplug
  // make 4.
  EXPECT_EQ(rig.radio.writes.size(), 10u + 4u);
  // The RAM image went up at the generation's address, then ran at 921600.
  const VandrelRamImage& ram = GetVandrelRamImage(2);
  // After the four lead bytes come the address 0x00100A90 and the length, both high byte first.
  EXPECT_EQ(rig.radio.ramImageHeader,
            (Bytes{0x55, 0x55, 0x55, 0xAA, 0x00, 0x10, 0x0A, 0x90, static_cast<uint8_t>(ram.length >> 8),
                   static_cast<uint8_t>(ram.length), 0, 0}));
  bool fast = false;
  // The speed is sent low byte first: 00 10 0E is 0x0E1000, or 921600.
  for (const auto& m : rig.radio.tmpSent)
    if (m[0] == kTmpControlSignalsOut && m[12] == 0x00 && m[13] == 0x10 && m[14] == 0x0E) fast = true;
  EXPECT_TRUE(fast);
  // The reset after programming brought the link back to the firmware's speed.
  EXPECT_EQ(rig.radio.hostSpeed, 115200u);
  EXPECT_EQ(rig.vandrel->GetState(), Vandrel::kStateBooted);
  // Erase reported as stage 4 and write as stage 6, each ending at 100.
  bool erase100 = false, write100 = false;
  for (const auto& p : rig.notifier.progress) {
    if (p.stage == 4 && p.value == 100) erase100 = true;
    if (p.stage == 6 && p.value == 100) write100 = true;
  }
  EXPECT_TRUE(erase100 && write100);
  EXPECT_TRUE(rig.Logged("Resetting Vandrel to start PRO RES"));

  // Equal digests: skipped, yet the flag is set and cleared around it.
  rig.radio.erasedSectors.clear();
  // Clears what the first load recorded, so that the checks below see the second load alone. The
  // radio now holds the sample's digest.
  rig.radio.tmpSent.clear();
  ASSERT_EQ(rig.vandrel->Load(sample.image, false), kOk) << rig.Log();
  EXPECT_TRUE(rig.Logged("The Vandrel digest is the same, load skipped."));
  EXPECT_TRUE(rig.radio.erasedSectors.empty());
  EXPECT_EQ(LoadFlags(rig.radio), (std::vector<uint8_t>{1, 0}));
  // Forced, it programs again.
  ASSERT_EQ(rig.vandrel->Load(sample.image, true), kOk);
  EXPECT_TRUE(rig.Logged("The Vandrel digest is the same, load forced."));
  EXPECT_FALSE(rig.radio.erasedSectors.empty());
}

INSTANTIATE_TEST_SUITE_P(DirectAndTunnel, LoadTest, ::testing::Bool());

// The refusals come before the load status is touched, as the zero counts of kTmpSetLoadStatus
// show.
TEST(VandrelProgrammingTest, LoadRefusals) {
  SampleImage sample({0x84000F05});
  RadioRig low(2, true);
  low.radio.battery = 3500;
  ASSERT_EQ(low.Connect(), kOk);
  EXPECT_EQ(low.vandrel->Load(sample.image, false), kRadioBatteryLow);
  EXPECT_EQ(low.radio.CountOfType(kTmpSetLoadStatus), 0);

  SampleImage old({0x505});
  RadioRig other(2);
  ASSERT_EQ(other.Connect(), kOk);
  EXPECT_EQ(other.vandrel->Load(old.image, false), kNotForThisRadio);
  // More than four ids count as none.
  SampleImage many({0x84000F05, 1, 2, 3, 4});
  EXPECT_EQ(other.vandrel->Load(many.image, false), kNotForThisRadio);
  EXPECT_EQ(other.radio.CountOfType(kTmpSetLoadStatus), 0);

  VandrelFileImage empty;
  // ProgramImage refuses an image without content while connected, and a good image once the link
  // is down.
  EXPECT_EQ(other.vandrel->ProgramImage(empty, false), kFormatError);
  other.vandrel->Disconnect();
  EXPECT_EQ(other.vandrel->ProgramImage(sample.image, false), kWrongState);
}

TEST(VandrelProgrammingTest, EraseRegionWalksSectorsOfBothSizes) {
  RadioRig rig(1);
  ASSERT_EQ(rig.Connect(), kOk);
  // The range 0x8000 to 0x17FFF takes in four 8 KB sectors and half of the first 64 KB sector,
  // which is erased whole.
  ASSERT_EQ(rig.vandrel->EraseRegion(MemoryRegion(0x8000, 0x10000), 0x10000, 0), kOk);
  EXPECT_EQ(rig.radio.erasedSectors, (std::vector<uint32_t>{4, 5, 6, 7, 8}));
  // The test has only connected, so EraseRegion itself brought the RAM image up.
  EXPECT_EQ(rig.vandrel->GetState(), Vandrel::kStateRamImageRunning);
  EXPECT_EQ(rig.vandrel->EraseRegion(MemoryRegion(0x8000, 0x10000), 0, 0), kFailed);
  // Protected and missing sectors.
  EXPECT_EQ(rig.vandrel->EraseRegion(MemoryRegion(0x2000, 0x2000), 0x2000, 0), kProtectedSector);
  // The address lies past the 8 MB flash; the radio's own error code goes to the log while the
  // caller gets kNoValidResponse.
  EXPECT_EQ(rig.vandrel->EraseRegion(MemoryRegion(0x900000, 0x10000), 0x10000, 0), kNoValidResponse);
  EXPECT_TRUE(rig.Logged("Got IFC erase error code: Sector Does Not Exist"));
}

TEST(VandrelProgrammingTest, WriteStatusErrorsAreQueriedAndRetried) {
  RadioRig rig(2, true);
  ASSERT_EQ(rig.Connect(), kOk);
  FileImage block;
  ASSERT_EQ(block.SetDataLength(8), kOk);
  std::memset(block.GetData(), 0x12, 8);
  block.SetRegionCount(1);
  block.SetRegion(0, MemoryRegion(0x20000, 8));
  // Three refusals use up the three tries of one WriteFlash call. With two, the third try succeeds
  // and the call returns kOk.
  rig.radio.refuseStatusWrites = 3;
  EXPECT_EQ(rig.vandrel->WriteFlash(block, 8, 0), kNoValidResponse);
  EXPECT_EQ(rig.notifier.Logged(1).back(), "Got IFC write error code: Verification Error");
  EXPECT_EQ(rig.radio.writes.size(), 3u);
  rig.radio.refuseStatusWrites = 2;
  EXPECT_EQ(rig.vandrel->WriteFlash(block, 8, 0), kOk);
  EXPECT_TRUE(rig.Logged("Unable to write Vandrel flash block. Retrying. msgType=27"));
  // Misaligned or outside the flash.
  block.SetRegion(0, MemoryRegion(0x20002, 8));
  EXPECT_EQ(rig.vandrel->WriteFlash(block, 8, 0), kBadArgument);
  // The last four of the 8 bytes would fall past 0x800000.
  block.SetRegion(0, MemoryRegion(0x7FFFFC, 8));
  EXPECT_EQ(rig.vandrel->WriteFlash(block, 8, 0), kBadArgument);
  // The region is still the bad one from above, yet the result is kFailed: the zero argument is
  // checked before the address.
  EXPECT_EQ(rig.vandrel->WriteFlash(block, 0, 0), kFailed);
}

// ----------------------------------------------------------- generation 0

TEST(VandrelGenerationZeroTest, LoadThroughTheBootromWithScript) {
  RadioRig rig(0, true);
  rig.radio.rejectHardwareId = true;
  // A pair of command and answer. The script below holds the same two as successive lines, the
  // command to send and then the response to wait for.
  rig.radio.tazmot = {{"cp write 1", "cp ok"}};
  SampleImage sample({0x505}, "cp write 1\ncp ok\n");
  ASSERT_EQ(rig.Connect(), kOk);
  ASSERT_EQ(rig.vandrel->Load(sample.image, false), kOk) << rig.Log();

  EXPECT_TRUE(Holds(rig.radio.flash, 0x10000, sample.code));
  EXPECT_TRUE(Holds(rig.radio.flash, 0x380000, sample.codeplug));
  const VandrelRamImage& ram = GetVandrelRamImage(0);
  // Same layout as for generation 2, with the address 0x00100400.
  EXPECT_EQ(rig.radio.ramImageHeader,
            (Bytes{0x55, 0x55, 0x55, 0xAA, 0x00, 0x10, 0x04, 0x00, static_cast<uint8_t>(ram.length >> 8),
                   static_cast<uint8_t>(ram.length), 0, 0}));
  EXPECT_TRUE(rig.Logged("Got extra byte from Vandrel."));
  EXPECT_EQ(rig.radio.kindlepinRequests, 2);
  EXPECT_TRUE(rig.Logged("Got desired response: cp ok"));
  EXPECT_EQ(LoadFlags(rig.radio), (std::vector<uint8_t>{1, 0}));
  // No digest on this radio.
  EXPECT_EQ(rig.radio.CountOfType(kTmpDigestRequest), 0);
  // The download talked to the bootrom at 19200.
  bool at19200 = false;
  // 19200 is 0x4B00, sent low byte first as 00 4B.
  for (const auto& m : rig.radio.tmpSent)
    if (m[0] == kTmpControlSignalsOut && m[12] == 0x00 && m[13] == 0x4B) at19200 = true;
  EXPECT_TRUE(at19200);
}

// A missing script doesn't fail the load; it still returns kOk and leaves a warning in the log.
TEST(VandrelGenerationZeroTest, WithoutScriptItWarns) {
  RadioRig rig(0);
  SampleImage sample({0x505});
  ASSERT_EQ(rig.Connect(), kOk);
  ASSERT_EQ(rig.vandrel->Load(sample.image, false), kOk) << rig.Log();
  EXPECT_TRUE(rig.Logged("Warning:  There is no attached Tazmot script to run.\n"));
}

TEST(VandrelGenerationZeroTest, ASilentBootromTimesOut) {
  RadioRig rig(0);
  rig.radio.silentBootrom = true;
  ASSERT_EQ(rig.Connect(), kOk);
  // After the timeout the state is kStateBooted again, not one that claims a running RAM image.
  EXPECT_EQ(rig.vandrel->DownloadRamImage(rig.vandrel->GetRamImage(), false), kTimeout);
  EXPECT_EQ(rig.vandrel->GetState(), Vandrel::kStateBooted);
  int hellos = 0;
  // The two payload bytes follow a 4-byte header, hence the size of 6. More than one such message
  // means that the greeting is repeated until the time runs out.
  for (const auto& m : rig.radio.tmpSent)
    if (m[0] == kTmpData && m.size() == 6 && m[4] == 'a' && m[5] == 'A') ++hellos;
  EXPECT_GT(hellos, 1);
}

// The first two faults return the same code, so the last log line tells them apart. Each one gets
// its own rig, because the fault settings and the flash content stay with the radio.
TEST(VandrelGenerationZeroTest, DoubleBufferingFaults) {
  SampleImage sample({0x505});
  {
    RadioRig rig(0);
    rig.radio.alwaysBuffer = true;
    ASSERT_EQ(rig.Connect(), kOk);
    EXPECT_EQ(rig.vandrel->ProgramImage(sample.image, false), kNoValidResponse);
    EXPECT_EQ(rig.notifier.Logged(1).back(), "Attempt to use more than double buffering.");
  }
  {
    RadioRig rig(0);
    rig.radio.outOfOrder = true;
    ASSERT_EQ(rig.Connect(), kOk);
    EXPECT_EQ(rig.vandrel->ProgramImage(sample.image, false), kNoValidResponse);
    EXPECT_EQ(rig.notifier.Logged(1).back(), "Double buffer responses received out of order!");
  }
  {
    // A write that needs a 0 bit to become 1 is refused.
    RadioRig rig(0);
    ASSERT_EQ(rig.Connect(), kOk);
    ASSERT_EQ(rig.vandrel->DownloadRamImage(rig.vandrel->GetRamImage(), false), kOk);
    // Clears the 64 KB from 0x10000 to zero bits. Writing 0x0F there needs bits to go from 0 to 1,
    // which takes an erase, so the write is refused with a code of its own.
    std::fill_n(rig.radio.flash.begin() + 0x10000, 0x10000, 0x00);
    FileImage block;
    ASSERT_EQ(block.SetDataLength(2048), kOk);
    std::memset(block.GetData(), 0x0F, 2048);
    block.SetRegionCount(1);
    block.SetRegion(0, MemoryRegion(0x10000, 2048));
    EXPECT_EQ(rig.vandrel->WriteFlash(block, 2048, 0), kRadioWriteRefused);
  }
}

TEST(VandrelGenerationZeroTest, EraseAllStopsAtTheEndOfA4MBFlash) {
  RadioRig rig(0);
  ASSERT_EQ(rig.Connect(), kOk);
  ASSERT_EQ(rig.vandrel->EraseAll(), kOk);
  // Sector 3 starts at 0x6000, so the three sectors below it are left alone.
  EXPECT_EQ(rig.radio.erasedSectors.front(), 3u);
  EXPECT_EQ(rig.radio.erasedSectors.back(), 70u);  // 0x3F0000
  // The last report names the final byte of the flash, 0x3FFFFF, at 100.
  EXPECT_EQ(rig.notifier.progress.back(), (cfp_test::RecordingNotifier::ProgressCall{4, 100, 0x3FFFFF}));

  RadioRig big(2);
  ASSERT_EQ(big.Connect(), kOk);
  ASSERT_EQ(big.vandrel->EraseAll(), kOk);
  // The end depends on the radio's flash: with 8 MB the last sector is 127 + 7 = 134.
  EXPECT_EQ(big.radio.erasedSectors.back(), 134u);  // 0x7F0000
}

}  // namespace
