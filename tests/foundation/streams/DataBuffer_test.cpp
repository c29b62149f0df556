/*
 * Checks how an append buffer grows, in which byte order it stores numbers, and what it does when
 * growth is refused. Appends return the position after the write, so an unchanged position
 * together with the failed mark tells a caller that nothing was stored.
 */
#include "foundation/streams/DataBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(BufferDynamic, GrowthFollowsTheAppendKind) {
  CBufferDynamic buffer;
  EXPECT_EQ(buffer.capacity, 128u);
  EXPECT_EQ(buffer.flags, 0);
  std::vector<uint8_t> bytes(200, 0x5A);
  EXPECT_EQ(buffer.Append(bytes.data(), 200), 200u);
  // Appending bytes adds their count and 1024 to the old capacity: 128 + 200 + 1024.
  EXPECT_EQ(buffer.capacity, 1352u);

  CBufferDynamic fixed;
  fixed.Append(bytes.data(), 126);
  EXPECT_EQ(fixed.AppendUInt32(0x01020304), 130u);
  // Appending a number adds a flat 1024 to the 128, without the number's own size.
  EXPECT_EQ(fixed.capacity, 1152u);
  EXPECT_EQ(fixed.data[126], 4);
  EXPECT_EQ(fixed.data[129], 1);
  EXPECT_EQ(fixed.data[0], 0x5A);  // kept across the growth
  EXPECT_FALSE(fixed.failed);
}

TEST(BufferDynamic, NumberByteOrderFollowsFlagBitZero) {
  // Flags 1 sets bit 0 and stores the high byte first; flags 2 leaves bit 0 clear and stores the
  // low byte first.
  CBufferDynamic big(4, 1), little(4, 2);
  big.AppendUInt32(0x01020304);
  little.AppendUInt32(0x01020304);
  EXPECT_EQ(std::vector<uint8_t>(big.data, big.data + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(std::vector<uint8_t>(little.data, little.data + 4), (std::vector<uint8_t>{4, 3, 2, 1}));
}

TEST(BufferDynamic, RefusedGrowthWritesNothingAndMarksTheBuffer) {
  struct Case {
    const char* what;
    CBufferDynamic::GrowthHook hook;
    uint32_t startCapacity;
  };
  const Case cases[] = {
      {"allocation refused", [](uint64_t) { return false; }, 4},
      // 0xFFFFFC00 + 1024 no longer fits in 32 bits; the hook keeps the
      // test from allocating four gigabytes should the check be missing.
      {"past 32 bits", [](uint64_t size) { return size <= UINT32_MAX; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CBufferDynamic buffer(c.startCapacity, 0);
    if (c.startCapacity == 0) {
      // Pretend to be nearly full at the top of the range without memory.
      buffer.capacity = 0xFFFFFC00u;
      buffer.position = buffer.length = 0xFFFFFC00u;
    } else {
      buffer.AppendUInt16(0x0102);
    }
    // The hook is set on the class, not on this buffer, so it must be removed again before other
    // buffers grow.
    CBufferDynamic::SetGrowthHookForTesting(c.hook);
    const uint32_t before = buffer.position;
    const uint8_t bytes[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(buffer.Append(bytes, 8), before);
    EXPECT_EQ(buffer.AppendUInt32(7), before);
    CBufferDynamic::SetGrowthHookForTesting(nullptr);
    EXPECT_TRUE(buffer.failed);
    EXPECT_EQ(buffer.length, before);
    if (c.startCapacity == 0) {
      // The pretended sizes have no block behind them and must be taken back before the buffer is
      // destroyed.
      buffer.capacity = 0;  // nothing was allocated
      buffer.position = buffer.length = 0;
    } else {
      EXPECT_EQ(buffer.capacity, c.startCapacity);
    }
  }
}

}  // namespace
