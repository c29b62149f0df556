// The EC_KEY calls are the shortest way to sign a raw 64-byte
// representative with OpenSSL.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "cfp/crypto/P521Ecdsa.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "cfp/crypto/Sha2Digest.h"

using namespace QOR_CFP;
using crypto_test::FromHex;
using crypto_test::Hex;
using crypto_test::ReadFixture;
using crypto_test::ReadHexFixture;

namespace {

// P-521's base point, field prime and group order as big-endian text. A 521-bit value takes 66
// bytes, or 132 digits, and its first byte holds a single bit, so it is 00 or 01.
const std::string kGx =
    "00c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127a2ffa8de3348b3c1856a429bf97e7e31c2e5bd66";
const std::string kGy =
    "011839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b9013fad0761353c7086a272c24088be94769fd16650";
const std::string kP =
    "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
const std::string kN =
    "01fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409";

// 66 big-endian bytes to a number.
P521Number Number(const std::vector<uint8_t>& bigEndian) {
  // Reverses the bytes and copies them over the 17 words, which gives the right value on a
  // little-endian machine. The input may have at most 68 bytes; with 66, the top two stay zero.
  P521Number n{};
  uint8_t le[68] = {};
  for (size_t i = 0; i < bigEndian.size(); ++i) le[i] = bigEndian[bigEndian.size() - 1 - i];
  std::memcpy(n.words, le, sizeof le);
  return n;
}

std::string NumberHex(const P521Number& n) {
  uint8_t le[68];
  std::memcpy(le, n.words, sizeof le);
  std::vector<uint8_t> be(66);
  for (size_t i = 0; i < 66; ++i) be[i] = le[65 - i];
  // The text covers just 66 of the 68 bytes, so a value in the top two would otherwise vanish
  // unnoticed.
  EXPECT_EQ(le[66] | le[67], 0);
  return Hex(be);
}

// Adds two 68-byte little-endian numbers.
P521Number Sum(const P521Number& a, const P521Number& b) {
  P521Number out{};
  uint64_t carry = 0;
  for (int i = 0; i < 17; ++i) {
    // The 64-bit sum holds two 32-bit words and the carry without overflow. The carry out of the
    // last word is dropped; the sums formed here, a scalar plus n, stay below 2^522 and fit the
    // 544 bits.
    uint64_t s = uint64_t{a.words[i]} + b.words[i] + carry;
    out.words[i] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  return out;
}

// The bytes are copied straight over the struct, so the fixtures must hold its memory layout: two
// numbers of 68 bytes, 136 in all, not the 66-byte big-endian form used for points.
P521Signature SignatureFromHex(const std::vector<uint8_t>& bytes) {
  EXPECT_EQ(bytes.size(), 136u);
  P521Signature signature;
  std::memcpy(&signature, bytes.data(), sizeof signature);
  return signature;
}

// A braced prefix such as {0x04} becomes a one-byte vector, which lets the tests spell an encoded
// point as prefix, X, Y.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

uint32_t Decode(const std::vector<uint8_t>& bytes, P521Point* point) {
  return P521DecodePoint(static_cast<int32_t>(bytes.size()), bytes.data(), point);
}

TEST(P521DecodePointTest, ForBaseAndNegatedBasePoints) {
  const auto gx = FromHex(kGx), gy = FromHex(kGy);
  P521Point point;
  // The uncompressed form has 1 + 66 + 66 = 133 bytes, and a return of 0 means the point was
  // decoded.
  ASSERT_EQ(Decode(Concat({{0x04}, gx, gy}), &point), 0u);
  EXPECT_EQ(NumberHex(point.x), kGx);
  EXPECT_EQ(NumberHex(point.y), kGy);
  // G's y is even: prefix 02 gives G, also with 66 bytes more after it.
  ASSERT_EQ(Decode(Concat({{0x02}, gx}), &point), 0u);
  EXPECT_EQ(NumberHex(point.y), kGy);
  ASSERT_EQ(Decode(Concat({{0x02}, gx, std::vector<uint8_t>(66, 0xEE)}), &point), 0u);
  EXPECT_EQ(NumberHex(point.y), kGy);
  // 03 gives p - Gy.
  ASSERT_EQ(Decode(Concat({{0x03}, gx}), &point), 0u);
  EXPECT_EQ(NumberHex(point.x), kGx);
  {
    std::unique_ptr<BIGNUM, decltype(&BN_free)> p(nullptr, BN_free), y(nullptr, BN_free);
    // BN_hex2bn allocates a number when the pointer is null; the unique_ptr then takes ownership.
    BIGNUM* raw = nullptr;
    BN_hex2bn(&raw, kP.c_str());
    p.reset(raw);
    // Must be null again, or the second BN_hex2bn would write Gy into the number that p now owns.
    raw = nullptr;
    BN_hex2bn(&raw, kGy.c_str());
    y.reset(raw);
    BN_sub(y.get(), p.get(), y.get());
    std::vector<uint8_t> expected(66);
    // Padded to 66 bytes, as NumberHex prints leading zeros too.
    BN_bn2binpad(y.get(), expected.data(), 66);
    EXPECT_EQ(NumberHex(point.y), Hex(expected));
  }
}

// Each kind of refusal has its own code: 0xE11E for a bad prefix, coordinate or point, 0xE129 for
// too few bytes, 0xE127 for a null or empty input, and 0xE11F for a null output.
TEST(P521DecodePointTest, InvalidAndShortInputs) {
  const auto gx = FromHex(kGx), gy = FromHex(kGy);
  P521Point point;
  for (uint8_t prefix : {0x00, 0x01, 0x05, 0x06, 0x07})
    EXPECT_EQ(Decode(Concat({{prefix}, gx, gy}), &point), 0xE11Eu) << int{prefix};
  // 66 bytes of FF make a 528-bit number, far above p. The cases with p itself test the exact
  // edge, since p would reduce to 0.
  EXPECT_EQ(Decode(Concat({{0x02}, std::vector<uint8_t>(66, 0xFF)}), &point), 0xE11Eu);
  EXPECT_EQ(Decode(Concat({{0x04}, std::vector<uint8_t>(66, 0xFF), gy}), &point), 0xE11Eu);
  EXPECT_EQ(Decode(Concat({{0x04}, FromHex(kP), gy}), &point), 0xE11Eu);  // X = p
  EXPECT_EQ(Decode(Concat({{0x04}, gx, FromHex(kP)}), &point), 0xE11Eu);  // Y = p
  auto changed = Concat({{0x04}, gx, gy});
  // Flips the lowest bit of Y. For a given X just Y and p - Y lie on the curve, so the changed
  // pair is off it.
  changed.back() ^= 1;
  EXPECT_EQ(Decode(changed, &point), 0xE11Eu);
  // An X with no square root of x^3 - 3x + b: x = 3 is one such.
  std::vector<uint8_t> three(66, 0);
  three.back() = 3;
  EXPECT_EQ(Decode(Concat({{0x02}, three}), &point), 0xE11Eu);

  auto full = Concat({{0x04}, gx, gy});
  // 132 bytes, one short of the full form. The loop below does the same with 66 bytes, one short
  // of what a compressed point needs.
  EXPECT_EQ(Decode(std::vector<uint8_t>(full.begin(), full.end() - 1), &point), 0xE129u);
  for (uint8_t prefix : {0x02, 0x03, 0x04}) {
    auto shortInput = Concat({{prefix}, std::vector<uint8_t>(gx.begin(), gx.end() - 1)});
    EXPECT_EQ(Decode(shortInput, &point), 0xE129u);
  }
  EXPECT_EQ(P521DecodePoint(133, nullptr, &point), 0xE127u);
  // Length 0 reports the same code as a null buffer, while a negative length counts as too short.
  EXPECT_EQ(P521DecodePoint(0, full.data(), &point), 0xE127u);
  EXPECT_EQ(P521DecodePoint(133, full.data(), nullptr), 0xE11Fu);
  EXPECT_EQ(P521DecodePoint(-1, full.data(), &point), 0xE129u);
}

class P521FixtureTest : public ::testing::Test {
 protected:
  P521Point PointOf(const char* key) {
    P521Point point;
    EXPECT_EQ(Decode(ReadHexFixture(std::string("p521_") + key + "_point.hex"), &point), 0u);
    return point;
  }
};

// P521VerifySignature returns 1 for a match, 0 for a mismatch, -1 for r or s outside 1 to n - 1,
// and -2 for a public point whose x is 0 modulo p. The cases below tell these apart, so a refusal
// for the wrong reason fails the test.
TEST_F(P521FixtureTest, FixtureSignaturesVerifyWithTheDigestAtTheEnd) {
  const P521Point a = PointOf("a"), b = PointOf("b");
  for (const char* name : {"message_1", "message_2"}) {
    SCOPED_TRACE(name);
    auto message = ReadFixture(std::string(name) + ".bin");
    uint8_t digest256[32], digest512[64], representative[64];
    Sha256Context context;
    ASSERT_EQ(Sha256Digest(&context, message.data(), static_cast<int32_t>(message.size()), digest256), 1);
    Sha512Digest(message.size(), message.data(), digest512);

    auto sig256 = SignatureFromHex(ReadHexFixture(std::string(name) + "_p521_a_sha256.hex"));
    // A 32-byte digest goes to the end of the 64-byte big-endian buffer, behind 32 zero bytes, so
    // its value as a number is unchanged.
    P521Representative(digest256, 32, representative);
    EXPECT_EQ(Hex(representative, 32), std::string(64, '0'));
    EXPECT_EQ(P521VerifySignature(&sig256, &a, representative), 1);
    EXPECT_EQ(P521VerifySignature(&sig256, &b, representative), 0);  // other key
    // The digest at the start of the buffer is another number.
    std::memset(representative, 0, 64);
    // At the front the digest is worth 2^256 times as much, so the signature no longer matches.
    std::memcpy(representative, digest256, 32);
    EXPECT_EQ(P521VerifySignature(&sig256, &a, representative), 0);

    auto sig512 = SignatureFromHex(ReadHexFixture(std::string(name) + "_p521_b_sha512.hex"));
    P521Representative(digest512, 64, representative);
    EXPECT_EQ(P521VerifySignature(&sig512, &b, representative), 1);
    representative[63] ^= 1;
    EXPECT_EQ(P521VerifySignature(&sig512, &b, representative), 0);
    // Restores the bit, so the range checks below run with a representative that sig512 does fit
    // and their result comes from the changed scalar alone.
    representative[63] ^= 1;

    // Out-of-range scalars.
    const P521Number n = Number(FromHex(kN));
    P521Signature bad = sig512;
    // r + n leaves the same remainder modulo n as r, so the arithmetic would still work out; only
    // a range check can refuse it.
    bad.r = Sum(sig512.r, n);
    EXPECT_EQ(P521VerifySignature(&bad, &b, representative), -1);
    bad = sig512;
    bad.s = Sum(sig512.s, n);
    EXPECT_EQ(P521VerifySignature(&bad, &b, representative), -1);
    bad = sig512;
    bad.r = P521Number{};
    EXPECT_EQ(P521VerifySignature(&bad, &b, representative), -1);
    bad = sig512;
    bad.s = P521Number{};
    EXPECT_EQ(P521VerifySignature(&bad, &b, representative), -1);
    bad = sig512;
    // The first value past the permitted range, and 0 modulo n.
    bad.s = n;
    EXPECT_EQ(P521VerifySignature(&bad, &b, representative), -1);
    // A public point with x = 0 (or x = p, the same residue).
    P521Point zero = b;
    // The signature is still the valid one, so -2 can only come from the point. The second case
    // stores p itself, which must be reduced before the comparison with 0.
    zero.x = P521Number{};
    EXPECT_EQ(P521VerifySignature(&sig512, &zero, representative), -2);
    zero.x = Number(FromHex(kP));
    EXPECT_EQ(P521VerifySignature(&sig512, &zero, representative), -2);
  }
}

TEST(P521VerifySignatureTest, ManyOpenSslSignaturesVerifyAndFlippedBitsDoNot) {
  // 1000 signatures; 20 in sanitized builds.
  const int kKeys = crypto_test::kSanitized ? 2 : 50, kPerKey = crypto_test::kSanitized ? 10 : 20;
  // Fixes the messages and the flipped positions. Keys and signatures come from OpenSSL's own
  // generator, so they differ from run to run.
  std::mt19937 random(1234);
  int flippedAccepted = 0;
  for (int k = 0; k < kKeys; ++k) {
    std::unique_ptr<EC_KEY, decltype(&EC_KEY_free)> key(EC_KEY_new_by_curve_name(NID_secp521r1),
                                                        EC_KEY_free);
    ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
    uint8_t encoded[133];
    ASSERT_EQ(EC_POINT_point2oct(EC_KEY_get0_group(key.get()), EC_KEY_get0_public_key(key.get()),
                                 POINT_CONVERSION_UNCOMPRESSED, encoded, sizeof encoded, nullptr),
              133u);
    P521Point point;
    ASSERT_EQ(P521DecodePoint(133, encoded, &point), 0u);
    for (int i = 0; i < kPerKey; ++i) {
      auto message = crypto_test::RandomBytes(random, random() % 300);
      uint8_t digest[64], representative[64];
      // Even rounds sign a 64-byte SHA-512 digest, odd ones a 32-byte SHA-256 digest.
      bool wide = i % 2 == 0;
      if (wide) {
        Sha512Digest(message.size(), message.data(), digest);
      } else {
        Sha256Context context;
        Sha256Digest(&context, message.data(), static_cast<int32_t>(message.size()), digest);
      }
      // For the short digest OpenSSL below signs the bare 32 bytes, which is the same number as
      // the zero-padded representative.
      P521Representative(digest, wide ? 64 : 32, representative);
      // OpenSSL reads the 64 bytes as one number too (512 bits < 521).
      std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
          ECDSA_do_sign(wide ? representative : digest, wide ? 64 : 32, key.get()), ECDSA_SIG_free);
      ASSERT_TRUE(sig);
      P521Signature signature{};
      uint8_t le[68];
      // Little-endian output padded to 68 bytes matches the word layout, so it can be copied
      // without reversing.
      BN_bn2lebinpad(ECDSA_SIG_get0_r(sig.get()), le, 68);
      std::memcpy(signature.r.words, le, 68);
      BN_bn2lebinpad(ECDSA_SIG_get0_s(sig.get()), le, 68);
      std::memcpy(signature.s.words, le, 68);
      ASSERT_EQ(P521VerifySignature(&signature, &point, representative), 1) << k << " " << i;
      // One flipped bit in r, s or the representative.
      switch (random() % 3) {
        case 0:
          // The flip may hit any of the 544 stored bits. One above bit 520 pushes the scalar out
          // of range, which gives -1 rather than 0.
          signature.r.words[random() % 17] ^= 1u << (random() % 32);
          break;
        case 1:
          signature.s.words[random() % 17] ^= 1u << (random() % 32);
          break;
        default:
          // The representative stays below 2^512 and so below n; a flipped bit therefore always
          // changes its remainder modulo n.
          representative[random() % 64] ^= static_cast<uint8_t>(1u << (random() % 8));
      }
      // Both 0 and the negative codes count as refusal. Accepted flips are counted and checked
      // once after the loops.
      if (P521VerifySignature(&signature, &point, representative) == 1) ++flippedAccepted;
    }
  }
  EXPECT_EQ(flippedAccepted, 0);
}

}  // namespace
