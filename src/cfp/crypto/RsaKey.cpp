/*
 * Signs and verifies SHA-1 hashes with RSA on big-endian blocks as long as the modulus. Signing
 * runs from SignData through SignSha1Digest, which prepends the DigestInfo bytes, to EncryptBlock,
 * which pads and applies the private exponent. Verification does not go through PublicOperation:
 * it rebuilds the padded block itself and compares it with the decrypted signature. SetKey has to
 * come first, because an object without exponents makes the two raw operations throw and
 * verification return false.
 */
#include "cfp/crypto/RsaKey.h"

#include <string.h>

#include <algorithm>
#include <cstring>

#include "cfp/crypto/BigInteger.h"
#include "cfp/crypto/Sha1Context.h"

namespace QOR_CFP {
namespace {

constexpr uint8_t kSha1DigestInfo[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                         0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
// 15 prefix bytes and a 20-byte digest, 35 in all.
constexpr size_t kDigestInfoLength = sizeof kSha1DigestInfo + 20;
// 00 01, at least eight FF bytes, 00.
constexpr size_t kMinimumPadding = 11;

// Big-endian bytes of value, left-padded with zeros to length.
std::vector<uint8_t> Widen(const std::vector<uint8_t>& bytes, size_t length) {
  // The length of bytes must not exceed length, since the subtraction below is unsigned. 126 bytes
  // widened to 128 start at index 2, after two zeros.
  std::vector<uint8_t> out(length, 0);
  std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(length - bytes.size()));
  return out;
}

}  // namespace

void RsaKey::SetKey(const std::vector<uint8_t>& modulus, uint32_t publicExponent,
                    const std::vector<uint8_t>& privateExponent) {
  // Both length checks come before the first assignment, so a throw leaves the previous key whole.
  if (modulus.size() != modulusLength_) throw CryptoFailure("Invalid modulus length");
  if (!privateExponent.empty() && privateExponent.size() != modulusLength_)
    throw CryptoFailure("Invalid private key length");
  modulus_ = modulus;
  publicExponent_ = publicExponent;
  privateExponent_ = privateExponent;
}

void RsaKey::SetKey(const RsaKey& other) {
  // The modulus length itself is not copied, so a key of another length is refused by the checks.
  SetKey(other.modulus_, other.publicExponent_, other.privateExponent_);
}

std::vector<uint8_t> RsaKey::PublicOperation(const std::vector<uint8_t>& block) const {
  if (publicExponent_ == 0) throw CryptoFailure("Attempting to decrypt with empty public key");
  if (block.size() != modulusLength_) throw CryptoFailure("Invalid encrypted_data length");
  std::vector<uint8_t> m =
      BigInteger::ModPow(BigInteger(block), BigInteger(publicExponent_), BigInteger(modulus_))
          .ToBytes();
  // A shorter result goes back as it is, with no padding check; the tests below index m as a
  // full-length block.
  if (m.size() < modulusLength_) return m;
  if (m[0] != 0x00) throw CryptoFailure("Unknown leading byte in encryption_block");
  if (m[1] == 0x00) throw CryptoFailure("Unexpected but valid RSA PKCS Block Type 00");
  if (m[1] == 0x02) throw CryptoFailure("RSA PKCS Block Type 02 not implemented");
  if (m[1] != 0x01) throw CryptoFailure("Unknown PKCS Block Type in encryption_block");
  // Skips the FF run after 00 01. With 128 bytes and 35 of data, the run fills 2 to 91, the
  // separator is at 92 and the data starts at 93.
  size_t i = 2;
  while (i < m.size() && m[i] == 0xFF) ++i;
  if (i >= m.size() || m[i] != 0x00) throw CryptoFailure("Unknown pad separator in encryption_block");
  return std::vector<uint8_t>(m.begin() + static_cast<std::ptrdiff_t>(i + 1), m.end());
}

std::vector<uint8_t> RsaKey::PrivateOperation(const std::vector<uint8_t>& block) const {
  if (privateExponent_.empty()) throw CryptoFailure("Attempting to encrypt with empty private key");
  if (block.size() != modulusLength_) throw CryptoFailure("Invalid encryption_block length");
  // Adds and removes no padding, and the result can be shorter than the modulus.
  return BigInteger::ModPow(BigInteger(block), BigInteger(privateExponent_), BigInteger(modulus_))
      .ToBytes();
}

std::vector<uint8_t> RsaKey::EncryptBlock(int blockType, const std::vector<uint8_t>& data) const {
  // The three extra bytes are the leading 00, the type and the separator, so a 128-byte modulus
  // takes at most 125 bytes.
  if (data.size() + 3 > modulusLength_)
    throw CryptoFailure("Data length is too long for RSA PKCS Block Type 00");
  std::vector<uint8_t> block(modulusLength_, 0);
  if (blockType == 0) {
    // Type 0 pads with zeros, so leading zeros of the data cannot be told from padding.
    std::copy(data.begin(), data.end(), block.end() - static_cast<std::ptrdiff_t>(data.size()));
  } else if (blockType == 1) {
    block[1] = 0x01;
    size_t separator = modulusLength_ - data.size() - 1;
    std::fill(block.begin() + 2, block.begin() + static_cast<std::ptrdiff_t>(separator), 0xFF);
    std::copy(data.begin(), data.end(), block.begin() + static_cast<std::ptrdiff_t>(separator + 1));
  } else {
    throw CryptoFailure("RSA PKCS Block Type not implemented");
  }
  // The private operation drops leading zero words; a signature is always
  // the modulus length.
  return Widen(PrivateOperation(block), modulusLength_);
}

std::vector<uint8_t> RsaKey::SignSha1Digest(const uint8_t* digest) const {
  if (!digest) throw CryptoFailure("Empty hash");
  std::vector<uint8_t> info(kDigestInfoLength);
  std::memcpy(info.data(), kSha1DigestInfo, sizeof kSha1DigestInfo);
  std::memcpy(info.data() + sizeof kSha1DigestInfo, digest, 20);
  // Needs a private key and, by the length check there, a modulus of at least 38 bytes.
  return EncryptBlock(1, info);
}

std::vector<uint8_t> RsaKey::SignData(size_t count, const void* bytes) const {
  uint8_t digest[20];
  ComputeSHA1(bytes, count, digest);
  return SignSha1Digest(digest);
}

bool RsaKey::VerifySha1Signature(size_t count, const void* bytes, const uint8_t* signature,
                                 size_t signatureLength) const {
  // The whole block is rebuilt and compared: an unpadding that skips a
  // variable run of FF bytes and ignores trailing bytes lets anyone forge
  // signatures for exponent 3.
  if (!signature || (!bytes && count > 0)) return false;
  if (publicExponent_ == 0 || modulus_.size() != modulusLength_) return false;
  // At least 46 bytes, so that eight or more FF bytes fit before the separator.
  if (signatureLength != modulusLength_ || modulusLength_ < kDigestInfoLength + kMinimumPadding)
    return false;
  try {
    const BigInteger n(modulus_);
    const BigInteger s(signature, signatureLength);
    // s and s + n give the same power, so accepting only values below n leaves one accepted form.
    if (s.IsAtLeast(n)) return false;
    std::vector<uint8_t> m = BigInteger::ModPow(s, BigInteger(publicExponent_), n).ToBytes();
    // Keeps the unsigned subtraction for offset from wrapping.
    if (m.size() > modulusLength_) return false;
    // Filling with FF first leaves just the header, separator, prefix and digest to write.
    std::vector<uint8_t> expected(modulusLength_, 0xFF);
    expected[0] = 0x00;
    expected[1] = 0x01;
    size_t info = modulusLength_ - kDigestInfoLength;
    expected[info - 1] = 0x00;
    std::copy(kSha1DigestInfo, kSha1DigestInfo + sizeof kSha1DigestInfo, expected.begin() + static_cast<std::ptrdiff_t>(info));
    ComputeSHA1(bytes, count, expected.data() + info + sizeof kSha1DigestInfo);
    // m lacks its leading zero bytes; the expected block starts with 00 01.
    size_t offset = modulusLength_ - m.size();
    // Bytes missing from m must be zero in the expected block. As expected[1] is 1, only an offset
    // of 0 or 1 can pass.
    bool same = std::all_of(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(offset),
                            [](uint8_t b) { return b == 0; }) &&
                std::equal(m.begin(), m.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset));
    return same;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace QOR_CFP
