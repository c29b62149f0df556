/*
 * Checks the CRC-32 and CRC-64 functions against fixed values, against zlib and liblzma, and
 * against themselves when the input is cut into pieces. The update functions carry a raw running
 * value: the caller starts with all ones and inverts the end result to get the standard checksum,
 * while CalcCrc64 does the whole job in one call. PortableOnly selects the implementation for a
 * scope, so the same comparisons cover the portable code and the run-time choice.
 */
#include "foundation/digest/Crc.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// With no input the start value is simply inverted back, so empty data gives 0, as the vector
// table expects.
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
  // A null pointer is accepted as long as the length is 0.
  EXPECT_EQ(UpdateCrc32(0, nullptr, 0), 0u);
}

TEST(Crc, RunningValueCanBeSplitAnywhere) {
  const std::string text = "The backup body is checksummed in pieces.";
  uint32_t whole = UpdateCrc32(0, text.data(), static_cast<uint32_t>(text.size()));
  // Includes 0 and the full size, so an empty first and an empty second piece are covered too.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    uint32_t value = UpdateCrc32(0, text.data(), static_cast<uint32_t>(cut));
    value = UpdateCrc32(value, text.data() + cut, static_cast<uint32_t>(text.size() - cut));
    EXPECT_EQ(value, whole) << "cut at " << cut;
  }
}

// Restores the run-time choice of path when a test ends.
struct PortableOnly {
  explicit PortableOnly(bool on) { SetCrcPortableOnly(on); }
  // Sets false rather than the earlier value, so these scopes must not be nested.
  ~PortableOnly() { SetCrcPortableOnly(false); }
};

// Random bytes; past the first 1000003 (a period that lines up with no
// block size) the run repeats, which keeps a 100 MB buffer quick to fill.
std::vector<uint8_t> RandomBytes(size_t size, uint64_t seed) {
  std::vector<uint8_t> bytes(size);
  const size_t period = std::min<size_t>(size, 1000003);
  // The seed must not be 0: the shift and xor steps would then yield nothing but zeros.
  uint64_t x = seed;
  for (size_t i = 0; i < period; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    bytes[i] = static_cast<uint8_t>(x >> 24);
  }
  for (size_t done = period; done < size;) {
    // Copies the filled part onto the space behind it, doubling it each round until the remainder
    // is smaller. The ranges cannot overlap because n is at most done. A 100 MiB buffer needs
    // seven copies after the first period.
    const size_t n = std::min(done, size - done);
    std::memcpy(bytes.data() + done, bytes.data(), n);
    done += n;
  }
  return bytes;
}

// Every length up to a little past 4 KiB at every start offset within 16
// bytes, so both the folding loop and the table tails see every remainder.
TEST(Crc, EveryPathAgreesWithZlibAndLiblzmaOnUnalignedBuffers) {
  // The furthest read ends at 15 + 4097 = 4112, inside the 4113 bytes.
  const auto buffer = RandomBytes(4097 + 16, 99);
  for (bool portable : {false, true}) {
    PortableOnly path(portable);
    SCOPED_TRACE(portable ? "portable" : "run-time choice");
    for (uint32_t offset = 0; offset < 16; ++offset) {
      for (uint32_t length = 0; length <= 4097; ++length) {
        const uint8_t* p = buffer.data() + offset;
        const auto zlib = static_cast<uint32_t>(crc32(0L, p, length));
        const uint64_t lzma = lzma_crc64(p, length, 0);
        if (StandardCrc32(p, length) != zlib || CalcCrc64(p, length) != lzma) {
          ADD_FAILURE() << "offset " << offset << " length " << length;
          // Stops at the first mismatch, since a broken path could otherwise report up to 16 *
          // 4098 failures.
          return;
        }
      }
    }
  }
}

TEST(Crc, HundredMegabytesInPiecesOnEveryPath) {
  constexpr uint32_t kSize = 100u << 20;
  const auto buffer = RandomBytes(kSize, 7);
  const auto zlib = static_cast<uint32_t>(crc32(0L, buffer.data(), kSize));
  const uint64_t lzma = lzma_crc64(buffer.data(), kSize, 0);
  for (bool portable : {false, true}) {
    PortableOnly path(portable);
    SCOPED_TRACE(portable ? "portable" : "run-time choice");
    EXPECT_EQ(StandardCrc32(buffer.data(), kSize), zlib);
    EXPECT_EQ(CalcCrc64(buffer.data(), kSize), lzma);
    // A running value carried across uneven pieces gives the same result.
    const uint32_t cuts[] = {0, 1000003, 1000003 + 77, 60000001, kSize};
    uint32_t value32 = 0xFFFFFFFFu;
    uint64_t value64 = ~0ULL;
    // Neighbouring cuts bound a piece, which gives 1000003, 77, 58999921 and 44857599 bytes. The
    // tiny second piece makes the later ones start at odd places.
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
      value32 = UpdateCrc32(value32, buffer.data() + cuts[i], cuts[i + 1] - cuts[i]);
      value64 = UpdateCrc64(value64, buffer.data() + cuts[i], cuts[i + 1] - cuts[i]);
    }
    EXPECT_EQ(~value32, zlib);
    EXPECT_EQ(~value64, lzma);
  }
}

TEST(Crc, PortableOnlyTurnsTheFastPathOff) {
  {
    PortableOnly path(true);
    EXPECT_FALSE(CrcUsesCarrylessMultiply());
  }
#if defined(__x86_64__)
  // The scope above has ended, so the run-time choice is active again. It is checked just on
  // processors that report both features.
  if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) {
    EXPECT_TRUE(CrcUsesCarrylessMultiply());
  }
#endif
}

}  // namespace
