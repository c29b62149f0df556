// The in-place Base64 and quoted-printable decoders of ByteStream on
// arbitrary input. The first byte picks the decoder and its flag.

#include "foundation/streams/ByteStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const uint8_t mode = data[0];
  ByteStream s(data + 1, static_cast<int32_t>(size - 1));
  if (mode & 1) {
    const int32_t before = s.Length();
    s.Base64DecodeInPlace((mode & 2) != 0);
    // Four characters make at most three bytes, plus the terminator.
    if (s.Length() > before * 3 / 4 + 1) abort();
  } else {
    if (mode & 2) s.Reserve(s.Length() + 4);
    const bool hadBlock = s.Data() != nullptr;
    if (!s.QuotedPrintableDecodeInPlace()) abort();
    // Decoding never lengthens the text; a block always gains the terminator.
    if (hadBlock && (s.Length() < 1 || s.Data()[s.Length() - 1] != 0)) abort();
    if (s.Length() > static_cast<int32_t>(size)) abort();
  }
  if (s.Position() != 0 || s.Length() > s.Capacity()) abort();
  return 0;
}
