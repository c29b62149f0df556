/*
 * Checks the running CRC-32 accumulator against zlib. Both update calls take the register by
 * reference, change it in place and return it uncomplemented, so a message starts at kInitial and
 * its checksum is the complement of the last register. The random and repeat cases take their
 * expected values from crc32_z, and a last case pins the packed program version and its text.
 */
#include "cfp/model/metrics/Crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <vector>

#include "cfp/model/CFP.h"
#include "cfp/model/metrics/FormatVersion.h"

namespace {

using QOR_CFP::Crc32::Update;
using QOR_CFP::Crc32::UpdateRepeat;

TEST(Crc32, CheckValueAndRegisterForms) {
  uint32_t crc = QOR_CFP::Crc32::kInitial;
  EXPECT_EQ(~Update(crc, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(~crc, 0xCBF43926u);  // the register itself was updated
  uint32_t empty = 0x12345678;
  EXPECT_EQ(Update(empty, nullptr, 0), 0x12345678u);
}

TEST(Crc32, RandomBuffersCutAnywhereMatchZlib) {
  std::mt19937 rng(7);
  for (size_t size : {1u, 7u, 64u, 1000u, 65537u}) {
    std::vector<uint8_t> data(size);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const uint32_t expected = static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
    for (int trial = 0; trial < 20; ++trial) {
      // Cuts may coincide or fall at 0 or size, so some of the three pieces can be empty. The
      // fixed seed makes a failing cut come back on the next run.
      size_t a = rng() % (size + 1), b = rng() % (size + 1);
      if (a > b) std::swap(a, b);
      uint32_t crc = QOR_CFP::Crc32::kInitial;
      Update(crc, data.data(), a);
      Update(crc, data.data() + a, b - a);
      Update(crc, data.data() + b, size - b);
      ASSERT_EQ(~crc, expected) << size << " cut at " << a << ", " << b;
    }
  }
}

// zlib keeps the register complemented; runs `count` copies of `byte`
// through it a chunk at a time.
uint32_t ZlibRepeat(uint32_t reg, uint64_t count, uint8_t byte) {
  static const std::vector<uint8_t> chunk0(1 << 20, 0x00), chunkFF(1 << 20, 0xFF), chunk5A(1 << 20, 0x5A);
  // Bytes other than 0x00 and 0xFF fall through to the 0x5A chunk, so a new test value needs a
  // chunk of its own.
  const auto& chunk = byte == 0 ? chunk0 : byte == 0xFF ? chunkFF : chunk5A;
  uLong crc = ~reg;
  while (count > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, chunk.size()));
    crc = crc32_z(crc, chunk.data(), n);
    count -= n;
  }
  return ~static_cast<uint32_t>(crc);
}

TEST(Crc32, RepeatEqualsBytes) {
  // The largest count is 128 MiB plus one byte, which ZlibRepeat covers with 128 full chunks and
  // one of a single byte. Count 0 must leave the register as it was.
  for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{3}, uint64_t{0x20001}, (uint64_t{128} << 20) + 1}) {
    for (uint8_t byte : {uint8_t{0xFF}, uint8_t{0x00}, uint8_t{0x5A}}) {
      uint32_t crc = 0x0F1E2D3C;
      const uint32_t expected = ZlibRepeat(crc, n, byte);
      EXPECT_EQ(UpdateRepeat(crc, n, byte), expected) << n << " of " << int(byte);
      EXPECT_EQ(crc, expected);
      if (n <= 0x20001) {  // and the accumulator's own byte path agrees
        std::vector<uint8_t> data(n, byte);
        uint32_t own = 0x0F1E2D3C;
        EXPECT_EQ(Update(own, data.data(), data.size()), expected);
      }
    }
  }
}

TEST(Crc32, RepeatAfterDataMatchesZlib) {
  uint32_t crc = QOR_CFP::Crc32::kInitial;
  Update(crc, "abc", 3);
  UpdateRepeat(crc, 5000, 0xFF);
  std::vector<uint8_t> all{'a', 'b', 'c'};
  all.resize(5003, 0xFF);
  EXPECT_EQ(~crc, static_cast<uint32_t>(crc32_z(0, all.data(), all.size())));
}

TEST(CFPVersion, IsThreeNineZero119) {
  EXPECT_EQ(QOR_CFP::GetCFPVersion(), 0x03090077u);
  char text[QOR_CFP::kVersionTextSize];
  EXPECT_STREQ(QOR_CFP::FormatVersion(QOR_CFP::GetCFPVersion(), 0, text, sizeof text), "3.9.0.119");
}

}  // namespace
