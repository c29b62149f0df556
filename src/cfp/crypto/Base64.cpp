/*
 * Converts between raw bytes and Base64 text, from one byte stream to another. Encoding works a
 * line at a time through EncodeLine, so its buffers stay small and fixed. Decoding reads the
 * source buffer directly, gathers output in blocks and moves the reader at the end.
 */
#include "cfp/crypto/Base64.h"

#include <algorithm>
#include <cstdint>

#include "foundation/text/Base64Alphabet.h"
#include "foundation/streams/ByteStream.h"

namespace QOR_CFP {
namespace {

// A multiple of 3, so a full line becomes 60 characters without padding and "=" can appear only in
// the last line. With CR LF that makes the 62 bytes of the line buffer.
constexpr int32_t kLineBytes = 45;

// Encodes up to 45 bytes as one line; returns the characters written.
int32_t EncodeLine(const uint8_t* in, int32_t count, char* out) {
  int32_t n = 0;
  int32_t i = 0;
  for (; i + 3 <= count; i += 3) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[n++] = kBase64Alphabet[v >> 18];
    out[n++] = kBase64Alphabet[(v >> 12) & 63];
    out[n++] = kBase64Alphabet[(v >> 6) & 63];
    out[n++] = kBase64Alphabet[v & 63];
  }
  // One byte left gives two characters and two pads: 0x4D splits into 19 and 16, "TQ==".
  if (count - i == 1) {
    out[n++] = kBase64Alphabet[in[i] >> 2];
    out[n++] = kBase64Alphabet[(in[i] & 3) << 4];
    out[n++] = '=';
    out[n++] = '=';
  } else if (count - i == 2) {
    out[n++] = kBase64Alphabet[in[i] >> 2];
    out[n++] = kBase64Alphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    out[n++] = kBase64Alphabet[(in[i + 1] & 15) << 2];
    out[n++] = '=';
  }
  return n;
}

}  // namespace

bool Base64Encode(ByteStream& reader, ByteStream& writer, unsigned flags) {
  uint8_t in[kLineBytes];
  char line[62];
  while (reader.Remaining() > 0) {
    int32_t want = std::min(kLineBytes, reader.Remaining());
    if (reader.Read(in, want) != want) return false;
    int32_t n = EncodeLine(in, want, line);
    // The choice goes by line length, not by position: an input of exactly 45 bytes counts as
    // full, so only kBase64NoLineBreaks suppresses its CR LF.
    bool full = want == kLineBytes;
    bool breakLine = full ? !(flags & kBase64NoLineBreaks) : !(flags & kBase64NoFinalLineBreak);
    if (breakLine) {
      line[n++] = '\r';
      line[n++] = '\n';
    }
    if (writer.Write(line, n) != n) return false;
  }
  return true;
}

bool Base64Decode(ByteStream& reader, ByteStream& writer) {
  // The text length is an upper bound for the decoded size. The sum is formed in 64 bits and
  // capped, so it cannot overflow.
  int64_t room = int64_t{writer.Position()} + std::max(reader.Remaining(), 0);
  writer.Reserve(static_cast<int32_t>(std::min<int64_t>(room, INT32_MAX)));
  uint8_t out[768];
  int32_t pending = 0;
  uint32_t bits = 0;
  int bitCount = 0;
  const uint8_t* data = reader.Data();
  int32_t position = reader.Position();
  const int32_t end = reader.Length();
  bool ok = true;
  for (; position < end; ++position) {
    uint8_t c = data[position];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    int8_t v = kBase64Values.value[c];
    if (v < 0) {
      ++position;  // the ending byte is consumed, as a byte-wise reader would
      break;
    }
    bits = (bits << 6) | static_cast<uint32_t>(v);
    bitCount += 6;
    // For "TQ", 12 bits are held; the upper 8 give 0x4D and 4 stay behind. Bits left over at the
    // end are dropped, and older bits above the byte are cut off by the cast.
    if (bitCount >= 8) {
      bitCount -= 8;
      out[pending++] = static_cast<uint8_t>(bits >> bitCount);
      if (pending == static_cast<int32_t>(sizeof out)) {
        // After a failed write nothing more is written, but the scan goes on, so the reader still
        // ends up behind the text.
        ok = ok && writer.Write(out, pending) == pending;
        pending = 0;
      }
    }
  }
  if (pending) ok = ok && writer.Write(out, pending) == pending;
  reader.Seek(0, std::min(position, end));
  return ok;
}

}  // namespace QOR_CFP
