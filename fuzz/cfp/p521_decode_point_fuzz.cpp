// P-521 point decoding on arbitrary octet strings; a decoded point must
// decode again from its own uncompressed and compressed forms, and a
// verification against it must answer one of its four results.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cfp/crypto/P521Ecdsa.h"

using namespace QOR_CFP;

namespace {

void ToBigEndian66(const P521Number& n, uint8_t* out) {
  uint8_t le[68];
  std::memcpy(le, n.words, sizeof le);
  if (le[66] || le[67]) abort();
  for (int i = 0; i < 66; ++i) out[i] = le[65 - i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  P521Point point;
  uint32_t code = P521DecodePoint(static_cast<int32_t>(size), size ? data : nullptr, &point);
  if (code != 0) {
    if (code != kP521PointInvalid && code != kP521InputTooShort && code != kP521NoInput) abort();
    return 0;
  }
  uint8_t encoded[133];
  encoded[0] = 0x04;
  ToBigEndian66(point.x, encoded + 1);
  ToBigEndian66(point.y, encoded + 67);
  P521Point again;
  if (P521DecodePoint(133, encoded, &again) != 0) abort();
  if (std::memcmp(&again, &point, sizeof point) != 0) abort();
  encoded[0] = static_cast<uint8_t>(0x02 | (encoded[132] & 1));
  if (P521DecodePoint(67, encoded, &again) != 0) abort();
  if (std::memcmp(&again, &point, sizeof point) != 0) abort();
  // The bytes after the point serve as signature and representative.
  size_t used = data[0] == 0x04 ? 133 : 67;
  if (size >= used + sizeof(P521Signature) + 64) {
    P521Signature signature;
    std::memcpy(&signature, data + used, sizeof signature);
    int32_t result = P521VerifySignature(&signature, &point, data + used + sizeof signature);
    if (result < -2 || result > 1) abort();
  }
  return 0;
}
