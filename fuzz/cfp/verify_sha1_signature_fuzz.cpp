// The RSA signature check on arbitrary signatures and messages with the
// test key: it never throws or reads out of bounds. The
// big-integer reduction is checked against itself on the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cfp/crypto/BigInteger.h"
#include "cfp/crypto/RsaKey.h"

using namespace QOR_CFP;

namespace {

// The public modulus of the test key (tests/cfp/crypto/fixtures).
const uint8_t kModulus[128] = {
    0xf6, 0xb9, 0x3d, 0x25, 0x11, 0x34, 0x46, 0xf5, 0x8c, 0xd6, 0x16, 0xf2,
    0x2f, 0xfa, 0x46, 0xbe, 0x33, 0x08, 0xdc, 0xe1, 0x88, 0x25, 0x21, 0x05,
    0x3a, 0xd8, 0xa3, 0x0c, 0x2b, 0x39, 0x9c, 0x27, 0xcf, 0xfb, 0x28, 0xec,
    0x88, 0xbf, 0x60, 0x9d, 0x0f, 0x24, 0xf6, 0x18, 0x6b, 0xa0, 0xa7, 0x11,
    0x11, 0x56, 0x6a, 0x4e, 0xbe, 0xc8, 0xf7, 0x98, 0xb6, 0x76, 0xb7, 0x1b,
    0xcd, 0x0f, 0xcf, 0x3a, 0x1e, 0x73, 0x43, 0x5e, 0x08, 0x95, 0x60, 0xcd,
    0xa1, 0x68, 0x85, 0xa9, 0x5e, 0x74, 0x19, 0x3c, 0x5f, 0x39, 0x6a, 0xec,
    0x2b, 0x07, 0x17, 0x07, 0xc4, 0x82, 0x08, 0xd7, 0x8d, 0xf1, 0x32, 0xe8,
    0x38, 0x4c, 0x88, 0x8e, 0xa0, 0xb8, 0x04, 0x38, 0x80, 0x69, 0x93, 0x0b,
    0xbc, 0xc6, 0x8b, 0xba, 0xc8, 0x39, 0x58, 0x62, 0xfb, 0x7c, 0x8d, 0xc4,
    0xf3, 0xa3, 0xac, 0x7f, 0xd2, 0xf1, 0x84, 0x9b,};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static const RsaKey key = [] {
    RsaKey k;
    k.SetKey(std::vector<uint8_t>(kModulus, kModulus + 128), 3);
    return k;
  }();
  // First byte: signature length around 128; then the signature, then the
  // message.
  if (size < 1) return 0;
  size_t signatureLength = 120 + data[0] % 16;
  if (size - 1 < signatureLength) signatureLength = size - 1;
  const uint8_t* signature = data + 1;
  const uint8_t* message = signature + signatureLength;
  size_t messageLength = size - 1 - signatureLength;
  if (key.VerifySha1Signature(messageLength, message, signature, signatureLength)) {
    // Only the seeded genuine signature verifies; a changed byte must not.
    std::vector<uint8_t> changed(signature, signature + signatureLength);
    changed.back() ^= 1;
    if (key.VerifySha1Signature(messageLength, message, changed.data(), changed.size())) abort();
  }

  // (a * b) mod m equals ((a mod m) * (b mod m)) mod m.
  size_t words = signatureLength / 12;
  if (words == 0) return 0;
  BigInteger a(signature, 4 * words), b(signature + 4 * words, 4 * words),
      m(signature + 8 * words, 4 * words);
  BigInteger left = BigInteger::Mod(BigInteger::Multiply(a, b), m);
  BigInteger right = BigInteger::Mod(
      BigInteger::Multiply(BigInteger::Mod(a, m), BigInteger::Mod(b, m)), m);
  if (left.Words() != right.Words()) abort();
  if (!m.IsZero() && !left.IsLess(m)) abort();
  return 0;
}
