/*
 * Checks RSA signing and verification with SHA-1, and the big-integer arithmetic, against OpenSSL
 * and fixed results. The fixture loads one 1024-bit key with exponent 3 into two objects: key_ can
 * only verify, signer_ also holds the private exponent. RawSign raises chosen blocks to the
 * private exponent with OpenSSL, so a test can hand the verifier any padding it likes under a
 * mathematically valid signature. The BigInteger tests run the same operations on random numbers
 * in both libraries and compare the bytes.
 */
#include "cfp/crypto/RsaKey.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "cfp/crypto/BigInteger.h"
#include "cfp/crypto/Sha1Context.h"

using namespace QOR_CFP;
using crypto_test::FromHex;
using crypto_test::Hex;
using crypto_test::ReadFixture;
using crypto_test::ReadHexFixture;

namespace {

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

Bn MakeBn(const std::vector<uint8_t>& bytes) {
  return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), BN_free);
}

// Left-pads with zeros to the wanted length. BN_bn2binpad returns -1 when the number doesn't fit,
// which fails the check.
std::vector<uint8_t> BnBytes(const BIGNUM* bn, size_t length) {
  std::vector<uint8_t> out(length);
  EXPECT_EQ(BN_bn2binpad(bn, out.data(), static_cast<int>(length)), static_cast<int>(length));
  return out;
}

// Big-endian bytes without leading zero words, as BigInteger::ToBytes.
std::vector<uint8_t> WordBytes(const BIGNUM* bn) {
  // Rounds up to whole 32-bit words: 5 bytes give (5 + 3) / 4 * 4 = 8. Zero has no bytes and
  // yields an empty vector.
  size_t length = (static_cast<size_t>(BN_num_bytes(bn)) + 3) / 4 * 4;
  return BnBytes(bn, length);
}

// Fails if nothing is thrown or the text differs. Other exception types pass through to the test
// framework, which reports them as failures.
template <typename Call>
void ExpectFailureText(Call&& call, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no exception for " << text;
  } catch (const CryptoFailure& failure) {
    EXPECT_EQ(failure.what(), text);
  }
}

// The fixed bytes that stand before the 20 digest bytes in a SHA-1 signature block; together they
// take 35 bytes.
constexpr uint8_t kDigestInfo[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                     0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

class RsaKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    modulus_ = ReadHexFixture("rsa1024_e3_modulus.hex");
    privateExponent_ = ReadHexFixture("rsa1024_e3_private_exponent.hex");
    // The tests build their blocks for 128 bytes, so another key size ends the test here.
    ASSERT_EQ(modulus_.size(), 128u);
    key_.SetKey(modulus_, 3);
    signer_.SetKey(modulus_, 3, privateExponent_);
  }

  bool Verify(const std::vector<uint8_t>& message, const std::vector<uint8_t>& signature) const {
    return key_.VerifySha1Signature(message.size(), message.data(), signature.data(),
                                    signature.size());
  }

  // block ^ d mod n: a signature whose public operation gives the block.
  std::vector<uint8_t> RawSign(const std::vector<uint8_t>& block) const {
    // The block must be below the modulus as a number, or the public operation returns its
    // remainder instead. The padded blocks built by hand below all start with a zero byte.
    Bn m = MakeBn(block), d = MakeBn(privateExponent_), n = MakeBn(modulus_);
    Bn s(BN_new(), BN_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    EXPECT_EQ(BN_mod_exp(s.get(), m.get(), d.get(), n.get(), ctx.get()), 1);
    return BnBytes(s.get(), 128);
  }

  std::vector<uint8_t> DigestInfoOf(const std::vector<uint8_t>& message) const {
    std::vector<uint8_t> info(kDigestInfo, kDigestInfo + 15);
    // Makes room for the digest, which ComputeSHA1 writes directly behind the header.
    info.resize(35);
    ComputeSHA1(message.data(), message.size(), info.data() + 15);
    return info;
  }

  std::vector<uint8_t> modulus_, privateExponent_;
  RsaKey key_, signer_;
};

TEST_F(RsaKeyTest, OpenSslSignaturesVerifyAndOneFlippedBitFails) {
  for (const char* name : {"message_1", "message_2"}) {
    SCOPED_TRACE(name);
    auto message = ReadFixture(std::string(name) + ".bin");
    auto signature = ReadFixture(std::string(name) + "_rsa_sha1.sig");
    EXPECT_TRUE(Verify(message, signature));
    EXPECT_EQ(Hex(ReadHexFixture(std::string(name) + "_rsa_sha1.hex")), Hex(signature));
    // Signing is deterministic: ours equals OpenSSL's byte for byte.
    EXPECT_EQ(Hex(signer_.SignData(message.size(), message.data())), Hex(signature));
    // Bits are counted from the lowest bit of the first byte, so 7 is that byte's top bit and 8 *
    // size - 1 is the top bit of the last byte. In the signature loop, 1023 is likewise the last
    // of 128 bytes.
    for (size_t bit : {size_t{0}, size_t{7}, size_t{100}, 8 * message.size() - 1}) {
      auto changed = message;
      changed[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      EXPECT_FALSE(Verify(changed, signature)) << bit;
    }
    for (size_t bit : {0u, 9u, 500u, 1023u}) {
      auto changed = signature;
      changed[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      EXPECT_FALSE(Verify(message, changed)) << bit;
    }
  }
}

TEST_F(RsaKeyTest, CubeRootForgeryIsRefused) {
  // 00 01 00 DigestInfo digest, then anything: a cube that starts so needs
  // no private key. The lax unpadding accepts it; the whole-block check
  // must not.
  std::vector<uint8_t> message = {'p', 'a', 'y', ' ', '1', '0', '0', '0'};
  std::vector<uint8_t> target(128, 0);
  // The prefix is 3 + 35 = 38 bytes; the other 90 stay zero and are the 720 free bits that the
  // cube may fill.
  target[1] = 0x01;
  auto info = DigestInfoOf(message);
  std::copy(info.begin(), info.end(), target.begin() + 3);
  // s = ceil(cbrt(target)) by bisection; s^3 keeps the 38-byte prefix
  // because it exceeds the target by less than 3 (s+1)^2 << 2^720.
  Bn t = MakeBn(target);
  Bn low(BN_new(), BN_free), high(BN_new(), BN_free), mid(BN_new(), BN_free),
      cube(BN_new(), BN_free);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  BN_zero(low.get());
  // 2^342 cubed is 2^1026, above any 1024-bit target, so it is a valid upper bound.
  BN_set_bit(high.get(), 342);
  // The wanted root stays between low and high. A middle whose cube is too small moves low to one
  // past it, any other becomes the new high, so the loop ends with both on the smallest s whose
  // cube reaches the target.
  while (BN_cmp(low.get(), high.get()) < 0) {
    BN_add(mid.get(), low.get(), high.get());
    BN_rshift1(mid.get(), mid.get());
    BN_sqr(cube.get(), mid.get(), ctx.get());
    BN_mul(cube.get(), cube.get(), mid.get(), ctx.get());
    if (BN_cmp(cube.get(), t.get()) < 0) {
      BN_add_word(mid.get(), 1);
      BN_copy(low.get(), mid.get());
    } else {
      BN_copy(high.get(), mid.get());
    }
  }
  // The root has only some 43 significant bytes, but PublicOperation demands a full 128.
  auto forged = BnBytes(low.get(), 128);
  auto payload = key_.PublicOperation(forged);
  // Guards the 35-byte read below.
  ASSERT_GE(payload.size(), 35u);
  EXPECT_EQ(Hex(payload.data(), 35), Hex(info));  // the lax reading is fooled
  EXPECT_FALSE(Verify(message, forged));
}

TEST_F(RsaKeyTest, MalformedSignaturesAndKeysAreFalseWithoutThrowing) {
  auto message = ReadFixture("message_1.bin");
  auto signature = ReadFixture("message_1_rsa_sha1.sig");
  auto info = DigestInfoOf(message);

  // 127 and 129 bytes.
  std::vector<uint8_t> shorter(signature.begin() + 1, signature.end());
  std::vector<uint8_t> longer = signature;
  longer.insert(longer.begin(), 0);
  EXPECT_FALSE(Verify(message, shorter));
  EXPECT_FALSE(Verify(message, longer));

  // Type 02, no FF padding (00 01 00 ...), and four leading zero bytes.
  std::vector<uint8_t> type2(128, 0x5A);
  type2[0] = 0;
  type2[1] = 2;
  // Index 92 is the zero separator and the 35 bytes of info fill 93 to 127. Only the type byte and
  // the filler differ from a genuine block.
  type2[128 - 36] = 0;
  std::copy(info.begin(), info.end(), type2.end() - 35);
  EXPECT_FALSE(Verify(message, RawSign(type2)));
  // Called directly, the public operation throws for this block; Verify must turn the same
  // signature into a plain false.
  EXPECT_THROW(key_.PublicOperation(RawSign(type2)), CryptoFailure);
  std::vector<uint8_t> unpadded(128, 0xFF);
  unpadded[0] = 0;
  unpadded[1] = 1;
  unpadded[2] = 0;
  std::copy(info.begin(), info.end(), unpadded.begin() + 3);
  EXPECT_FALSE(Verify(message, RawSign(unpadded)));
  std::vector<uint8_t> leadingZeros(128, 0);
  leadingZeros[4] = 1;
  std::copy(info.begin(), info.end(), leadingZeros.end() - 35);
  EXPECT_FALSE(Verify(message, RawSign(leadingZeros)));
  // PublicOperation accepts this block without throwing and returns fewer than 128 bytes, so its
  // success alone doesn't make a signature valid.
  EXPECT_LT(key_.PublicOperation(RawSign(leadingZeros)).size(), 128u);

  // A genuine block signed by hand verifies, so the cases above fail for
  // their own reason.
  std::vector<uint8_t> genuine(128, 0xFF);
  genuine[0] = 0;
  genuine[1] = 1;
  genuine[128 - 36] = 0;
  std::copy(info.begin(), info.end(), genuine.end() - 35);
  EXPECT_TRUE(Verify(message, RawSign(genuine)));

  // s + n is the same residue but not below the modulus.
  for (int i = 0;; ++i) {
    ASSERT_LT(i, 2000) << "no signature with s + n below 2^1024";
    // The counter's two low bytes serve as the message, giving a new signature in each round.
    std::vector<uint8_t> m = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
    auto s = signer_.SignData(m.size(), m.data());
    Bn sum = MakeBn(s), n = MakeBn(modulus_);
    BN_add(sum.get(), sum.get(), n.get());
    // The sum must still fit 128 bytes, or it would fail on length instead of on range. Only a
    // signature below 2^1024 - n allows that, hence the search.
    if (BN_num_bits(sum.get()) > 1024) continue;
    // Shows that s itself is good, so adding n is the sole reason for the refusal.
    ASSERT_TRUE(Verify(m, s));
    EXPECT_FALSE(Verify(m, BnBytes(sum.get(), 128)));
    break;
  }

  // Random signatures.
  std::mt19937 random(21);
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(Verify(message, crypto_test::RandomBytes(random, 128)));

  // Null arguments, exponent 0, no key, and a 127-byte modulus.
  EXPECT_FALSE(key_.VerifySha1Signature(message.size(), message.data(), nullptr, 128));
  EXPECT_FALSE(key_.VerifySha1Signature(message.size(), nullptr, signature.data(), 128));
  RsaKey noExponent;
  noExponent.SetKey(modulus_, 0);
  EXPECT_FALSE(noExponent.VerifySha1Signature(message.size(), message.data(), signature.data(), 128));
  EXPECT_FALSE(RsaKey().VerifySha1Signature(message.size(), message.data(), signature.data(), 128));
  std::vector<uint8_t> modulus127(modulus_.begin() + 1, modulus_.end());
  // A default RsaKey takes 128-byte moduli only, so SetKey throws. The object built for 127 bytes
  // accepts this one, yet verification with it is still false, even for a signature of matching
  // length.
  EXPECT_THROW(RsaKey().SetKey(modulus127, 3), CryptoFailure);
  RsaKey key127(127);
  key127.SetKey(modulus127, 3);
  EXPECT_FALSE(key127.VerifySha1Signature(message.size(), message.data(), shorter.data(), 127));
}

TEST_F(RsaKeyTest, OperationsThrowTheirTexts) {
  // Has the right length, so the calls that use it fail for the missing key and not for the size.
  std::vector<uint8_t> block(128, 1);
  ExpectFailureText([&] { RsaKey().PublicOperation(block); }, "Attempting to decrypt with empty public key");
  ExpectFailureText([&] { key_.PublicOperation(std::vector<uint8_t>(127)); }, "Invalid encrypted_data length");
  ExpectFailureText([&] { key_.PrivateOperation(block); }, "Attempting to encrypt with empty private key");
  ExpectFailureText([&] { signer_.PrivateOperation(std::vector<uint8_t>(12)); }, "Invalid encryption_block length");
  // Type 1 needs three bytes besides the data, so 126 bytes are one too many for a 128-byte block.
  // The text says 00 although type 1 was asked for.
  ExpectFailureText([&] { signer_.EncryptBlock(1, std::vector<uint8_t>(126)); },
             "Data length is too long for RSA PKCS Block Type 00");
  // Ten bytes would fit, which leaves the type as the only cause.
  ExpectFailureText([&] { signer_.EncryptBlock(2, std::vector<uint8_t>(10)); },
             "RSA PKCS Block Type not implemented");
  ExpectFailureText([&] { signer_.SignSha1Digest(nullptr); }, "Empty hash");
  ExpectFailureText([&] { RsaKey().SetKey(modulus_, 3, std::vector<uint8_t>(127)); },
             "Invalid private key length");
  // Type 0 puts the data right-aligned in zeros.
  auto zeroBlock = signer_.EncryptBlock(0, {1, 2, 3});
  std::vector<uint8_t> expected(128, 0);
  expected[125] = 1;
  expected[126] = 2;
  expected[127] = 3;
  EXPECT_EQ(Hex(zeroBlock), Hex(RawSign(expected)));
}

TEST(BigIntegerTest, FixedTextsAndForms) {
  uint8_t five[5] = {};
  ExpectFailureText([&] { BigInteger(five, 5); }, "BigInteger() input array length not DWORD aligned");
  BigInteger value(FromHex("0000000100000002"));
  // One shift covers at most a whole word: 33 is refused, 32 is still allowed and tested below.
  ExpectFailureText([&] { value.ShiftRight(33); }, "Shifting over BITS_IN_A_BLOCK (32 bits) not implemented.");
  EXPECT_EQ(value.ToHexText(), "0x00000001 00000002 ");
  ExpectFailureText([&] { BigInteger(1).Subtract(BigInteger(2)); }, "operator -= generating a negative number");

  // Leading zero words are dropped but zero bytes inside the top word stay, so ff comes back as
  // four bytes. Zero has no words at all and prints as a bare 0x.
  EXPECT_EQ(Hex(BigInteger(FromHex("00000000000000ff")).ToBytes()), "000000ff");
  EXPECT_TRUE(BigInteger(0u).IsZero());
  EXPECT_EQ(BigInteger(0u).ToHexText(), "0x");
  EXPECT_TRUE(BigInteger(1).IsAtLeast(BigInteger()));
  EXPECT_FALSE(BigInteger().IsAtLeast(BigInteger(1)));
  EXPECT_TRUE(BigInteger().IsLess(BigInteger(1)));
  BigInteger shifted(FromHex("0000000100000002"));
  // Drops the low word whole: 0x100000002 becomes 1.
  shifted.ShiftRight(32);
  EXPECT_EQ(shifted.ToHexText(), "0x00000001 ");
  BigInteger half(FromHex("0000000100000002"));
  // The lowest bit of the upper word must move into the top of the lower one: 0x100000002 / 2 =
  // 0x80000001.
  half.ShiftRight(1);
  EXPECT_EQ(half.ToHexText(), "0x80000001 ");
  // A zero modulus gives zero rather than an exception, and a value below the modulus comes back
  // unchanged.
  EXPECT_TRUE(BigInteger::Mod(BigInteger(7), BigInteger()).IsZero());
  EXPECT_EQ(BigInteger::Mod(BigInteger(7), BigInteger(9)).ToHexText(), "0x00000007 ");
  EXPECT_TRUE(BigInteger::Multiply(BigInteger(7), BigInteger()).IsZero());
}

TEST(BigIntegerTest, ArithmeticEqualsOpenSslBn) {
  std::mt19937 random(17);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  auto randomWords = [&](size_t words) {
    // BigInteger refuses lengths that are not a multiple of four bytes, so sizes are drawn in
    // words.
    auto bytes = crypto_test::RandomBytes(random, 4 * words);
    if (!bytes.empty() && random() % 4 == 0) bytes[0] = 0;  // shorter than it looks
    return bytes;
  };
  Bn expected(BN_new(), BN_free);
  for (int i = 0; i < (crypto_test::kSanitized ? 60 : 300); ++i) {
    // Either number may be the longer one, so Mod also meets values already below the modulus.
    auto a = randomWords(1 + random() % 40), m = randomWords(1 + random() % 34);
    Bn ba = MakeBn(a), bm = MakeBn(m);
    BigInteger ia(a), im(m);
    BN_mul(expected.get(), ba.get(), bm.get(), ctx.get());
    EXPECT_EQ(Hex(BigInteger::Multiply(ia, im).ToBytes()), Hex(WordBytes(expected.get())));
    // A random modulus can be zero, and BN_mod can't divide by it.
    if (BN_is_zero(bm.get())) continue;
    BN_mod(expected.get(), ba.get(), bm.get(), ctx.get());
    EXPECT_EQ(Hex(BigInteger::Mod(ia, im).ToBytes()), Hex(WordBytes(expected.get()))) << i;
    // Subtract throws on a negative result, so it runs only when a is at least m.
    if (BN_cmp(ba.get(), bm.get()) >= 0) {
      BN_sub(expected.get(), ba.get(), bm.get());
      // Subtract changes its object, so it works on a copy.
      BigInteger difference = ia;
      difference.Subtract(im);
      EXPECT_EQ(Hex(difference.ToBytes()), Hex(WordBytes(expected.get())));
    }
  }
  const int triples = crypto_test::kSanitized ? 12 : 200;
  for (int i = 0; i < triples; ++i) {
    auto base = randomWords(32), exponent = randomWords(32), modulus = randomWords(32);
    // Sets the top bit after randomWords may have cleared the first byte, so the modulus has its
    // full 1024 bits and is never zero. It may be even, and the base may exceed it.
    modulus[0] |= 0x80;
    Bn bb = MakeBn(base), be = MakeBn(exponent), bm = MakeBn(modulus);
    BN_mod_exp(expected.get(), bb.get(), be.get(), bm.get(), ctx.get());
    EXPECT_EQ(Hex(BigInteger::ModPow(BigInteger(base), BigInteger(exponent), BigInteger(modulus)).ToBytes()),
              Hex(WordBytes(expected.get())))
        << i;
  }
}

}  // namespace
