// SHA_CTX is the only way to set OpenSSL's bit count directly.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "cfp/crypto/HmacSha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "cfp/crypto/Sha1Context.h"
#include "foundation/digest/Sha1Digest.h"

using namespace QOR_CFP;
using crypto_test::Hex;

namespace {

std::string Sha1Hex(const void* data, size_t length) {
  uint8_t digest[20];
  ComputeSHA1(data, length, digest);
  return Hex(digest, 20);
}

std::string HmacHex(const std::vector<uint8_t>& key, const std::string& message) {
  HMACSHA1 hmac(key.data(), static_cast<int32_t>(key.size()));
  hmac.Update(message.data(), static_cast<int32_t>(message.size()));
  uint8_t digest[20];
  hmac.Final(digest);
  return Hex(digest, 20);
}

std::string OpenSslHmacHex(const std::vector<uint8_t>& key, const std::string& message) {
  uint8_t digest[20];
  unsigned int size = 0;
  // Hex below prints as many bytes as OpenSSL reports in size, so a digest of another length would
  // show up as differing text.
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const uint8_t*>(message.data()), message.size(), digest, &size);
  return Hex(digest, size);
}

std::string Pbkdf2Hex(const std::string& password, const std::string& salt, int32_t iterations,
                      int32_t length) {
  std::vector<uint8_t> key(static_cast<size_t>(length));
  Pbkdf2HmacSha1(password.data(), static_cast<int32_t>(password.size()), salt.data(),
                 static_cast<int32_t>(salt.size()), iterations, key.data(), length);
  return Hex(key);
}

TEST(Sha1ContextTest, DigestsEqualTheFoundationsAndOpenSsl) {
  EXPECT_EQ(Sha1Hex("", 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Sha1Hex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
  std::mt19937 random(3);
  auto data = crypto_test::RandomBytes(random, 3000);
  // The lengths sit around SHA-1's 64-byte block. Padding takes one byte plus an 8-byte bit count,
  // so 55 bytes still fit one block (55 + 1 + 8 = 64) while 56 need a second; 119 and 120 are the
  // same edge one block later.
  for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 2999u}) {
    SCOPED_TRACE(length);
    uint8_t oracle[20];
    SHA1(data.data(), length, oracle);
    EXPECT_EQ(Sha1Hex(data.data(), length), Hex(oracle, 20));
    // The incremental context in uneven pieces.
    Sha1Context context;
    ASSERT_EQ(Sha1Init(&context), 1);
    size_t at = 0;
    // Pieces of 1, 4, 13, 40, 121 and so on make updates start in the middle of a block and also
    // cross several blocks at once. For length 55 the pieces are 1, 4, 13 and 37, the last one cut
    // to what is left.
    for (size_t piece = 1; at < length; piece = piece * 3 + 1) {
      size_t take = std::min(piece, length - at);
      ASSERT_EQ(Sha1Update(&context, data.data() + at, static_cast<int32_t>(take)), 1);
      at += take;
    }
    uint8_t digest[20];
    ASSERT_EQ(Sha1Final(&context, digest), 1);
    EXPECT_EQ(Hex(digest, 20), Hex(oracle, 20));
    // Final started the context over.
    ASSERT_EQ(Sha1Update(&context, "abc", 3), 1);
    ASSERT_EQ(Sha1Final(&context, digest), 1);
    EXPECT_EQ(Hex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  }
}

TEST(Sha1ContextTest, BadArgumentsAndLongCounts) {
  Sha1Context context;
  // Zeroed so that the check after the refused calls can show that none of them wrote here.
  uint8_t digest[20] = {};
  EXPECT_EQ(Sha1Init(nullptr), 0);
  ASSERT_EQ(Sha1Init(&context), 1);
  ASSERT_EQ(Sha1Update(&context, "ab", 2), 1);
  // The refused calls up to the check of digest must leave the "ab" already taken untouched. The
  // later "c" then completes "abc"; had the Final with a null digest restarted the context, the
  // result would be the digest of "c" alone.
  EXPECT_EQ(Sha1Update(&context, "x", -1), 0);
  EXPECT_EQ(Sha1Update(&context, nullptr, 1), 0);
  EXPECT_EQ(Sha1Update(nullptr, "x", 1), 0);
  EXPECT_EQ(Sha1Final(nullptr, digest), 0);
  EXPECT_EQ(Sha1Final(&context, nullptr), 0);
  EXPECT_EQ(Hex(digest, 4), "00000000");
  ASSERT_EQ(Sha1Update(&context, "c", 1), 1);
  ASSERT_EQ(Sha1Final(&context, digest), 1);
  EXPECT_EQ(Hex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

  // 2^29 + 3 bytes: the bit count needs more than 32 bits.
  ASSERT_EQ(Sha1Update(&context, "abc", 3), 1);
  // Raises the count without hashing the bytes. totalCount is in bytes, and 2^29 is a multiple of
  // 64, so the position inside the current block stays at 3.
  context.totalCount += uint64_t{1} << 29;
  SHA_CTX oracle;
  SHA1_Init(&oracle);
  SHA1_Update(&oracle, "abc", 3);
  // Nh is the high half of OpenSSL's bit count: one more there is 2^32 bits, the same 2^29 bytes
  // as above. Both sides skip the same data, so the digests stay comparable.
  oracle.Nh += 1;
  uint8_t theirs[20];
  SHA1_Final(theirs, &oracle);
  ASSERT_EQ(Sha1Final(&context, digest), 1);
  EXPECT_EQ(Hex(digest, 20), Hex(theirs, 20));
}

TEST(HmacSha1Test, PublishedVectorsAndKeyLengths) {
  EXPECT_EQ(HmacHex(std::vector<uint8_t>(20, 0x0b), "Hi There"),
            "b617318655057264e28bc0b6fb378c8ef146be00");
  EXPECT_EQ(HmacHex({'J', 'e', 'f', 'e'}, "what do ya want for nothing?"),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(HmacHex(std::vector<uint8_t>(80, 0xaa),
                    "Test Using Larger Than Block-Size Key - Hash Key First"),
            "aa4ae5e15272d00e95705637ce8a3b55ed402112");
  EXPECT_EQ(HmacHex(std::vector<uint8_t>(80, 0xaa),
                    "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
            "e8e99d0f45237d786d6bbaa7965c7808bbff1a91");
  std::mt19937 random(5);
  // HMAC pads keys of up to 64 bytes with zeros and hashes longer ones first, so 63, 64 and 65
  // straddle that switch. Length 0 passes an empty vector, whose data() may be null.
  for (size_t keyLength : {0u, 1u, 63u, 64u, 65u, 200u}) {
    SCOPED_TRACE(keyLength);
    auto key = crypto_test::RandomBytes(random, keyLength);
    EXPECT_EQ(HmacHex(key, "message"), OpenSslHmacHex(key, "message"));
    // The foundation's one-call HMAC runs the same SHA-1.
    uint8_t digest[20];
    // This call takes the message before the key, the other way round from HmacHex.
    HmacSha1Digest("message", 7, key.data(), key.size(), digest, sizeof digest);
    EXPECT_EQ(Hex(digest, 20), OpenSslHmacHex(key, "message"));
  }
  EXPECT_EQ(HMACSHA1::DigestSize(), 20);
}

TEST(HmacSha1Test, FinalStartsTheNextMessageAndResetDropsOne) {
  std::vector<uint8_t> key = {1, 2, 3};
  HMACSHA1 hmac(key.data(), 3);
  uint8_t first[20], second[20];
  hmac.Update("one", 3);
  hmac.Final(first);
  // No Reset in between: Final itself must return to the state just after the key was set, or
  // "one" or a lost key would show in the second digest.
  hmac.Update("two", 3);
  hmac.Final(second);
  EXPECT_EQ(Hex(first, 20), OpenSslHmacHex(key, "one"));
  EXPECT_EQ(Hex(second, 20), OpenSslHmacHex(key, "two"));
  hmac.Update("dropped", 7);
  // Reset discards the pending message but keeps the key, so the next digest must equal that of
  // "two" alone.
  hmac.Reset();
  hmac.Update("two", 3);
  hmac.Final(second);
  EXPECT_EQ(Hex(second, 20), OpenSslHmacHex(key, "two"));
}

TEST(Pbkdf2HmacSha1Test, PublishedVectorsAndLengths) {
  struct Case {
    const char* password;
    const char* salt;
    int32_t iterations;
    int32_t length;
    const char* key;
  };
  // SHA-1 yields 20 bytes per PBKDF2 block, so 25 bytes take a whole block and 5 bytes of a
  // second, and 32 take 12 bytes of the second. The last two rows expect the same key: an
  // iteration count of 0 acts as 1.
  const Case cases[] = {
      {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {"password", "salt", 0, 32, "0c646f191080a7e5022067409a3a7fd53c9db26a13109dbeddcf5de3d2355331"},
      {"password", "salt", 1, 32, "0c646f191080a7e5022067409a3a7fd53c9db26a13109dbeddcf5de3d2355331"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iterations);
    EXPECT_EQ(Pbkdf2Hex(c.password, c.salt, c.iterations, c.length), c.key);
  }
  // "pass\0word" with "sa\0lt": embedded zero bytes count.
  std::vector<uint8_t> key(16);
  // The lengths 9 and 5 include the zero byte; measuring the texts as C strings would stop at 4
  // and 2.
  Pbkdf2HmacSha1("pass\0word", 9, "sa\0lt", 5, 4096, key.data(), 16);
  EXPECT_EQ(Hex(key), "56fa6aa75548099dcc37d7f03425e0c3");
}

TEST(Pbkdf2HmacSha1Test, NonPositiveLengthsWriteNothing) {
  uint8_t key[8];
  for (int32_t length : {0, -5}) {
    // The fill pattern makes a stray write visible, and it is renewed for each length so that one
    // round can't hide behind the other.
    std::memset(key, 0x5A, sizeof key);
    Pbkdf2HmacSha1("p", 1, "s", 1, 1, key, length);
    EXPECT_EQ(Hex(key, 8), "5a5a5a5a5a5a5a5a");
  }
}

}  // namespace
