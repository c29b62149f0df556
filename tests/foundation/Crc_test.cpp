/*
 * Checks the CRC functions in three ways: against fixed check values, against zlib and liblzma on
 * generated data, and for the rule that a running CRC-32 may be carried across any split of the
 * input.
 */
#include "foundation/Crc.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

// UpdateCrc32 inverts nothing itself. Starting from all ones and inverting the result gives the
// standard CRC-32.
uint32_t StandardCrc32(const void* data, uint32_t length) {
  return ~UpdateCrc32(0xFFFFFFFFu, data, length);
}

struct CrcVector {
  std::string text;
  uint64_t crc64;
  uint64_t crc64Plain;
  uint32_t crc32;
};

TEST(Crc, PublishedCheckValues) {
  const CrcVector vectors[] = {
      {"123456789", 11051210869376104954ULL, 0x2B9C7EE4E2780C8AULL, 0xCBF43926u},
      {"abc", 0x2CD8094A1A277627ULL, 0xC621568C6AFEAD61ULL, 0x352441C2u},
      {"", 0, 0, 0},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.text);
    auto length = static_cast<uint32_t>(v.text.size());
    EXPECT_EQ(CalcCrc64(v.text.data(), length), v.crc64);
    EXPECT_EQ(CalcCrc64Plain(v.text.data(), length), v.crc64Plain);
    EXPECT_EQ(StandardCrc32(v.text.data(), length), v.crc32);
  }
}

TEST(Crc, UpdateOfNothingKeepsTheRunningValue) {
  EXPECT_EQ(UpdateCrc32(0x12345678u, "x", 0), 0x12345678u);
  // A null pointer is fine as long as the length is 0.
  EXPECT_EQ(UpdateCrc32(0, nullptr, 0), 0u);
}

TEST(Crc, RunningValueCanBeSplitAnywhere) {
  const std::string text = "The backup body is checksummed in pieces.";
  uint32_t whole = UpdateCrc32(0, text.data(), static_cast<uint32_t>(text.size()));
  // Both ends are included, so at the first and last cut one of the pieces is empty.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    uint32_t value = UpdateCrc32(0, text.data(), static_cast<uint32_t>(cut));
    value = UpdateCrc32(value, text.data() + cut, static_cast<uint32_t>(text.size() - cut));
    EXPECT_EQ(value, whole) << "cut at " << cut;
  }
}

TEST(Crc, AgreesWithZlibAndLiblzmaOnRandomBuffers) {
  // The fixed seed produces the same buffers on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  for (uint32_t size : {1u, 7u, 64u, 1000u, 65537u}) {
    std::vector<uint8_t> buffer(size);
    for (auto& b : buffer) b = static_cast<uint8_t>(rng());
    SCOPED_TRACE(size);
    EXPECT_EQ(StandardCrc32(buffer.data(), size),
              static_cast<uint32_t>(crc32(0L, buffer.data(), size)));
    EXPECT_EQ(CalcCrc64(buffer.data(), size), lzma_crc64(buffer.data(), size, 0));
  }
}

}  // namespace
