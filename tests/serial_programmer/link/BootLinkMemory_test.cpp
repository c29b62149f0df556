/*
 * Checks how the boot link moves, erases and tests memory, down to the frames on the line.
 * Simulated tests compare the device's memory and journal with what was asked, and inject faults
 * to see the retries. Scripted tests fix each answer byte where the order of ACK and NAK matters.
 * A write goes as 'S' with a two-byte key, then 'W', then a block of address, length, data and two
 * check bytes; a read goes as 'R' with address and length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "serial_programmer/link/WriteKeystream.h"
#include "serial_programmer/support/LinkTestSupport.h"
#include "serial_programmer/support/RecordingLinkProgress.h"

namespace {

using flintmark_test::Bytes;
using flintmark_test::ScriptedLinkTest;
using flintmark_test::SimulatedLinkTest;

// The bytes step by 7 modulo 256 and repeat after 256. Neither 4087 nor 508 is a multiple of 256,
// so a block stored or read at the wrong place does not match.
std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

// The 6-byte read requests (address, length) the device received.
std::vector<uint32_t> ReadRequestLengths(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint32_t> lengths;
  // A request is the unit right after an 'R' (0x52) frame, so the last unit is not looked at as a
  // frame. The length is low byte first: 0xFC, 0x01 gives 508.
  for (size_t i = 0; i + 1 < units.size(); ++i)
    if (units[i] == Bytes({1, 0x52, 4}) && units[i + 1].size() == 6) lengths.push_back(units[i + 1][4] | units[i + 1][5] << 8);
  return lengths;
}

// Writes are cut at 4087 bytes and reads at 508, so 5000 goes as 4087 + 913 and 1000 comes as 508
// + 492. Progress starts at 0 and then gives the running total after each block.
TEST_F(SimulatedLinkTest, MemoryMovesInBlocksWithProgress) {
  ServeSynchronised();
  const std::vector<uint8_t> data = Pattern(5000, 3);
  flintmark_test::RecordingLinkProgress writing;
  ASSERT_TRUE(link_->WriteMemory(0x3F00000, static_cast<uint32_t>(data.size()), data.data(), &writing));
  EXPECT_EQ(writing.Events(), (std::vector<std::string>{"bytes 0", "bytes 4087", "bytes 5000"}));
  EXPECT_EQ(fixture_->ReadMemory(0x3F00000, 5000), data);
  std::vector<size_t> blocks;
  // Frames, keys and the 6-byte address and length are all shorter than this. What remains is data
  // with its two check bytes, which are taken off.
  for (const auto& u : HostUnits())
    if (u.size() > 8) blocks.push_back(u.size() - 2);
  EXPECT_EQ(blocks, (std::vector<size_t>{4087, 913}));

  fixture_->ClearJournal();
  std::vector<uint8_t> back(1000);
  flintmark_test::RecordingLinkProgress reading;
  ASSERT_TRUE(link_->ReadMemory(0x3F00000, 1000, back.data(), &reading));
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
  EXPECT_EQ(ReadRequestLengths(HostUnits()), (std::vector<uint32_t>{508, 492}));
  EXPECT_EQ(reading.Events(), (std::vector<std::string>{"bytes 0", "bytes 508", "bytes 1000"}));
}

TEST_F(SimulatedLinkTest, WriteOfOneWordHasTheExactFrames) {
  ServeSynchronised();
  const std::vector<uint8_t> word = Bytes({0xDE, 0xAD, 0xBE, 0xEF});
  ASSERT_TRUE(link_->WriteMemory(0x3F00000, 4, word.data(), nullptr));
  std::vector<std::vector<uint8_t>> units = HostUnits();
  ASSERT_EQ(units.size(), 5u);
  EXPECT_EQ(units[0], Bytes({1, 0x53, 4}));
  EXPECT_EQ(units[1], Bytes({0, 0}));
  EXPECT_EQ(units[2], Bytes({1, 0x57, 4}));
  std::vector<uint8_t> block = units[3];
  block.insert(block.end(), units[4].begin(), units[4].end());
  // Address 0x03F00000 and length 4 go low byte first, then the data, then two check bytes. The
  // device sees the block as two units, joined here so that the whole can be compared.
  EXPECT_EQ(block, Bytes({0x00, 0x00, 0xF0, 0x03, 0x04, 0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x4C, 0xE2}));
  EXPECT_EQ(fixture_->ReadMemory(0x3F00000, 4), word);
}

// The data is put into the device through the fixture and not through the link, so the read alone
// is under test.
TEST_F(SimulatedLinkTest, BadReadCrcIsReadAgain) {
  ServeSynchronised();
  const std::vector<uint8_t> data = Pattern(16, 9);
  ASSERT_TRUE(fixture_->WriteMemory(0x3F00100, data));
  fixture_->AddFault(devsim::kFaultSerialBootBadCrc, {1});
  std::vector<uint8_t> back(16);
  ASSERT_TRUE(link_->ReadMemory(0x3F00100, 16, back.data(), nullptr));
  EXPECT_EQ(back, data);
  EXPECT_EQ(CountHostUnits(Bytes({1, 0x52, 4})), 2u);
}

TEST_F(SimulatedLinkTest, AlwaysBadReadCrcFailsAfterThirtyTwoTries) {
  ServeSynchronised();
  // Faults on reads 1 to 40 cover more than the 32 tries, so no try can succeed by chance.
  std::vector<int64_t> every(40);
  std::iota(every.begin(), every.end(), 1);
  fixture_->AddFault(devsim::kFaultSerialBootBadCrc, every);
  std::vector<uint8_t> back(16, 0x77);
  EXPECT_FALSE(link_->ReadMemory(0x3F00100, 16, back.data(), nullptr));
  EXPECT_EQ(CountHostUnits(Bytes({1, 0x52, 4})), 32u);
  EXPECT_EQ(back, std::vector<uint8_t>(16, 0x77)) << "nothing unchecked reaches the caller";
}

TEST_F(SimulatedLinkTest, RefusedWriteFrameSendsZerosThenTheBlockAgain) {
  ServeSynchronised();
  fixture_->AddFault(devsim::kFaultSerialBootWriteNak, {1});
  const std::vector<uint8_t> word = Bytes({1, 2, 3, 4});
  ASSERT_TRUE(link_->WriteMemory(0x3F00200, 4, word.data(), nullptr));
  std::vector<std::vector<uint8_t>> units = HostUnits();
  ASSERT_GE(units.size(), 4u);
  EXPECT_EQ(units[2], Bytes({1, 0x57, 4}));
  // Twelve zeros are as long as the refused block would have been: 6 bytes of address and length,
  // 4 of data and 2 check bytes.
  EXPECT_EQ(units[3], std::vector<uint8_t>(12, 0));
  EXPECT_EQ(CountHostUnits(Bytes({1, 0x57, 4})), 2u);
  EXPECT_EQ(fixture_->ReadMemory(0x3F00200, 4), word);
}

// A NAK to the blank check is an answer, "not blank", and not a failure to retry. The erased size
// follows from the address alone: 0x10000 bytes at 0x3F10000 but 0x2000 at 0x3FF2000. The journal
// also holds programmed bytes, hence the filter.
TEST_F(SimulatedLinkTest, EraseAndBlankCheck) {
  ServeSynchronised();
  ASSERT_TRUE(fixture_->WriteMemory(0x3F10000, Bytes({0})));
  EXPECT_FALSE(link_->IsBlank(0x3F10000, 0x10000));
  EXPECT_EQ(CountHostUnits(Bytes({1, 0x54, 4})), 1u) << "NAK answers at once";
  ASSERT_TRUE(link_->EraseSector(0x3F10000, nullptr));
  ASSERT_TRUE(link_->EraseSector(0x3FF2000, nullptr));
  EXPECT_TRUE(link_->IsBlank(0x3F10000, 0x10000));
  std::vector<devsim::FlashJournalEntry> erases;
  for (const auto& e : fixture_->FlashJournal())
    if (e.erased) erases.push_back(e);
  ASSERT_EQ(erases.size(), 2u);
  EXPECT_EQ(erases[0].address, 0x3F10000u);
  EXPECT_EQ(erases[0].count, 0x10000u);
  EXPECT_EQ(erases[1].address, 0x3FF2000u);
  EXPECT_EQ(erases[1].count, 0x2000u);
}

TEST_F(SimulatedLinkTest, ScrambledWritesUseTheKeystreamUnlessAWriteKeyIsSet) {
  devsim::SerialBootSettings settings;
  settings.knows = "UvoHrz";
  settings.scrambleSeed = 0x1234;
  ServeSynchronised(settings);
  const uint8_t family[4] = {'Q', 'O', 'R', 0};
  // The seed arrives with the family check. Without this call the link would have no seed to
  // scramble the write with.
  ASSERT_TRUE(link_->CheckFamily(family));
  EXPECT_EQ(link_->ScrambleSeed(), 0x1234);
  fixture_->ClearJournal();
  const std::vector<uint8_t> data = Pattern(8, 0);
  ASSERT_TRUE(link_->WriteMemory(0x3F00300, 8, data.data(), nullptr));
  uint8_t stream[flintmark::kWriteKeystreamSize];
  flintmark::BuildWriteKeystream(0x1234, stream);
  std::vector<uint8_t> expected(8);
  for (int i = 0; i < 8; ++i) expected[i] = data[i] ^ stream[i];
  // Pattern(8, 0) starts with 0, so this is the first keystream byte itself, pinned to a fixed
  // value in case BuildWriteKeystream and the link were to change together.
  EXPECT_EQ(expected[0] ^ data[0], 0xb5);
  std::vector<std::vector<uint8_t>> units = HostUnits();
  ASSERT_EQ(units.size(), 5u);
  EXPECT_EQ(std::vector<uint8_t>(units[4].begin(), units[4].begin() + 8), expected);
  EXPECT_EQ(fixture_->ReadMemory(0x3F00300, 8), data) << "the device unscrambles";

  fixture_->ClearJournal();
  // With a write key set, the key goes out after 'S' in place of the zeros and the data travels as
  // it is, although the seed is still known.
  link_->SetWriteKey(0x5A5A);
  ASSERT_TRUE(link_->WriteMemory(0x3F00400, 8, data.data(), nullptr));
  units = HostUnits();
  ASSERT_EQ(units.size(), 5u);
  EXPECT_EQ(units[1], Bytes({0x5A, 0x5A}));
  EXPECT_EQ(std::vector<uint8_t>(units[4].begin(), units[4].begin() + 8), data);
}

TEST_F(ScriptedLinkTest, RefusedWriteFrameOfAFullBlockSendsZerosInSmallPieces) {
  // 'S' ACK, key ACK, 'W' NAK; then 'S' ACK, key ACK, 'W' ACK, block ACK.
  Script({0x06, 0x06, 0x15, 0x06, 0x06, 0x06, 0x06});
  std::vector<uint8_t> block(4087, 0x11);
  ASSERT_TRUE(link_->WriteMemory(0x3F00000, 4087, block.data(), nullptr));
  size_t zeros = 0, largest = 0;
  for (const auto& w : line_.writes) {
    // Picks out the filler writes. The two-byte zero key is left out by its size, the block's
    // header by its nonzero bytes and the block data by its 0x11. The filler comes to 4087 + 8 =
    // 4095 bytes, the full block with its address, length and check bytes.
    if (w.size() <= 2 || w[0] != 0 || w.size() > 128 || std::any_of(w.begin(), w.end(), [](uint8_t b) { return b; }))
      continue;
    zeros += w.size();
    largest = std::max(largest, w.size());
  }
  EXPECT_EQ(zeros, 4095u);
  EXPECT_LE(largest, 128u);
}

TEST_F(ScriptedLinkTest, NakAfterTheBlockReadsOneMoreByteAndTriesAgain) {
  // The 0x33 after the NAK has to be read and dropped. Left in place, it would be taken as the
  // answer to the next 'S' and the second try would go wrong; the empty answer queue at the end
  // shows that every byte was used.
  Script({0x06, 0x06, 0x06, 0x15, 0x33, 0x06, 0x06, 0x06, 0x06});
  const uint8_t word[4] = {1, 2, 3, 4};
  ASSERT_TRUE(link_->WriteMemory(0x3F00000, 4, word, nullptr));
  EXPECT_TRUE(line_.answers.empty());
  size_t frames = std::count(line_.writes.begin(), line_.writes.end(), Bytes({1, 0x57, 4}));
  EXPECT_EQ(frames, 2u);
}

}  // namespace
