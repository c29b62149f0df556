/*
 * Checks what the boot link learns about a device before any programming: its family, the
 * programmer version it requires, flash type, hardware record and information block, and how a
 * session ends. Scripted tests feed fixed answer bytes, where 0x06 is ACK and 0x15 is NAK, and
 * look at the writes. Simulated tests talk to a device model and inspect its journal. Several
 * commands depend on the boot version, so that has to be read or set on the link first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "serial_programmer/support/LinkTestSupport.h"

namespace {

using flintmark_test::Bytes;
using flintmark_test::ScriptedLinkTest;
using flintmark_test::SimulatedLinkTest;

const uint8_t kQor[4] = {'Q', 'O', 'R', 0};
const uint8_t kQox[4] = {'Q', 'O', 'X', 0};

// In the last two cases the device acknowledges twice and then sends a seed, low byte first: 0x34,
// 0x12 is 0x1234. A seed of 0 means refusal even for the right family. The check after the loop
// reads the seed the last case left, so that case has to stay last.
TEST_F(ScriptedLinkTest, FamilyCheck) {
  struct Case {
    std::vector<uint8_t> answers;
    const uint8_t* record;
    bool result;
  } cases[] = {
      {{0x15}, kQor, true},                    // 'U' unknown: only the built-in family
      {{0x15}, kQox, false},
      {{0x06, 0x06, 0x00, 0x00}, kQor, false},  // seed 0
      {{0x06, 0x06, 0x34, 0x12}, kQor, true},
  };
  for (const Case& c : cases) {
    Script(c.answers);
    EXPECT_EQ(link_->CheckFamily(c.record), c.result);
  }
  EXPECT_EQ(link_->ScrambleSeed(), 0x1234);
}

// A NAK means the boot code does not know the command, which counts as a pass with answered set to
// false. Otherwise the link sends its own version as a second write of 8 bytes.
TEST_F(ScriptedLinkTest, ProgrammerVersionCheck) {
  uint8_t required[8] = {};
  bool answered = true;
  Script({0x15});
  EXPECT_TRUE(link_->CheckProgrammerVersion(required, &answered));
  EXPECT_FALSE(answered);
  line_.writes.clear();
  Script({0x06, 0x06});
  EXPECT_TRUE(link_->CheckProgrammerVersion(required, &answered));
  EXPECT_TRUE(answered);
  ASSERT_EQ(line_.writes.size(), 2u);
  EXPECT_EQ(line_.writes[1], Bytes({0x23, 0, 0, 0, 0, 0, 1, 0}));
}

TEST_F(SimulatedLinkTest, DeviceRequiringANewerProgrammerNamesItsVersion) {
  devsim::SerialBootSettings settings;
  // One more in the first byte than the 0x23 the link sends, which is enough for the device to
  // refuse.
  settings.requiredVersion = Bytes({0x24, 0, 0, 0, 0, 0, 1, 0});
  ServeSynchronised(settings);
  uint8_t required[8] = {};
  bool answered = false;
  EXPECT_FALSE(link_->CheckProgrammerVersion(required, &answered));
  EXPECT_TRUE(answered);
  EXPECT_EQ(std::vector<uint8_t>(required, required + 8), *settings.requiredVersion);
}

// Both devices report type 0x0020, but with boot version 0x10C0 the link gives 0 instead and still
// returns true. ReadInformationBlock comes first because it tells the link the boot version.
TEST_F(SimulatedLinkTest, LowFlashTypesNeedANewerBootCode) {
  struct Case {
    uint16_t bootVersion;
    uint16_t expected;
  } cases[] = {{0x10C0, 0}, {0x10D0, 0x0020}};
  for (const Case& c : cases) {
    devsim::SerialBootSettings settings;
    settings.flashType = 0x0020;
    settings.bootVersion = c.bootVersion;
    ServeSynchronised(settings);
    ASSERT_TRUE(link_->ReadInformationBlock());
    uint16_t type = 0xFFFF;
    ASSERT_TRUE(link_->ReadFlashType(&type));
    EXPECT_EQ(type, c.expected) << std::hex << c.bootVersion;
    link_.reset();
    fixture_.reset();
  }
}

TEST_F(SimulatedLinkTest, HardwareRecordOfTheDeviceOrTheBuiltInOne) {
  devsim::SerialBootSettings settings;
  // Without 'H' among the commands it knows, the device cannot send a record and the link uses its
  // own. The id is stored low byte first: 00 01 01 01 reads as 0x01010100.
  settings.knows = "vor";
  ServeSynchronised(settings);
  uint8_t record[flintmark::kHardwareRecordSize];
  ASSERT_TRUE(link_->ReadHardwareRecord(record));
  EXPECT_EQ(std::vector<uint8_t>(record + 4, record + 8), Bytes({0x00, 0x01, 0x01, 0x01}));
  EXPECT_EQ(flintmark::HardwareRecordName(record), "QOR Corvanthessilaine for Mobitex (Intel)");
  EXPECT_EQ(link_->HardwareId(), 0x01010100u);
  link_.reset();
  fixture_.reset();

  settings.knows = "vHor";
  settings.hardwareId = 0x04000203;
  settings.hardwareName = std::string(50, 'N');
  ServeSynchronised(settings);
  ASSERT_TRUE(link_->ReadHardwareRecord(record));
  EXPECT_EQ(flintmark::HardwareRecordName(record), std::string(50, 'N')) << "cut at its field";
  EXPECT_EQ(link_->HardwareId(), 0x04000203u);
}

TEST_F(SimulatedLinkTest, InformationBlockGivesVersionRamAndOptionalCommands) {
  devsim::SerialBootSettings settings;
  settings.minOsVersion = 0x0002000100000005ull;
  ServeSynchronised(settings);
  ASSERT_TRUE(link_->ReadInformationBlock());
  EXPECT_EQ(link_->BootVersion(), 0x1110);
  EXPECT_EQ(link_->RamSize(), 2097152u);
  EXPECT_EQ(link_->MinimumOsVersion(), 0x0002000100000005ull);
  EXPECT_EQ(CountHostUnits(Bytes({1, 0x6F, 4})), 1u);
  link_.reset();
  fixture_.reset();

  // Boot version 0x1080 is too old for 'o' (0x6F) and 'r' (0x72), so neither frame is sent.
  // ReadRamSize still succeeds and reports through answered that the device gave no figure.
  settings.bootVersion = 0x1080;
  ServeSynchronised(settings);
  ASSERT_TRUE(link_->ReadInformationBlock());
  uint8_t ram[4];
  bool answered = true;
  ASSERT_TRUE(link_->ReadRamSize(ram, &answered));
  EXPECT_FALSE(answered);
  EXPECT_EQ(CountHostUnits(Bytes({1, 0x6F, 4})), 0u);
  EXPECT_EQ(CountHostUnits(Bytes({1, 0x72, 4})), 0u);
  ASSERT_TRUE(fixture_->WriteMemory(0x3FFC020, Bytes({0x00})));  // AB becomes 00 on NOR
  EXPECT_FALSE(link_->ReadInformationBlock());
}

// Below boot version 0x1110 the command fails without a byte on the line. Once it succeeds the
// link counts as unsynchronised, so EndSession has nothing to send; after a new synchronisation it
// sends one 'X' (0x58) frame and drops DTR last.
TEST_F(SimulatedLinkTest, CommandZAndTheEndOfTheSession) {
  ServeSynchronised();
  link_->SetBootVersion(0x1100);
  EXPECT_FALSE(link_->SendCommandZ());
  EXPECT_TRUE(HostUnits().empty());
  link_->SetBootVersion(0x1110);
  ASSERT_TRUE(link_->SendCommandZ());
  EXPECT_FALSE(link_->IsSynchronised());
  fixture_->ClearJournal();
  EXPECT_TRUE(link_->EndSession()) << "nothing to end";
  EXPECT_TRUE(HostUnits().empty());

  ASSERT_TRUE(link_->Synchronise(nullptr));
  fixture_->ClearJournal();
  EXPECT_TRUE(link_->EndSession());
  EXPECT_EQ(HostUnits(), (std::vector<std::vector<uint8_t>>{Bytes({1, 0x58, 4})}));
  EXPECT_EQ(Port().LineJournal().back(), "dtr off");
}

// Unlike a refused read or flash type query, which is tried 32 times, this command is given up at
// the first NAK.
TEST_F(ScriptedLinkTest, RefusedCommandZFailsAfterOneFrame) {
  link_->SetBootVersion(0x1110);
  Script({0x15});
  EXPECT_FALSE(link_->SendCommandZ());
  EXPECT_EQ(line_.writes.size(), 1u);
}

}  // namespace
