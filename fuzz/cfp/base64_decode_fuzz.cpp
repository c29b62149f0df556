// Base64 decoding of arbitrary text (stray and zero bytes included), and
// encoding of arbitrary bytes under every flag value: decoding an encoding
// gives the bytes back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cfp/crypto/Base64.h"
#include "foundation/streams/ByteStream.h"

using namespace QOR_CFP;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const int32_t length = static_cast<int32_t>(size - 1);
  ByteStream text(data + 1, length);
  ByteStream decoded;
  if (!Base64Decode(text, decoded)) abort();
  if (decoded.Length() > length * 3 / 4 + 1) abort();

  ByteStream bytes(data + 1, length);
  ByteStream encoded;
  if (!Base64Encode(bytes, encoded, data[0] & 3)) abort();
  if (!encoded.Seek(0, 0)) abort();
  ByteStream back;
  if (!Base64Decode(encoded, back)) abort();
  if (back.Length() != length) abort();
  if (length && std::memcmp(back.Data(), data + 1, size - 1) != 0) abort();
  return 0;
}
