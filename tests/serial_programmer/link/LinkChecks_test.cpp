/*
 * Holds the link's checksums and write keystream to fixed reference values, with zlib as an
 * independent second source for the CRC-32.
 */
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/digest/Crc.h"
#include "serial_programmer/link/Crc16.h"
#include "serial_programmer/link/WriteKeystream.h"

namespace {

// Ten bytes with the terminator, so the calls pass the length 9 themselves.
const char kCheck[] = "123456789";

TEST(LinkChecksTest, CrcsMatchTheirReferenceValues) {
  EXPECT_EQ(flintmark::UpdateCrc16(0, reinterpret_cast<const uint8_t*>(kCheck), 9), 0x2189);
  // The library's CRC-32 starts from 0 with no final inversion.
  uint32_t ours = UpdateCrc32(0, kCheck, 9);
  EXPECT_EQ(ours, 0x2DFD2D88u);
  // zlib inverts the value on the way in and out: 0xFFFFFFFF therefore becomes a start of 0, and
  // the outer XOR takes the final inversion back.
  EXPECT_EQ(ours, static_cast<uint32_t>(crc32(0xFFFFFFFFul, reinterpret_cast<const Bytef*>(kCheck), 9)) ^ 0xFFFFFFFFu);
  // CRC-16 runs in pieces as in one go.
  uint16_t split = flintmark::UpdateCrc16(flintmark::UpdateCrc16(0, reinterpret_cast<const uint8_t*>(kCheck), 4),
                                          reinterpret_cast<const uint8_t*>(kCheck) + 4, 5);
  EXPECT_EQ(split, 0x2189);
}

TEST(LinkChecksTest, KeystreamFollowsTheSeed) {
  uint8_t stream[flintmark::kWriteKeystreamSize];
  flintmark::BuildWriteKeystream(0x1234, stream);
  const uint8_t first[8] = {0xb5, 0xd8, 0x24, 0xc4, 0x59, 0x2f, 0x5b, 0x55};
  EXPECT_EQ(std::memcmp(stream, first, 8), 0);
  uint8_t other[flintmark::kWriteKeystreamSize];
  flintmark::BuildWriteKeystream(0x1235, other);
  EXPECT_NE(std::memcmp(stream, other, sizeof other), 0);
}

}  // namespace
