// SHA256_CTX is the only way to set OpenSSL's bit count directly.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "cfp/crypto/Sha2Digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

#include "CryptoTestSupport.h"

using namespace QOR_CFP;
using crypto_test::Hex;

namespace {

// The length goes in as an int32_t, so callers keep it below 2^31. A failed call shows up as an
// EXPECT on the return value 1, and the digest is then compared all the same.
std::string Sha256Hex(const void* data, size_t length) {
  Sha256Context context;
  uint8_t digest[32];
  EXPECT_EQ(Sha256Digest(&context, data, static_cast<int32_t>(length), digest), 1);
  return Hex(digest, 32);
}

// The buffer is four bytes longer than a SHA-224 digest and starts zeroed. An implementation that
// stored the full 32-byte state would spill into bytes 28 to 31 and fail the zero check.
std::string Sha224Hex(const void* data, size_t length) {
  Sha256Context context;
  uint8_t digest[32] = {};
  EXPECT_EQ(Sha224Digest(&context, data, static_cast<int32_t>(length), digest), 1);
  EXPECT_EQ(Hex(digest + 28, 4), "00000000");  // 28 bytes written, no more
  return Hex(digest, 28);
}

// Length comes first and data second here, the reverse of the SHA-256 call, and no status is read
// back.
std::string Sha512Hex(const void* data, size_t length) {
  uint8_t digest[64];
  Sha512Digest(length, data, digest);
  return Hex(digest, 64);
}

// The independent reference for the tests below. EVP_Digest reports the digest size, so one helper
// serves 28, 32 and 64 byte results; 64 bytes is the longest of the three.
std::string OpenSslHex(const EVP_MD* md, const void* data, size_t length) {
  uint8_t digest[64];
  unsigned int size = 0;
  EVP_Digest(data, length, digest, &size, md, nullptr);
  return Hex(digest, size);
}

// Runs a test body on the accelerated path (where the CPU has it) and on
// the portable one.
class Sha2PathTest : public ::testing::TestWithParam<bool> {
 protected:
  // The switch is global rather than part of a context, so it has to be set before a test hashes
  // anything. TearDown turns it on again so that the tests outside this fixture do not inherit the
  // portable setting.
  void SetUp() override { SetSha2AccelerationEnabled(GetParam()); }
  void TearDown() override { SetSha2AccelerationEnabled(true); }
};

TEST_P(Sha2PathTest, PublishedVectors) {
  EXPECT_EQ(Sha256Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 1,000,000 is 15625 whole 64-byte blocks, so for SHA-256 the padding gets a block of its own.
  // For SHA-512 it is 7812 blocks of 128 and a rest of 64 bytes.
  std::string million(1000000, 'a');
  EXPECT_EQ(Sha256Hex(million.data(), million.size()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(Sha224Hex("abc", 3), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
  EXPECT_EQ(Sha224Hex("", 0), "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f");
  EXPECT_EQ(Sha512Hex("abc", 3),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(Sha512Hex("", 0),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  EXPECT_EQ(Sha512Hex(million.data(), million.size()),
            "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
            "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

// SHA-256 padding needs one marker byte and an 8-byte count: 55 + 1 + 8 = 64 still fits one block,
// 56 spills into a second. SHA-512 has a 16-byte count, so its border lies between 111 and 112.
// The same border recurs after whole blocks, as in 128 + 111 = 239 against 240.
TEST_P(Sha2PathTest, PaddingBoundariesAndRandomLengthsEqualOpenSsl) {
  std::mt19937 random(7);
  auto data = crypto_test::RandomBytes(random, 10000);
  // 239 to 496: SHA-512 messages of two to five blocks with the padding in
  // one block or two (the vector code takes three blocks on), so a last
  // block pairs with nothing or with another.
  std::vector<size_t> lengths = {1,   55,  56,  63,  64,  65,  111, 112, 127, 128, 129, 191, 192,
                                 239, 240, 255, 256, 367, 368, 383, 384, 495, 496};
  // The remainder runs from 0 to 10000, so a drawn length never passes the end of data. The
  // generator's fixed seed makes a failing length come back in the next run.
  for (int i = 0; i < 60; ++i) lengths.push_back(random() % 10001);
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    EXPECT_EQ(Sha256Hex(data.data(), length), OpenSslHex(EVP_sha256(), data.data(), length));
    EXPECT_EQ(Sha224Hex(data.data(), length), OpenSslHex(EVP_sha224(), data.data(), length));
    EXPECT_EQ(Sha512Hex(data.data(), length), OpenSslHex(EVP_sha512(), data.data(), length));
  }
}

TEST_P(Sha2PathTest, SplitUpdatesGiveTheOneUpdateDigest) {
  std::mt19937 random(11);
  auto data = crypto_test::RandomBytes(random, 1000);
  Sha256Context context;
  ASSERT_EQ(Sha256Init(&context), 1);
  // One byte at a time, so each block has to be gathered inside the context. 1000 bytes are 15
  // blocks and 40 bytes, which leaves the final a partly filled block to pad.
  for (uint8_t b : data) ASSERT_EQ(Sha256Update(&context, &b, 1), 1);
  uint8_t digest[32];
  ASSERT_EQ(Sha256Final(&context, digest, 1), 1);
  EXPECT_EQ(Hex(digest, 32), Sha256Hex(data.data(), data.size()));
  // Uneven pieces across block borders.
  ASSERT_EQ(Sha256Init(&context), 1);
  size_t at = 0;
  // 3 + 61 fill a block exactly, 64 is a whole block, 1 leaves a single byte waiting, and 130 then
  // tops up that block and runs past it. The 0 must be accepted and add nothing. The pieces sum to
  // 959, so the update after the loop brings the last 41 bytes.
  for (size_t piece : {3u, 61u, 64u, 1u, 130u, 0u, 700u}) {
    piece = std::min(piece, data.size() - at);
    ASSERT_EQ(Sha256Update(&context, data.data() + at, static_cast<int32_t>(piece)), 1);
    at += piece;
  }
  ASSERT_EQ(Sha256Update(&context, data.data() + at, static_cast<int32_t>(data.size() - at)), 1);
  ASSERT_EQ(Sha256Final(&context, digest, 0), 1);
  EXPECT_EQ(Hex(digest, 32), Sha256Hex(data.data(), data.size()));
}

// Pieces of each size across block borders, then a final without reset
// that the message continues after.
TEST_P(Sha2PathTest, Sha512ContextInPiecesGivesTheOneCallDigest) {
  // A compile-time limit: a new field that takes the context past 216 bytes, or an alignment above
  // 8, stops the build.
  static_assert(sizeof(Sha512Context) <= 216 && alignof(Sha512Context) <= 8);
  std::mt19937 random(13);
  auto data = crypto_test::RandomBytes(random, 20000);
  // 111 and 112 sit on either side of the padding border, 128 is one whole block, and 4096 brings
  // 32 blocks in one update.
  for (size_t piece : {1u, 111u, 112u, 128u, 4096u}) {
    SCOPED_TRACE(piece);
    Sha512Context context;
    ASSERT_EQ(Sha512Init(&context), 1);
    // 9999 is 78 blocks of 128 and 15 bytes, so the first final meets a partly filled block. Its
    // padding must not stay in the context, because the second loop goes on at byte 9999.
    const size_t half = 9999;
    for (size_t at = 0; at < half; at += piece) {
      const size_t take = std::min(piece, half - at);
      ASSERT_EQ(Sha512Update(&context, data.data() + at, static_cast<int32_t>(take)), 1);
    }
    uint8_t digest[64];
    ASSERT_EQ(Sha512Final(&context, digest, 0), 1);
    EXPECT_EQ(Hex(digest, 64), Sha512Hex(data.data(), half));
    for (size_t at = half; at < data.size(); at += piece) {
      const size_t take = std::min(piece, data.size() - at);
      ASSERT_EQ(Sha512Update(&context, data.data() + at, static_cast<int32_t>(take)), 1);
    }
    ASSERT_EQ(Sha512Final(&context, digest, 1), 1);
    // Matches only if the final at the halfway point left the chaining state, the waiting bytes
    // and the count as they were.
    EXPECT_EQ(Hex(digest, 64), OpenSslHex(EVP_sha512(), data.data(), data.size()));
    // Reset: the context hashes a new message.
    ASSERT_EQ(Sha512Update(&context, "abc", 3), 1);
    ASSERT_EQ(Sha512Final(&context, digest, 1), 1);
    EXPECT_EQ(Hex(digest, 64), Sha512Hex("abc", 3));
  }
  // The refusals: a null context, null data with a length above zero, a negative length and a null
  // output each give 0.
  Sha512Context context;
  ASSERT_EQ(Sha512Init(&context), 1);
  EXPECT_EQ(Sha512Init(nullptr), 0);
  EXPECT_EQ(Sha512Update(&context, nullptr, 1), 0);
  EXPECT_EQ(Sha512Update(&context, "a", -1), 0);
  EXPECT_EQ(Sha512Final(&context, nullptr, 1), 0);
}

// Runs each TEST_P twice and puts Accelerated or Portable in the test name, so a failure tells
// which path it came from.
INSTANTIATE_TEST_SUITE_P(Paths, Sha2PathTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Accelerated" : "Portable"; });

// The last argument of the final decides what the context holds afterwards: 0 keeps the message
// open, so "hello " grows into "hello world"; 1 starts a new message without another init.
TEST(Sha2DigestTest, FinalWithoutResetContinuesTheMessage) {
  Sha256Context context;
  uint8_t first[32], second[32], again[32];
  ASSERT_EQ(Sha256Init(&context), 1);
  ASSERT_EQ(Sha256Update(&context, "hello ", 6), 1);
  ASSERT_EQ(Sha256Final(&context, first, 0), 1);
  EXPECT_EQ(Hex(first, 32), Sha256Hex("hello ", 6));
  ASSERT_EQ(Sha256Update(&context, "world", 5), 1);
  ASSERT_EQ(Sha256Final(&context, second, 1), 1);
  EXPECT_EQ(Hex(second, 32), Sha256Hex("hello world", 11));
  // After a reset the context is a fresh SHA-256.
  ASSERT_EQ(Sha256Update(&context, "abc", 3), 1);
  ASSERT_EQ(Sha256Final(&context, again, 1), 1);
  EXPECT_EQ(Hex(again, 32), Sha256Hex("abc", 3));
  // A SHA-224 context restarts as SHA-224.
  ASSERT_EQ(Sha224Init(&context), 1);
  // Closes an empty message and drops its digest; only the reset matters. If it loaded the SHA-256
  // start values, the digest of "abc" below would be wrong.
  ASSERT_EQ(Sha224Final(&context, again, 1), 1);
  ASSERT_EQ(Sha224Update(&context, "abc", 3), 1);
  ASSERT_EQ(Sha224Final(&context, again, 1), 1);
  EXPECT_EQ(Hex(again, 28), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
}

// The refused calls are placed between "ab" and "c" of one running message. The digest at the end
// equals that of "abc" only if none of them touched the context.
TEST(Sha2DigestTest, BadArgumentsChangeNothing) {
  Sha256Context context;
  uint8_t digest[32];
  EXPECT_EQ(Sha256Init(nullptr), 0);
  EXPECT_EQ(Sha224Init(nullptr), 0);
  ASSERT_EQ(Sha256Init(&context), 1);
  ASSERT_EQ(Sha256Update(&context, "ab", 2), 1);
  EXPECT_EQ(Sha256Update(&context, "zz", -1), 0);
  // INT32_MIN has no positive counterpart in 32 bits, so a length check that worked by negating
  // the value would not catch it.
  EXPECT_EQ(Sha256Update(&context, "zz", INT32_MIN), 0);
  EXPECT_EQ(Sha256Update(&context, nullptr, 2), 0);
  EXPECT_EQ(Sha256Update(nullptr, "zz", 2), 0);
  // A length of zero is no error, yet the "c" behind the pointer must not be taken in; it is added
  // by the next call.
  EXPECT_EQ(Sha256Update(&context, "c", 0), 1);
  ASSERT_EQ(Sha256Update(&context, "c", 1), 1);
  // A known pattern, so that a refused final that wrote to the output would show.
  std::memset(digest, 0xAA, sizeof digest);
  EXPECT_EQ(Sha256Final(nullptr, digest, 1), 0);
  EXPECT_EQ(Sha256Final(&context, nullptr, 1), 0);
  EXPECT_EQ(Hex(digest, 4), "aaaaaaaa");
  ASSERT_EQ(Sha256Final(&context, digest, 1), 1);
  EXPECT_EQ(Hex(digest, 32), Sha256Hex("abc", 3));
  EXPECT_EQ(Sha256Digest(&context, nullptr, 3, digest), 0);
  EXPECT_EQ(Sha224Digest(nullptr, "abc", 3, digest), 0);
}

TEST(Sha2DigestTest, CountsBeyond512MebibytesInTheLength) {
  // From 2^29 bytes on the bit count needs more than 32 bits. Both contexts
  // are brought to the same state with a count of 2^29 + 3 bytes without
  // hashing that much: ours by its count field, OpenSSL's by its bit-count
  // words.
  Sha256Context context;
  ASSERT_EQ(Sha256Init(&context), 1);
  ASSERT_EQ(Sha256Update(&context, "abc", 3), 1);
  // totalCount is in bytes, and 2^29 bytes are 2^32 bits. 2^29 is also a multiple of 64, so the
  // place in the block, count mod 64, stays at 3 and the waiting "abc" is still padded correctly.
  context.totalCount += uint64_t{1} << 29;
  SHA256_CTX oracle;
  SHA256_Init(&oracle);
  SHA256_Update(&oracle, "abc", 3);
  // Nh is the upper 32-bit word of OpenSSL's bit count. With the 24 bits of "abc" in the lower
  // word, both sides now stand at 2^32 + 24 bits.
  oracle.Nh += 1;  // + 2^32 bits
  uint8_t ours[32], theirs[32];
  ASSERT_EQ(Sha256Final(&context, ours, 0), 1);
  SHA256_Final(theirs, &oracle);
  // Neither digest belongs to a message that was really hashed. An implementation that kept only
  // the low 32 bits of the count would pad with 24 and differ here.
  EXPECT_EQ(Hex(ours, 32), Hex(theirs, 32));
}

}  // namespace
