/*
 * Checks a byte buffer that is driven through static functions taking a pointer to it, covering
 * growth, shrinking, appending and reading. Length, position and capacity are separate: appends
 * and reads both start at the position and advance it, and the length grows when an append ends
 * beyond it. Init comes before any other call, and the fixture releases the storage with Free
 * after each test.
 */
#include "cfp/images/GrowableBuffer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace QOR_CFP;

namespace {

class GrowableBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { GrowableBuffer::Init(&buffer_); }
  void TearDown() override { GrowableBuffer::Free(&buffer_); }
  GrowableBuffer buffer_;
};

TEST_F(GrowableBufferTest, GrowsInMebibyteSteps) {
  std::vector<uint8_t> bytes(0x100000, 0x11);
  ASSERT_EQ(GrowableBuffer::Append(&buffer_, bytes.data(), 10), 0);
  EXPECT_EQ(buffer_.length, 10u);
  EXPECT_EQ(buffer_.position, 10u);
  // Capacity goes up to one byte below a 1 MiB boundary: 10 bytes give 0xFFFFF, and the next total
  // of 0x10000A gives 0x1FFFFF.
  EXPECT_EQ(buffer_.capacity, 0xFFFFFu);
  ASSERT_EQ(GrowableBuffer::Append(&buffer_, bytes.data(), 0x100000), 0);
  EXPECT_EQ(buffer_.capacity, 0x1FFFFFu);
  EXPECT_EQ(buffer_.length, 0x10000Au);

  EXPECT_EQ(GrowableBuffer::Reserve(&buffer_, 0x1FFFFF), 0);
  EXPECT_EQ(buffer_.capacity, 0x1FFFFFu);
  EXPECT_EQ(GrowableBuffer::Reserve(&buffer_, 0x200000), 0);
  EXPECT_EQ(buffer_.capacity, 0x2FFFFFu);
  // The extra byte is counted from the capacity, not from the length. 0x2FFFFF + 1 needs another
  // step although most of the buffer is free.
  EXPECT_EQ(GrowableBuffer::ReserveMore(&buffer_, 1), 0);
  EXPECT_EQ(buffer_.capacity, 0x3FFFFFu);
  // No growth for 0 or an overflowing sum.
  EXPECT_EQ(GrowableBuffer::ReserveMore(&buffer_, 0), 0);
  EXPECT_EQ(GrowableBuffer::ReserveMore(&buffer_, 0xFFFFFFFFu), 0);
  EXPECT_EQ(buffer_.capacity, 0x3FFFFFu);
  // Shrinking keeps the bytes in use.
  EXPECT_EQ(GrowableBuffer::ShrinkTo(&buffer_, 16), 0);
  EXPECT_EQ(buffer_.capacity, 0x10000Au);
  EXPECT_EQ(buffer_.data[0x100009], 0x11);
  // A target above the current capacity leaves it alone, so ShrinkTo does not grow the buffer.
  EXPECT_EQ(GrowableBuffer::ShrinkTo(&buffer_, 0x7FFFFFFF), 0);
  EXPECT_EQ(buffer_.capacity, 0x10000Au);
}

TEST_F(GrowableBufferTest, AppendsAtThePositionAndZeroFillsGaps) {
  ASSERT_EQ(GrowableBuffer::Append(&buffer_, "abcde", 5), 0);
  // The position may pass the end. The gap from 5 to 19 is filled by the next append, which ends
  // at 22.
  GrowableBuffer::SetPosition(&buffer_, 20);
  ASSERT_EQ(GrowableBuffer::Append(&buffer_, "xy", 2), 0);
  EXPECT_EQ(GrowableBuffer::GetLength(&buffer_), 22u);
  for (int i = 5; i < 20; ++i) EXPECT_EQ(buffer_.data[i], 0) << i;
  EXPECT_EQ(buffer_.data[20], 'x');
  // Moving back overwrites in place without changing the length.
  GrowableBuffer::SetPosition(&buffer_, 1);
  ASSERT_EQ(GrowableBuffer::Append(&buffer_, "ZZ", 2), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer_.data), 5), "aZZde");
  EXPECT_EQ(GrowableBuffer::GetLength(&buffer_), 22u);
  EXPECT_EQ(GrowableBuffer::GetPosition(&buffer_), 3u);
}

TEST_F(GrowableBufferTest, ReadsFromThePositionAndStopsAtTheEnd) {
  ASSERT_EQ(GrowableBuffer::Append(&buffer_, "0123456789", 10), 0);
  GrowableBuffer::SetPosition(&buffer_, 4);
  const uint8_t* bytes = nullptr;
  uint32_t count = 4;
  ASSERT_EQ(GrowableBuffer::Read(&buffer_, &bytes, &count), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), count), "4567");
  // The count goes in as a wish and comes back as the bytes available. Position 8 of 10 leaves 2,
  // and a further read returns 4, as an empty buffer does.
  count = 100;
  ASSERT_EQ(GrowableBuffer::Read(&buffer_, &bytes, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(GrowableBuffer::Read(&buffer_, &bytes, &count), 4);
  GrowableBuffer empty;
  GrowableBuffer::Init(&empty);
  EXPECT_EQ(GrowableBuffer::Read(&empty, &bytes, &count), 4);
}

}  // namespace
