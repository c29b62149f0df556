// Every reader of the typed record stream on arbitrary records. The input is
// a count n, n operation bytes (each picks a reader and its expected type),
// then the record bytes; the readers run one after the other on the same
// stream, as a parser of a device record would.

#include "foundation/streams/FormattedStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Plays a script of reader calls against one shared stream and aborts as soon as a check fails.
// The entry point splits the input into a count, a flag byte, the script and the record. RunReader
// turns each script byte into calls on the same FormattedStream, so a reader starts wherever the
// previous one left the position. After each script byte the position must lie within the stream
// and the length must be unchanged. The static text helpers run last, on the whole record.
void Check(bool ok) {
  if (!ok) abort();
}

// The low five bits choose the case and the top three give the type, so 0x4A is case 10 with type
// 2. Bit 0x20 is also the lowest type bit, which some cases reuse as a flag.
void RunReader(FormattedStream& f, uint8_t op) {
  const uint8_t type = op >> 5;  // a few small types, so tagged reads match
  switch (op & 0x1F) {
    case 0: { uint8_t v; f.ReadByte(v); break; }
    case 1: { uint32_t v; f.ReadUInt16(v); break; }
    case 2: { int32_t v; f.ReadUInt32(v); break; }
    case 3: { uint64_t v; f.ReadUInt64(v); break; }
    // The first argument runs from 3 to 10, so it also goes past the eight bytes that v holds.
    case 4: { uint64_t v; f.ReadBigEndian(type + 3, v); break; }
    case 5: { int32_t n; f.ReadLength(n); break; }
    case 6: { uint32_t v; int32_t rest; f.ReadVarUIntWithRest(v, rest); break; }
    case 7: { uint8_t v; f.ReadTaggedByte(type, v); break; }
    case 8: { uint64_t v; f.ReadTaggedInt(type, v); break; }
    case 9: { uint32_t v; f.ReadTaggedUInt16(type, v); f.ReadTaggedUInt32(type, v); break; }
    case 10: { uint64_t v; f.ReadTaggedUInt64(type, v); break; }
    case 11: { uint32_t v; f.ReadTaggedVarUInt(type, v); break; }
    // Only a true result hands over an array to delete[]; after a failure nothing is released
    // here, so the reader must not leave an allocation behind.
    case 12: { char* t = nullptr; if (f.ReadTaggedText(type, t)) delete[] t; break; }
    case 13: {
      uint8_t* b = nullptr;
      int32_t n = 0;
      if (f.ReadTaggedBytes(type, b, n)) delete[] b;
      break;
    }
    case 14: {
      ByteStream dest;
      int32_t n = 0;
      if (f.ReadTaggedStream(type, dest, n)) Check(dest.Length() == n && dest.Position() == 0);
      break;
    }
    case 15: { std::u16string s; f.ReadTaggedWideString(type, s); break; }
    case 16: { char16_t* t = nullptr; if (f.ReadTaggedWideString(type, t)) delete[] t; break; }
    case 17: {
      char16_t* a = nullptr;
      char16_t* b = nullptr;
      uint8_t extra;
      if (f.ReadStringPair(a, b, (op & 0x20) ? &extra : nullptr)) {
        delete[] a;
        delete[] b;
      }
      break;
    }
    case 18: {
      char* a = nullptr;
      char* b = nullptr;
      if (f.ReadPairValue(a, b)) {
        delete[] a;
        delete[] b;
      }
      break;
    }
    case 19: { char16_t* t = nullptr; if (f.ReadTextValueAsWide(t)) delete[] t; break; }
    case 20: {
      uint8_t* b = nullptr;
      int32_t length, left;
      if (f.ReadBytesValueClamped(b, length, left)) delete[] b;
      break;
    }
    case 21: {
      uint8_t* b = nullptr;
      int32_t left;
      if (f.ReadAvailable(type * 5, b, left)) delete[] b;
      break;
    }
    case 22: { char* t = nullptr; if (f.ReadText32(t)) delete[] t; break; }
    case 23: { std::string s; f.ReadString32(s); break; }
    case 24: f.SkipValue(); break;
    case 25: f.SkipValue32(); break;
    // A failed read must leave the vector empty, not partly filled.
    case 26: { std::vector<uint8_t> v; if (!f.ReadBytesValue(v)) Check(v.empty()); break; }
    case 27: { std::string s; f.ReadStringValue(s); break; }
    case 28: { uint32_t v; f.ReadVarUIntValue(v); f.ReadIntValue(v); break; }
    case 29: { ByteStream dest; f.ReadStream(dest, type * 3); break; }
    case 30: { uint8_t t = 0; f.PeekType(t, op & 0x20); break; }
    // Only 31 lands here: 0x3F runs the integer readers, 0x1F the content-type ones.
    default: {
      if (op & 0x20) {
        int64_t v;
        f.ReadUInt64Value(v);
        f.ReadInt64Value(v);
      } else {
        bool variant = false;
        char* t = nullptr;
        if (f.ReadContentType(t, variant)) delete[] t;
        char16_t* w = nullptr;
        if (f.ReadContentTypeAsWide(w, variant)) delete[] w;
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  size_t ops = data[0] & 0x1F;
  const uint8_t caps = data[1];
  // The script must fit before record is formed: with ops 3 at least 5 bytes are needed, and
  // exactly 5 leaves an empty record.
  if (size < 2 + ops) return 0;
  const uint8_t* record = data + 2 + ops;
  const int32_t length = static_cast<int32_t>(size - 2 - ops);

  ByteStream stream(record, length);
  ByteStream capabilities(&caps, 1);
  FormattedStream f(stream, (caps & 0x80) ? &capabilities : nullptr);
  for (size_t i = 0; i < ops; ++i) {
    RunReader(f, data[2 + i]);
    Check(stream.Position() >= 0 && stream.Position() <= stream.Length());
    Check(stream.Length() == length);
  }

  const int32_t start = FormattedStream::SkipEncodingHeader(record, length);
  Check(start >= 0 && start <= length);
  // The result may be null, which delete[] accepts.
  for (uint8_t code : {uint8_t{0}, uint8_t{1}, uint8_t{255}}) {
    delete[] FormattedStream::DecodeText(record, length, code, caps & 1);
  }
  return 0;
}
