/*
 * Checks the SHA-1, HMAC-SHA1 and single-block functions against published digests and against
 * OpenSSL. Sha1PathTest repeats its tests on the run-time choice of compression and on the
 * portable one. That choice stays in force after a test has made it, so TearDown and the plain
 * tests set it back to false. The remaining tests cover the choice itself, a prefix block, a very
 * long message and the word swap helper.
 */
#include "foundation/digest/Sha1Digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/text/HexText.h"

namespace {

std::string Hex(const uint8_t* bytes, size_t count) {
  std::string text;
  BytesToHex(&text, bytes, count);
  return text;
}

// The returned count is checked as well as the digest, since the function reports how many bytes
// it wrote.
std::string Sha1Hex(const std::string& message) {
  uint8_t digest[20];
  EXPECT_EQ(Sha1WithPrefix(message.data(), message.size(), digest, sizeof digest), 20u);
  return Hex(digest, 20);
}

std::string OpenSslSha1Hex(const void* data, size_t length) {
  uint8_t digest[20];
  SHA1(static_cast<const unsigned char*>(data), length, digest);
  return Hex(digest, 20);
}

// Runs a test once on the run-time choice of compression and once on the
// forced portable one.
class Sha1PathTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetSha1PortableOnly(GetParam()); }
  void TearDown() override { SetSha1PortableOnly(false); }
};

// The generator names the instances after their path, so a failing test shows which compression
// was in use.
INSTANTIATE_TEST_SUITE_P(Paths, Sha1PathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "RunTimeChoice"; });

TEST_P(Sha1PathTest, FipsVectorsAndShortOutputs) {
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // These 56 bytes plus the padding byte and the 8-byte length need 65 bytes, so the padding
  // spills into a second block.
  EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // One million bytes are exactly 15625 blocks of 64, so the padding gets a block of its own.
  EXPECT_EQ(Sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");

  // The output size limits what is written: 4 bytes give the start of the digest, and 32 bytes
  // still give just 20.
  uint8_t four[4] = {};
  EXPECT_EQ(Sha1WithPrefix("abc", 3, four, sizeof four), 4u);
  EXPECT_EQ(Hex(four, 4), "a9993e36");
  uint8_t wide[32] = {};
  EXPECT_EQ(Sha1WithPrefix("abc", 3, wide, sizeof wide), 20u);
  EXPECT_EQ(wide[20], 0) << "nothing written past the digest";
}

// Every length up to a little past 4 KiB at every start offset within 16
// bytes.
TEST_P(Sha1PathTest, MatchesOpenSslOnUnalignedBuffers) {
  std::vector<uint8_t> buffer(4097 + 16);
  // The i >> 8 term keeps the pattern from repeating every 256 bytes, so data taken from the wrong
  // place is more likely to change the digest.
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 31 + 7 + (i >> 8));
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t length = 0; length <= 4097; ++length) {
      uint8_t digest[20], oracle[20];
      Sha1WithPrefix(buffer.data() + offset, length, digest, 20);
      SHA1(buffer.data() + offset, length, oracle);
      if (std::memcmp(digest, oracle, 20) != 0) {
        ADD_FAILURE() << "offset " << offset << " length " << length;
        return;
      }
    }
  }
}

// The block function that other digests build on, fed host-order words:
// "abc" padded into one block.
TEST_P(Sha1PathTest, BlockOfWordsGivesTheStandardDigest) {
  // The first word holds 'a', 'b', 'c' and the 0x80 padding byte. The last holds the message
  // length in bits, 3 * 8 = 24; the word before it, the upper half of the length, stays 0.
  uint32_t words[16] = {0x61626380u};
  words[15] = 24;
  uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  // Updates the state in place. It must start from the standard SHA-1 initial values, and the
  // result is again host-order words, so no bytes are swapped before the comparison.
  Sha1Block(state, words);
  const uint32_t expected[5] = {0xa9993e36, 0x4706816a, 0xba3e2571, 0x7850c26c, 0x9cd0d89d};
  EXPECT_TRUE(std::equal(state, state + 5, expected));
}

TEST(Sha1DigestTest, PortableOnlyTurnsTheInstructionsOff) {
  SetSha1PortableOnly(true);
  EXPECT_FALSE(Sha1UsesCpuInstructions());
  // Must come before the check below, which looks at the run-time choice.
  SetSha1PortableOnly(false);
#if defined(__x86_64__)
  if (__builtin_cpu_supports("sse4.1")) {
    unsigned eax, ebx, ecx, edx;
    // Leaf 7, subleaf 0 reports the SHA extensions in bit 29 of EBX. The expected value is thus
    // read from the processor, not from the code under test.
    __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(7), "c"(0));
    EXPECT_EQ(Sha1UsesCpuInstructions(), ((ebx >> 29) & 1) != 0);
  }
#endif
}

TEST(Sha1DigestTest, PrefixBlockIsHashedFirst) {
  uint8_t prefix[64];
  for (int i = 0; i < 64; ++i) prefix[i] = static_cast<uint8_t>(i);
  // Prefix and message joined in one string give the reference: hashing the prefix first must
  // equal hashing both as one message.
  std::string whole(reinterpret_cast<char*>(prefix), 64);
  whole += "message";
  uint8_t digest[20];
  Sha1WithPrefix("message", 7, digest, 20, prefix, 64);
  EXPECT_EQ(Hex(digest, 20), OpenSslSha1Hex(whole.data(), whole.size()));
}

// The length field is 64 bits wide: a message of 2^29 bytes or more (its
// bit length needs more than 32 bits) still gives the standard digest, on
// both paths.
TEST(Sha1DigestTest, MessagesFrom512MiBOnUseTheFullBitLength) {
  // The bit length is (2^29 + 3) * 8 = 2^32 + 24. Cut to 32 bits it would be 24, the length of a
  // 3-byte message, and the digest would be wrong.
  const size_t length = (size_t{1} << 29) + 3;
  // A private anonymous mapping reads as zeros, so the long message needs no filling. It is
  // read-only, since hashing never writes to it.
  void* zeros = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  // Huge zero pages where the kernel offers them: far fewer read faults.
  madvise(zeros, length, MADV_HUGEPAGE);
  const std::string oracle = OpenSslSha1Hex(zeros, length);
  for (bool portable : {false, true}) {
    SetSha1PortableOnly(portable);
    uint8_t digest[20];
    Sha1WithPrefix(zeros, length, digest, 20);
    EXPECT_EQ(Hex(digest, 20), oracle) << (portable ? "portable" : "run-time choice");
  }
  SetSha1PortableOnly(false);
  munmap(zeros, length);
}

// The 80-byte keys are longer than the 64-byte block, so HMAC hashes them first; the 20-byte and
// 4-byte keys are padded with zeros instead.
TEST_P(Sha1PathTest, Rfc2202CasesAgreeWithOpenSsl) {
  struct Case {
    std::string key, data, digest;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19", 25),
       std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const Case& c : cases) {
    uint8_t digest[20];
    ASSERT_EQ(HmacSha1Digest(c.data.data(), c.data.size(), c.key.data(), c.key.size(), digest, 20), 20u);
    EXPECT_EQ(Hex(digest, 20), c.digest);
    uint8_t oracle[20];
    unsigned int oracleLength = 0;
    // OpenSSL is held to the same table, so a mistyped digest can be told from a wrong
    // implementation.
    HMAC(EVP_sha1(), c.key.data(), static_cast<int>(c.key.size()),
         reinterpret_cast<const unsigned char*>(c.data.data()), c.data.size(), oracle, &oracleLength);
    EXPECT_EQ(Hex(oracle, oracleLength), c.digest);
  }
  uint8_t truncated[12];
  // The short result is the first 12 bytes of the full digest for the same key and data in the
  // table.
  EXPECT_EQ(HmacSha1Digest("Test With Truncation", 20, std::string(20, '\x0c').data(), 20, truncated, 12), 12u);
  EXPECT_EQ(Hex(truncated, 12), "4c1a03424b55e07fe7f27be1");
}

TEST(Sha1DigestTest, SwapWordBytesRoundsUpToWholeWords) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 0, 0};
  // Six bytes are treated as two words, so bytes 6 and 7 are moved as well. The buffer must
  // therefore be large enough for the rounded size.
  SwapWordBytes(bytes, 6);
  EXPECT_EQ(Hex(bytes, 8), "0403020100000605");
}

}  // namespace
