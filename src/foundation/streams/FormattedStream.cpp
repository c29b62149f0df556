/*
 * Encodes and decodes typed records in three layers that build on each other: raw bytes and
 * integers, values that put a var-uint length in front, and tagged fields that put a type byte
 * before the value. Writers and readers chain their steps with &&, so the first failure stops the
 * rest, but the target is not moved back: bytes already written stay and bytes already read are
 * consumed. Most length-prefixed readers pass through ReadLength, which checks the length against
 * the bytes left before memory is allocated for it. The target's position is the state shared by
 * all calls, so fields must be read in the order they were written.
 */
#include "foundation/streams/FormattedStream.h"

#include <cstring>
#include <limits>
#include <memory>

namespace {

// Lengths and counts are held in int32_t elsewhere in the class, so keeping var-uints within that
// range makes the casts between the two lossless.
constexpr uint32_t kMaxVarUInt = std::numeric_limits<int32_t>::max();

// Fills buf from its end; returns the number of bytes used.
int EncodeVarUInt(uint32_t value, uint8_t (&buf)[5]) {
  // The lowest seven bits go last with the top bit clear, and each earlier byte has it set to say
  // that more follow. 300 becomes 82 2C; 0 still takes one byte. Five bytes hold 35 bits, enough
  // for a 32-bit value.
  int at = 4;
  buf[at] = static_cast<uint8_t>(value & 0x7F);
  value >>= 7;
  while (value != 0) {
    buf[--at] = static_cast<uint8_t>(0x80 | (value & 0x7F));
    value >>= 7;
  }
  return 5 - at;
}

int MinimalSize32(uint32_t value, bool allowThreeBytes) {
  // Without allowThreeBytes, 0x10000 takes four bytes instead of three. Zero takes one byte, not
  // none.
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFF && allowThreeBytes) return 3;
  return 4;
}

}  // namespace

void SwapUtf16Bytes(const void* source, void* dest, int32_t units) {
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint8_t* out = static_cast<uint8_t*>(dest);
  for (int32_t i = 0; i < units; ++i) {
    // Both bytes are read before either is written, which is what lets source and dest be the same
    // buffer.
    uint8_t hi = in[2 * i];
    uint8_t lo = in[2 * i + 1];
    out[2 * i] = lo;
    out[2 * i + 1] = hi;
  }
}

FormattedStream::FormattedStream(ByteStream& target, const ByteStream* capabilities)
    : target_(&target) {
  SetCapabilities(capabilities);
}

void FormattedStream::SetCapabilities(const ByteStream* capabilities) {
  // Both permissions are cleared first, so a new list replaces the former one and a null list
  // withdraws them.
  utf8Allowed_ = false;
  utf16Allowed_ = false;
  if (!capabilities) {
    capabilities_.reset();
    return;
  }
  if (capabilities_)
    *capabilities_ = *capabilities;
  else
    capabilities_ = std::make_unique<ByteStream>(*capabilities);
  const uint8_t* entries = capabilities_->Data();
  for (int32_t i = 0; i < capabilities_->Length(); ++i) {
    // Only the low four bits select the encoding: an entry 0x71 allows UTF-16 just as 0x01 does.
    // Other codes are ignored.
    switch (entries[i] & 0x0F) {
      case 0: utf8Allowed_ = true; break;
      case 1: utf16Allowed_ = true; break;
      default: break;
    }
  }
}

// ---- raw writers ----

bool FormattedStream::WriteBigEndian(uint64_t value, int bytes) {
  // The buffer limits bytes to 8. The highest kept byte goes first: 0x0102 in two bytes uses
  // shifts 8 and 0 and gives 01 02. Bits above the requested width are dropped, so the caller must
  // choose a size that fits.
  uint8_t buf[8];
  for (int i = 0; i < bytes; ++i)
    buf[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
  return WriteBytes(buf, bytes);
}

bool FormattedStream::WriteByte(uint32_t value) {
  // Only the low eight bits are written.
  return target_->WriteByte(static_cast<uint8_t>(value));
}
bool FormattedStream::WriteUInt16(uint16_t value) { return WriteBigEndian(value, 2); }
bool FormattedStream::WriteUInt32(uint32_t value) { return WriteBigEndian(value, 4); }
bool FormattedStream::WriteUInt64(uint64_t value) { return WriteBigEndian(value, 8); }

bool FormattedStream::WriteBytes(const void* bytes, int32_t count) {
  if (count < 0) return false;
  // An empty write succeeds without touching the target, so a null pointer is fine with count 0.
  if (count == 0) return true;
  // A partial write counts as failure, although the part that fitted may already be in the target.
  return target_->Write(bytes, count) == count;
}

bool FormattedStream::WriteStream(ByteStream& source, int32_t count) {
  return source.CopyTo(*target_, count);
}

bool FormattedStream::WriteVarUInt(uint32_t value) {
  if (value > kMaxVarUInt) return false;
  uint8_t buf[5];
  int n = EncodeVarUInt(value, buf);
  // EncodeVarUInt fills the buffer from the end, so the n used bytes start at 5 - n.
  return WriteBytes(buf + 5 - n, n);
}

bool FormattedStream::WriteRawString(const std::string& bytes) {
  // Checked before the cast below, which would otherwise turn a huge size into a wrong count.
  if (bytes.size() > kMaxVarUInt) return false;
  return WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

bool FormattedStream::WriteRawString(const std::vector<uint8_t>& bytes) {
  if (bytes.size() > kMaxVarUInt) return false;
  return WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// ---- value writers ----

bool FormattedStream::WriteLength(int32_t length) {
  return length >= 0 && WriteVarUInt(static_cast<uint32_t>(length));
}

bool FormattedStream::WriteByteValue(uint8_t value) {
  return WriteLength(1) && WriteByte(value);
}

bool FormattedStream::WriteIntValue(uint32_t value, bool allowThreeBytes) {
  // The length tells the reader how many bytes were chosen, so ReadIntValue needs no knowledge of
  // allowThreeBytes.
  int size = MinimalSize32(value, allowThreeBytes);
  return WriteLength(size) && WriteBigEndian(value, size);
}

bool FormattedStream::WriteInt64Value(uint64_t value) {
  // The low half is kept whole once the high half is nonzero, so only the high half is shortened.
  // 0x0123456789 has the high half 1, giving size 4 + 1 and the bytes 05 01 23 45 67 89.
  uint32_t high = static_cast<uint32_t>(value >> 32);
  if (high == 0) return WriteIntValue(static_cast<uint32_t>(value), true);
  int size = 4 + MinimalSize32(high, true);
  return WriteLength(size) && WriteBigEndian(value, size);
}

bool FormattedStream::WriteUInt16Value(uint16_t value) {
  return WriteLength(2) && WriteUInt16(value);
}
bool FormattedStream::WriteUInt32Value(uint32_t value) {
  return WriteLength(4) && WriteUInt32(value);
}
bool FormattedStream::WriteUInt64Value(uint64_t value) {
  return WriteLength(8) && WriteUInt64(value);
}

bool FormattedStream::WriteVarUIntValue(uint32_t value) {
  // The limit is tested before the length goes out, so a refused value leaves nothing behind. 300
  // is written as 02 82 2C: the length of the var-uint, then the var-uint itself.
  if (value > kMaxVarUInt) return false;
  uint8_t buf[5];
  int n = EncodeVarUInt(value, buf);
  return WriteLength(n) && WriteBytes(buf + 5 - n, n);
}

bool FormattedStream::WriteTextValue(const char* text) {
  // Null is refused, while an empty text is a valid value of length 0. The terminating zero is not
  // sent.
  if (!text) return false;
  size_t n = std::strlen(text);
  if (n > kMaxVarUInt) return false;
  return WriteBytesValue(text, static_cast<int32_t>(n));
}

bool FormattedStream::WriteStringValue(const std::string& bytes) {
  if (bytes.size() > kMaxVarUInt) return false;
  return WriteBytesValue(bytes.data(), static_cast<int32_t>(bytes.size()));
}

bool FormattedStream::WriteStringValue(const std::vector<uint8_t>& bytes) {
  if (bytes.size() > kMaxVarUInt) return false;
  return WriteBytesValue(bytes.data(), static_cast<int32_t>(bytes.size()));
}

bool FormattedStream::WriteBytesValue(const void* bytes, int32_t count) {
  // Tested before the length is written; a length with no bytes behind it would make a reader take
  // the next field as content. A negative count is refused by WriteLength.
  if (count > 0 && !bytes) return false;
  return WriteLength(count) && WriteBytes(bytes, count);
}

bool FormattedStream::WriteStreamValue(ByteStream& source, int32_t count) {
  // The length must say what really follows.
  int32_t left = source.Remaining();
  if (count < 0 || count > left) count = left;
  return WriteLength(count) && source.CopyTo(*target_, count);
}

// ---- tagged writers ----

bool FormattedStream::WriteTaggedByte(uint8_t type, uint8_t value) {
  return WriteByte(type) && WriteByteValue(value);
}
bool FormattedStream::WriteTaggedInt(uint8_t type, uint32_t value, bool allowThreeBytes) {
  return WriteByte(type) && WriteIntValue(value, allowThreeBytes);
}
bool FormattedStream::WriteTaggedInt64(uint8_t type, uint64_t value) {
  return WriteByte(type) && WriteInt64Value(value);
}
bool FormattedStream::WriteTaggedUInt16(uint8_t type, uint16_t value) {
  return WriteByte(type) && WriteUInt16Value(value);
}
bool FormattedStream::WriteTaggedUInt32(uint8_t type, uint32_t value) {
  return WriteByte(type) && WriteUInt32Value(value);
}
bool FormattedStream::WriteTaggedUInt64(uint8_t type, uint64_t value) {
  return WriteByte(type) && WriteUInt64Value(value);
}
bool FormattedStream::WriteTaggedText(uint8_t type, const char* text) {
  // The null test stands before WriteByte so that a refused text does not leave a lone type byte
  // in the target. The var-uint and byte-block forms below check their input first for the same
  // reason.
  return text && WriteByte(type) && WriteTextValue(text);
}
bool FormattedStream::WriteTaggedText(uint8_t type, const std::string& text) {
  return WriteTaggedText(type, text.c_str());
}
bool FormattedStream::WriteTaggedVarUInt(uint8_t type, uint32_t value) {
  return value <= kMaxVarUInt && WriteByte(type) && WriteVarUIntValue(value);
}
bool FormattedStream::WriteTaggedBytes(uint8_t type, const void* bytes, int32_t count) {
  if (count < 0 || (count > 0 && !bytes)) return false;
  return WriteByte(type) && WriteBytesValue(bytes, count);
}
bool FormattedStream::WriteTaggedBytes(uint8_t type, const std::vector<uint8_t>& bytes) {
  if (bytes.size() > kMaxVarUInt) return false;
  return WriteTaggedBytes(type, bytes.data(), static_cast<int32_t>(bytes.size()));
}
bool FormattedStream::WriteTaggedStream(uint8_t type, ByteStream& source, int32_t count) {
  return WriteByte(type) && WriteStreamValue(source, count);
}

bool FormattedStream::WriteTaggedPair(uint8_t type, const char* first,
                                      const char* second) {
  // The pair is assembled in its own stream because the length of the whole value has to be
  // written ahead of it.
  ByteStream value;
  if (first && !value.WriteText(first)) return false;
  // A second text equal to the first is left out, so ReadPairValue then returns null for it, the
  // same as when no second text was given. With a null first text the value starts with the
  // separating zero byte.
  if (second && (!first || std::strcmp(first, second) != 0)) {
    if (!value.WriteByte(0) || !value.WriteText(second)) return false;
  }
  return WriteTaggedBytes(type, value.Data(), value.Length());
}

// ---- raw readers ----

bool FormattedStream::ReadByte(uint8_t& value) { return target_->ReadByte(value); }

bool FormattedStream::ReadBigEndian(int32_t count, uint64_t& value) {
  // Works on a local so that the output keeps its old value when the target ends early. A count
  // above 8 leaves the last eight bytes.
  uint64_t v = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t b;
    if (!target_->ReadByte(b)) return false;
    v = (v << 8) | b;
  }
  value = v;
  return true;
}

bool FormattedStream::ReadBigEndian(int32_t count, int64_t& value) {
  uint64_t v;
  if (!ReadBigEndian(count, v)) return false;
  value = static_cast<int64_t>(v);
  return true;
}

bool FormattedStream::ReadBigEndian(int32_t count, uint32_t& value) {
  uint64_t v;
  if (!ReadBigEndian(count, v)) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

bool FormattedStream::ReadBigEndian(int32_t count, int32_t& value) {
  uint64_t v;
  if (!ReadBigEndian(count, v)) return false;
  // There is no sign extension from shorter values: the single byte FF gives 255, and only four
  // bytes FF FF FF FF give -1.
  value = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

bool FormattedStream::ReadUInt16(uint16_t& value) {
  uint64_t v;
  if (!ReadBigEndian(2, v)) return false;
  value = static_cast<uint16_t>(v);
  return true;
}

bool FormattedStream::ReadUInt16(int16_t& value) {
  uint16_t v;
  if (!ReadUInt16(v)) return false;
  // The bytes FF FF give -1 here but 65535 in the uint32_t form below.
  value = static_cast<int16_t>(v);
  return true;
}

bool FormattedStream::ReadUInt16(uint32_t& value) {
  uint16_t v;
  if (!ReadUInt16(v)) return false;
  value = v;
  return true;
}

bool FormattedStream::ReadUInt32(uint32_t& value) { return ReadBigEndian(4, value); }
bool FormattedStream::ReadUInt32(int32_t& value) { return ReadBigEndian(4, value); }
bool FormattedStream::ReadUInt64(uint64_t& value) { return ReadBigEndian(8, value); }
bool FormattedStream::ReadUInt64(int64_t& value) { return ReadBigEndian(8, value); }

bool FormattedStream::ReadBytes(void* buffer, int32_t count) {
  if (count < 0 || (count > 0 && !buffer)) return false;
  if (count == 0) return true;
  return target_->Read(buffer, count) == count;
}

bool FormattedStream::ReadStream(ByteStream& dest, int32_t count) {
  if (count < 0) return false;
  // Has to be evaluated before the copy, which uses up the target's remaining bytes. The rewind of
  // dest happens on failure as well.
  bool complete = count <= target_->Remaining();
  bool copied = target_->CopyTo(dest, count);
  dest.Seek(0, 0);
  return complete && copied;
}

bool FormattedStream::ReadVarUInt(uint32_t& value) {
  // Each byte shifts the sum up by seven bits: 82 2C gives 2, then 2 * 128 + 44 = 300. Leading
  // 0x80 bytes add nothing to the value.
  uint32_t v = 0;
  for (;;) {
    uint8_t b;
    if (!target_->ReadByte(b)) return false;
    // Bits pushed out of the top would give a wrong, smaller count.
    if (v > (std::numeric_limits<uint32_t>::max() >> 7)) return false;
    v = (v << 7) | (b & 0x7Fu);
    if ((b & 0x80) == 0) break;
  }
  // Mirrors the limit in WriteVarUInt and guarantees that the int32_t form below never yields a
  // negative count.
  if (v > kMaxVarUInt) return false;
  value = v;
  return true;
}

bool FormattedStream::ReadVarUInt(int32_t& value) {
  uint32_t v;
  if (!ReadVarUInt(v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool FormattedStream::ReadVarUIntWithRest(uint32_t& value, int32_t& bytesLeft) {
  if (!ReadVarUInt(value)) return false;
  // Measured after the var-uint, so its own bytes are not included.
  bytesLeft = target_->Remaining();
  return true;
}

bool FormattedStream::ReadLength(int32_t& length) {
  uint32_t v;
  if (!ReadVarUInt(v)) return false;
  // This bound lets the callers allocate by the length straight away: the result is never more
  // than the target still holds. On refusal the var-uint itself has already been consumed.
  if (v > static_cast<uint32_t>(target_->Remaining())) return false;
  length = static_cast<int32_t>(v);
  return true;
}

bool FormattedStream::ReadRawString(std::string& bytes) {
  // The caller sets the size beforehand, since no length is stored; an empty string reads nothing
  // and succeeds.
  if (bytes.size() > kMaxVarUInt) return false;
  return ReadBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

bool FormattedStream::ReadRawString(std::vector<uint8_t>& bytes) {
  if (bytes.size() > kMaxVarUInt) return false;
  return ReadBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void FormattedStream::PeekType(uint8_t& type, bool whole) const {
  uint8_t b;
  if (target_->Peek(&b, 1) != 1) return;
  // 0x85 is reported as 0x05, while 0xF3 stays as it is because its top bit belongs to the type.
  type = (whole || b >= 0xF0) ? b : static_cast<uint8_t>(b & 0x7F);
}

// ---- value readers ----

bool FormattedStream::ReadValueBytes(ByteStream& bytes, int32_t& length) {
  int32_t n;
  if (!ReadLength(n)) return false;
  // The buffer is two bytes longer than the value, but length reports only the value's own n
  // bytes.
  if (!bytes.SetLength(n + 2)) return false;
  if (!ReadBytes(bytes.Data(), n)) return false;
  length = n;
  return true;
}

bool FormattedStream::ReadFixedValue(int32_t size, uint64_t& value) {
  int32_t n;
  // Strict where ReadIntValue is lenient: a number that WriteIntValue shortened to one byte is
  // refused by the two-, four- and eight-byte readers built on this.
  if (!ReadLength(n) || n != size) return false;
  return ReadBigEndian(n, value);
}

bool FormattedStream::ReadByteValue(uint8_t& value) {
  uint64_t v;
  if (!ReadFixedValue(1, v)) return false;
  value = static_cast<uint8_t>(v);
  return true;
}

bool FormattedStream::ReadIntValue(uint32_t& value) {
  // Takes whatever length was written, so it reads minimal and fixed-width numbers alike. A length
  // of 0 gives 0.
  int32_t n;
  return ReadLength(n) && ReadBigEndian(n, value);
}

bool FormattedStream::ReadIntValue(int32_t& value) {
  int32_t n;
  return ReadLength(n) && ReadBigEndian(n, value);
}

bool FormattedStream::ReadInt64Value(uint64_t& value) {
  int32_t n;
  return ReadLength(n) && ReadBigEndian(n, value);
}

bool FormattedStream::ReadInt64Value(int64_t& value) {
  int32_t n;
  return ReadLength(n) && ReadBigEndian(n, value);
}

bool FormattedStream::ReadUInt16Value(uint32_t& value) {
  uint64_t v;
  if (!ReadFixedValue(2, v)) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

bool FormattedStream::ReadUInt32Value(uint32_t& value) {
  uint64_t v;
  if (!ReadFixedValue(4, v)) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

bool FormattedStream::ReadUInt32Value(int32_t& value) {
  uint32_t v;
  if (!ReadUInt32Value(v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool FormattedStream::ReadUInt64Value(uint64_t& value) { return ReadFixedValue(8, value); }

bool FormattedStream::ReadUInt64Value(int64_t& value) {
  uint64_t v;
  if (!ReadFixedValue(8, v)) return false;
  value = static_cast<int64_t>(v);
  return true;
}

bool FormattedStream::ReadVarUIntValue(uint32_t& value) {
  int32_t n;
  return ReadLength(n) && ReadVarUInt(value);
}

bool FormattedStream::ReadTextValue(char*& text) {
  int32_t n;
  if (!ReadLength(n)) return false;
  // The extra byte holds the terminator, which is not part of the stored value. The smart pointer
  // frees the block if the read fails, and release passes it to the caller only after success.
  std::unique_ptr<char[]> buf(new char[static_cast<size_t>(n) + 1]);
  if (!ReadBytes(buf.get(), n)) return false;
  buf[n] = 0;
  text = buf.release();
  return true;
}

bool FormattedStream::ReadBytesValue(uint8_t*& bytes, int32_t& count) {
  int32_t n;
  if (!ReadLength(n)) return false;
  // An empty value still gives a non-null block that must be freed. No terminator is added, so
  // count is the only end mark.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(n)]);
  if (!ReadBytes(buf.get(), n)) return false;
  bytes = buf.release();
  count = n;
  return true;
}

bool FormattedStream::ReadBytesValue(std::vector<uint8_t>& bytes) {
  int32_t n;
  if (!ReadLength(n)) {
    bytes.clear();
    return false;
  }
  // Reads straight into the caller's vector, whose old content is lost even on failure; that is
  // why the failing paths clear it.
  bytes.resize(static_cast<size_t>(n));
  if (!ReadBytes(bytes.data(), n)) {
    bytes.clear();
    return false;
  }
  return true;
}

bool FormattedStream::ReadStreamValue(ByteStream& dest, int32_t& count) {
  int32_t n;
  if (!ReadLength(n)) return false;
  bool copied = target_->CopyTo(dest, n);
  // The rewind comes before the test, so dest is at its start in both cases, while count is set
  // only on success.
  dest.Seek(0, 0);
  if (!copied) return false;
  count = n;
  return true;
}

bool FormattedStream::ReadStringValue(std::string& bytes) {
  int32_t n;
  if (!ReadLength(n)) return false;
  // A separate string is filled and swapped in at the end, so the caller's string stays unchanged
  // if the read fails.
  std::string value(static_cast<size_t>(n), '\0');
  if (!ReadBytes(value.data(), n)) return false;
  bytes.swap(value);
  return true;
}

bool FormattedStream::ReadPairValue(char*& first, char*& second) {
  ByteStream value;
  int32_t n;
  if (!ReadValueBytes(value, n)) return false;
  const char* p = reinterpret_cast<const char*>(value.Data());
  // Bounded by n, so a value without a zero byte becomes the first text as a whole.
  size_t firstLength = strnlen(p, static_cast<size_t>(n));
  std::unique_ptr<char[]> a(new char[firstLength + 1]);
  std::memcpy(a.get(), p, firstLength);
  a[firstLength] = 0;
  std::unique_ptr<char[]> b;
  // For "ab", zero, "c" the value has n = 4 and firstLength = 2; 3 < 4 holds and the second text
  // has 4 - 2 - 1 = 1 byte. With nothing after the zero, n is 3, the test fails and second becomes
  // null.
  if (firstLength + 1 < static_cast<size_t>(n)) {
    size_t secondLength = static_cast<size_t>(n) - firstLength - 1;
    b.reset(new char[secondLength + 1]);
    std::memcpy(b.get(), p + firstLength + 1, secondLength);
    b[secondLength] = 0;
  }
  // Both blocks are released only here, so an exception from the second allocation frees the first
  // and leaves the outputs alone.
  first = a.release();
  second = b.release();
  return true;
}

bool FormattedStream::ReadBytesValueClamped(uint8_t*& bytes, int32_t& length,
                                            int32_t& bytesLeft) {
  uint32_t n;
  int32_t left;
  if (!ReadVarUIntWithRest(n, left)) return false;
  // ReadLength is not used because a length beyond the end is acceptable here. With a length of 10
  // and 4 bytes left, the block has 4 bytes, length is 10 and bytesLeft is 4, so the caller must
  // index only up to the smaller of the two.
  int32_t take = static_cast<int32_t>(std::min<uint32_t>(n, static_cast<uint32_t>(left)));
  std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(take)]);
  if (!ReadBytes(buf.get(), take)) return false;
  bytes = buf.release();
  length = static_cast<int32_t>(n);
  bytesLeft = left;
  return true;
}

bool FormattedStream::ReadAvailable(int32_t count, uint8_t*& bytes, int32_t& bytesLeft) {
  if (count < 0) return false;
  int32_t left = target_->Remaining();
  // The block holds min(count, bytesLeft) bytes; the caller has to work that out because no
  // separate count is returned.
  int32_t take = std::min(count, left);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(take)]);
  if (!ReadBytes(buf.get(), take)) return false;
  bytes = buf.release();
  bytesLeft = left;
  return true;
}

bool FormattedStream::ReadText32(char*& text) {
  int32_t n;
  if (!ReadUInt32(n)) return false;
  // A length with its top bit set arrives as a negative number. Both tests must pass before the
  // allocation, since this format does not go through ReadLength.
  if (n < 0 || n > target_->Remaining()) return false;
  std::unique_ptr<char[]> buf(new char[static_cast<size_t>(n) + 1]);
  if (!ReadBytes(buf.get(), n)) return false;
  buf[n] = 0;
  text = buf.release();
  return true;
}

bool FormattedStream::ReadString32(std::string& text) {
  int32_t n;
  if (!ReadUInt32(n)) return false;
  if (n < 0 || n > target_->Remaining()) return false;
  std::string value(static_cast<size_t>(n), '\0');
  if (!ReadBytes(value.data(), n)) return false;
  text.swap(value);
  return true;
}

// ---- tagged readers ----

bool FormattedStream::ExpectType(uint8_t type) {
  // The type byte is consumed even when it differs, so a caller that may meet several types should
  // look with PeekType first or seek back afterwards.
  uint8_t b;
  return ReadByte(b) && b == type;
}

bool FormattedStream::ReadTaggedByte(uint8_t type, uint8_t& value) {
  return ExpectType(type) && ReadByteValue(value);
}
bool FormattedStream::ReadTaggedInt(uint8_t type, uint32_t& value) {
  return ExpectType(type) && ReadIntValue(value);
}
bool FormattedStream::ReadTaggedInt(uint8_t type, int32_t& value) {
  return ExpectType(type) && ReadIntValue(value);
}
bool FormattedStream::ReadTaggedInt(uint8_t type, uint64_t& value) {
  return ExpectType(type) && ReadInt64Value(value);
}
bool FormattedStream::ReadTaggedUInt16(uint8_t type, uint32_t& value) {
  return ExpectType(type) && ReadUInt16Value(value);
}
bool FormattedStream::ReadTaggedUInt32(uint8_t type, uint32_t& value) {
  return ExpectType(type) && ReadUInt32Value(value);
}
bool FormattedStream::ReadTaggedUInt32(uint8_t type, int32_t& value) {
  return ExpectType(type) && ReadUInt32Value(value);
}
bool FormattedStream::ReadTaggedUInt64(uint8_t type, uint64_t& value) {
  return ExpectType(type) && ReadUInt64Value(value);
}
bool FormattedStream::ReadTaggedVarUInt(uint8_t type, uint32_t& value) {
  return ExpectType(type) && ReadVarUIntValue(value);
}
bool FormattedStream::ReadTaggedText(uint8_t type, char*& text) {
  return ExpectType(type) && ReadTextValue(text);
}
bool FormattedStream::ReadTaggedBytes(uint8_t type, uint8_t*& bytes, int32_t& count) {
  return ExpectType(type) && ReadBytesValue(bytes, count);
}
bool FormattedStream::ReadTaggedBytes(uint8_t type, std::vector<uint8_t>& bytes) {
  if (!ExpectType(type)) {
    // Keeps the rule of ReadBytesValue that the vector is empty after a failure, which would not
    // hold if only the type test failed.
    bytes.clear();
    return false;
  }
  return ReadBytesValue(bytes);
}
bool FormattedStream::ReadTaggedStream(uint8_t type, ByteStream& dest, int32_t& count) {
  return ExpectType(type) && ReadStreamValue(dest, count);
}

// ---- skipping ----

bool FormattedStream::SkipValue() {
  int32_t n;
  // ReadLength has already ensured that n bytes remain, so the skip cannot lead past the end.
  return ReadLength(n) && target_->Seek(1, n);
}

bool FormattedStream::SkipValue32() {
  int32_t n;
  // A length above 2,147,483,647 reads as negative and is refused, as it would otherwise move
  // backwards.
  return ReadUInt32(n) && n >= 0 && target_->Seek(1, n);
}

int32_t FormattedStream::SkipEncodingHeader(const uint8_t* bytes, int32_t count) {
  if (!bytes || count <= 0) return 0;
  // With bit 7 clear there is no extended header and the text starts right after the encoding
  // byte.
  if ((bytes[0] & 0x80) == 0) return 1;
  // The encoding byte announces more but is the last one. Returning count means that no text is
  // left; the cut-off or oversized entries below end the same way.
  if (count < 2) return count;
  if (bytes[1] == 0) return 2;
  // Entries: an entry byte, a var-uint count, and the next entry byte at the
  // index of the count's last byte plus the count; a zero byte ends them.
  int32_t at = 1;
  while (at < count && bytes[at] != 0) {
    // For 80 05 02 AA 00 41 the entry byte is at 1 and its count 2 at index 2, so the next entry
    // byte is at 2 + 2 = 4. That is zero, and the text starts at 5.
    int32_t cursor = at + 1;
    uint32_t entryCount = 0;
    for (;;) {
      if (cursor >= count) return count;
      if (entryCount > (std::numeric_limits<uint32_t>::max() >> 7)) return count;
      entryCount = (entryCount << 7) | (bytes[cursor] & 0x7Fu);
      if ((bytes[cursor] & 0x80) == 0) break;
      ++cursor;
    }
    if (entryCount > kMaxVarUInt) return count;
    // Added in 64 bits because a cursor plus a count near the 31-bit limit would overflow int32_t.
    // The result is at least the cursor and therefore beyond the current entry, so the loop always
    // advances.
    int64_t next = int64_t{cursor} + entryCount;
    if (next >= count) return count;
    // A count of 0 points back at its own (zero) byte, which ends the header.
    at = static_cast<int32_t>(next);
  }
  if (at >= count) return count;
  // Steps over the zero byte that closed the entries.
  return at + 1;
}
