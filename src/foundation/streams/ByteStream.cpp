/*
 * Holds a byte sequence in a single block, with one position that reads and writes share. Writes
 * the inline Write cannot serve go to WriteGrowing, which has Reserve pick a size and SetCapacity
 * swap the block through bytestream_blocks. The position stays within 0 and the length, and the
 * length within the capacity, so methods subtract them without further checks. used_ tells the
 * block functions how far to wipe, so code that raises the length calls MarkUsed. A null stream
 * (hasValue_ false) is distinct from an empty one.
 */
#include "foundation/streams/ByteStream.h"

#include "foundation/streams/ByteStreamBlocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

#include "foundation/text/Base64Alphabet.h"

namespace {

constexpr int32_t kGrowthSlack = 1024;
constexpr int32_t kCopyChunk = 500;
constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();

}  // namespace

ByteStream::ByteStream(const void* bytes, int32_t count) {
  if (count == 0) {
    hasValue_ = true;
    return;
  }
  if (!bytes || count < 0) return;
  if (!SetCapacity(count)) return;
  std::memcpy(data_, bytes, static_cast<size_t>(count));
  length_ = count;
  MarkUsed();
  hasValue_ = true;
}

// A copy starts at position 0 with a block of exactly the content's size, whereas a move keeps the
// position.
ByteStream::ByteStream(const ByteStream& other) { CopyFrom(other); }

ByteStream::ByteStream(ByteStream&& other) noexcept
    : data_(other.data_),
      capacity_(other.capacity_),
      length_(other.length_),
      position_(other.position_),
      hasValue_(other.hasValue_),
      used_(other.used_) {
  other.data_ = nullptr;
  other.capacity_ = other.length_ = other.position_ = other.used_ = 0;
  other.hasValue_ = false;
}

ByteStream& ByteStream::operator=(const ByteStream& other) {
  if (this == &other) return *this;
  Release();
  hasValue_ = false;
  CopyFrom(other);
  return *this;
}

ByteStream& ByteStream::operator=(ByteStream&& other) noexcept {
  if (this == &other) return *this;
  Release();
  data_ = other.data_;
  capacity_ = other.capacity_;
  length_ = other.length_;
  position_ = other.position_;
  hasValue_ = other.hasValue_;
  used_ = other.used_;
  other.data_ = nullptr;
  other.capacity_ = other.length_ = other.position_ = other.used_ = 0;
  other.hasValue_ = false;
  return *this;
}

ByteStream::~ByteStream() { Release(); }

// Leaves hasValue_ alone: SetLength(0) then marks the stream as having a value, while copy
// assignment clears the flag itself.
void ByteStream::Release() {
  bytestream_blocks::Free(data_, static_cast<size_t>(capacity_), static_cast<size_t>(used_));
  data_ = nullptr;
  capacity_ = length_ = position_ = used_ = 0;
}

bool ByteStream::CopyFrom(const ByteStream& other) {
  if (other.length_ > 0) {
    if (!SetCapacity(other.length_)) return false;
    std::memcpy(data_, other.data_, static_cast<size_t>(other.length_));
    length_ = other.length_;
    MarkUsed();
  }
  hasValue_ = other.hasValue_;
  return true;
}

// Length and position are left to the caller, who must change the length only afterwards, since
// kept comes from the old one. On failure the old block and its content remain.
bool ByteStream::SetCapacity(int32_t size) {
  if (size < 0) return false;
  // Only the content moves and the rest of the new block is zero: whatever
  // lay past the length (older bytes left by an in-place decode) must not
  // reappear when the length grows.
  const int32_t kept = std::min(length_, size);
  uint8_t* block = nullptr;
  if (size > 0) {
    block = data_ ? bytestream_blocks::Resize(data_, static_cast<size_t>(capacity_), static_cast<size_t>(used_),
                                              static_cast<size_t>(kept), static_cast<size_t>(size))
                  : bytestream_blocks::Allocate(static_cast<size_t>(size));
    if (!block) return false;
  } else {
    bytestream_blocks::Free(data_, static_cast<size_t>(capacity_), static_cast<size_t>(used_));
  }
  data_ = block;
  capacity_ = size;
  used_ = kept;
  return true;
}

bool ByteStream::Reserve(int32_t count) {
  // As unsigned, a negative count exceeds any capacity and reaches the refusal below.
  if (static_cast<uint32_t>(count) <= static_cast<uint32_t>(capacity_))
    return true;
  if (count < 0) return false;
  // The first block gets 1 KiB of slack; later growth at least doubles so a
  // long run of small writes stays linear.
  int64_t size = std::max<int64_t>(int64_t{count} + kGrowthSlack,
                                   int64_t{capacity_} * 2);
  // On an empty stream Reserve(10) allocates 10 + 1024 = 1034 bytes; a later Reserve(1035) takes
  // the larger of 2059 and 2068.
  return SetCapacity(static_cast<int32_t>(std::min(size, kMaxSize)));
}

// Takes what the inline Write hands over: null, empty, large or not fitting. A zero count copies
// nothing but still gives the stream a value.
int32_t ByteStream::WriteGrowing(const void* bytes, int32_t count) {
  if (count < 0 || (count > 0 && !bytes)) return 0;
  int64_t end = int64_t{position_} + count;
  if (end > kMaxSize) return 0;
  if (!Reserve(static_cast<int32_t>(end))) return 0;
  if (count > 0) std::memcpy(data_ + position_, bytes, static_cast<size_t>(count));
  position_ = static_cast<int32_t>(end);
  length_ = std::max(length_, position_);
  MarkUsed();
  hasValue_ = true;
  return count;
}

bool ByteStream::WriteByte(uint8_t byte) { return Write(&byte, 1) == 1; }

bool ByteStream::WriteText(const char* text) {
  if (!text) return false;
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(kMaxSize)) return false;
  return Write(text, static_cast<int32_t>(n)) == static_cast<int32_t>(n);
}

bool ByteStream::WriteWideText(const char16_t* text) {
  if (!text) return false;
  for (const char16_t* p = text; *p; ++p) {
    uint8_t pair[2] = {static_cast<uint8_t>(*p & 0xFF),
                       static_cast<uint8_t>(*p >> 8)};
    if (Write(pair, 2) != 2) return false;
  }
  // Empty text never reaches Write, so the flag is set here.
  hasValue_ = true;
  return true;
}

int32_t ByteStream::Read(void* buffer, int32_t count) {
  // Peek reads a negative count as all that is left, which could overrun the buffer, so it becomes
  // 0 here.
  int32_t n = Peek(buffer, count < 0 ? 0 : count);
  position_ += n;
  return n;
}

int32_t ByteStream::Peek(void* buffer, int32_t count) const {
  if (position_ >= length_ || count == 0 || !buffer) return 0;
  uint32_t n = std::min(static_cast<uint32_t>(count),
                        static_cast<uint32_t>(length_ - position_));
  std::memcpy(buffer, data_ + position_, n);
  return static_cast<int32_t>(n);
}

bool ByteStream::ReadByte(uint8_t& byte) {
  if (position_ >= length_) return false;
  byte = data_[position_++];
  return true;
}

bool ByteStream::ReadByte(char& byte) {
  uint8_t b;
  if (!ReadByte(b)) return false;
  byte = static_cast<char>(b);
  return true;
}

int ByteStream::ReadByteOrEnd() {
  uint8_t b;
  return ReadByte(b) ? b : -1;
}

bool ByteStream::Seek(int32_t origin, int32_t offset) {
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = position_; break;
    case 2: base = length_; break;
    default: return false;
  }
  // The sum is 64-bit and cannot wrap. The length itself is a valid target, where the next write
  // appends.
  int64_t target = base + offset;
  if (target < 0 || target > length_) return false;
  position_ = static_cast<int32_t>(target);
  return true;
}

bool ByteStream::SetLength(int32_t count) {
  if (count < 0) return false;
  if (count == 0) {
    Release();
    hasValue_ = true;
    return true;
  }
  if (!SetCapacity(count)) return false;
  length_ = count;
  MarkUsed();
  position_ = std::min(position_, count);
  hasValue_ = true;
  return true;
}

void ByteStream::Wipe() {
  // Covers the whole capacity, and unlike memset the call is not optimised away. Length and
  // position stay, so later reads give zeros.
  if (data_) explicit_bzero(data_, static_cast<size_t>(capacity_));
}

// Goes through a stack buffer: 1200 bytes move as 500, 500 and 200. On failure dest keeps the
// earlier chunks, and the position here is already past the chunk that did not fit.
bool ByteStream::CopyTo(ByteStream& dest, int32_t count) {
  uint32_t left = static_cast<uint32_t>(length_ - position_);
  if (count < 0 || static_cast<uint32_t>(count) > left)
    count = static_cast<int32_t>(left);
  dest.Reserve(static_cast<int32_t>(
      std::min(int64_t{dest.length_} + count, kMaxSize)));
  uint8_t chunk[kCopyChunk];
  int32_t moved = 0;
  while (moved < count) {
    int32_t want = std::min(count - moved, kCopyChunk);
    int32_t got = Read(chunk, want);
    if (got > 0 && dest.Write(chunk, got) < got) {
      explicit_bzero(chunk, sizeof chunk);
      return false;
    }
    moved += got;
    if (got < want) break;
  }
  explicit_bzero(chunk, sizeof chunk);
  return true;
}

// count comes back as the size really copied. An empty stream still yields a block to delete.
bool ByteStream::CopyOut(uint8_t*& block, int32_t& count) const {
  if (count == 0 || static_cast<uint32_t>(count) > static_cast<uint32_t>(length_))
    count = length_;
  block = new uint8_t[static_cast<size_t>(count)];
  if (count > 0) std::memcpy(block, data_, static_cast<size_t>(count));
  return true;
}

bool ByteStream::RemoveAtPosition(int32_t count) {
  if (!hasValue_) return false;
  uint32_t after = static_cast<uint32_t>(length_ - position_);
  // A negative count is huge as unsigned and is refused too. Removing 2 bytes at position 1 of
  // ABCDEF leaves ADEF, with the position now at D.
  if (static_cast<uint32_t>(count) > after) return false;
  if (count == 0) return true;
  std::memmove(data_ + position_, data_ + position_ + count,
               static_cast<size_t>(length_ - position_ - count));
  length_ -= count;
  std::memset(data_ + length_, 0, static_cast<size_t>(count));
  return true;
}

bool ByteStream::Find(const void* pattern, int32_t patternLength, int32_t start,
                      int32_t& offset) const {
  if (!data_ || !pattern || patternLength <= 0 || start < 0 ||
      start >= length_ || int64_t{start} + patternLength > length_)
    return false;
  const uint8_t* pat = static_cast<const uint8_t*>(pattern);
  const uint8_t* cursor = data_ + start;
  // The last place where the whole pattern fits: 10 bytes and a pattern of 3 give offset 7.
  // Bounding memchr by it keeps memcmp inside the content.
  const uint8_t* last = data_ + (length_ - patternLength);
  while (cursor <= last) {
    const void* hit = std::memchr(cursor, pat[0], static_cast<size_t>(last - cursor) + 1);
    if (!hit) return false;
    const uint8_t* candidate = static_cast<const uint8_t*>(hit);
    if (std::memcmp(candidate, pat, static_cast<size_t>(patternLength)) == 0) {
      offset = static_cast<int32_t>(candidate - data_);
      return true;
    }
    cursor = candidate + 1;
  }
  return false;
}

// Position and capacity do not count, but a null stream differs from an empty one. EqualsBytes
// ignores that difference and matches both with zero bytes.
bool ByteStream::Equals(const ByteStream& other) const {
  if (this == &other) return true;
  if (hasValue_ != other.hasValue_) return false;
  if (!hasValue_) return true;
  if (length_ != other.length_) return false;
  if (length_ == 0) return true;
  return std::memcmp(data_, other.data_, static_cast<size_t>(length_)) == 0;
}

bool ByteStream::EqualsBytes(const void* bytes, int32_t count) const {
  if (length_ != count) return false;
  if (count == 0) return true;
  return bytes && std::memcmp(data_, bytes, static_cast<size_t>(count)) == 0;
}

bool ByteStream::Base64DecodeInPlace(bool terminate) {
  if (!data_) return true;
  int32_t out = 0;
  uint32_t bits = 0;
  int bitCount = 0;
  bool stray = false;
  for (int32_t in = 0; in < length_; ++in) {
    uint8_t c = data_[in];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    int8_t v = kBase64Values.value[c];
    if (v < 0) {
      stray = true;
      break;
    }
    // Bits gather until a byte is full: T (19) and W (22) make 1238, which shifted right by 4 is
    // 77, the letter M; the low 4 bits (6) wait for the next character. Fewer than 8 bits left at
    // the end are dropped.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      data_[out++] = static_cast<uint8_t>(bits >> bitCount);
      bits &= (1u << bitCount) - 1;
    }
  }
  // After a stray byte there is room, since out is at most that byte's index; otherwise the
  // capacity decides. The zero counts in the length.
  if (terminate && (stray || out < capacity_)) data_[out++] = 0;
  length_ = out;
  // This never lowers used_, so encoded text left past the new end is still wiped with the block.
  MarkUsed();
  position_ = 0;
  return true;
}

bool ByteStream::QuotedPrintableDecodeInPlace() {
  if (!data_) return true;
  int32_t out = 0;
  int32_t in = 0;
  // Each step writes no more bytes than it consumes, so out never overtakes in and unread text
  // stays intact.
  while (in < length_ && data_[in] != 0) {
    uint8_t c = data_[in];
    if (c == '=' && int64_t{in} + 2 < length_) {
      uint8_t a = data_[in + 1];
      uint8_t b = data_[in + 2];
      // A "=" before a line end is a soft break: both vanish and the lines join.
      if (a == '\r' && b == '\n') {
        in += 3;
        continue;
      }
      char hex[3] = {static_cast<char>(a), static_cast<char>(b), 0};
      long value = std::strtol(hex, nullptr, 16);
      if ((value & 0xFF) != 0) {
        data_[out++] = static_cast<uint8_t>(value & 0xFF);
        in += 3;
        continue;
      }
      // strtol also returns 0 for text that is not hex, so a real =00 is told by its digits. =ZZ
      // falls through and is copied as it stands.
      if (a == '0' && b == '0') {
        data_[out++] = 0;
        in += 3;
        continue;
      }
    }
    data_[out++] = c;
    ++in;
  }
  // The terminator needs a byte of its own: without room for it the decoded
  // text stays, unterminated, and the caller learns of it.
  if (out >= capacity_ && !Reserve(out + 1)) {
    length_ = out;
    position_ = 0;
    return false;
  }
  data_[out++] = 0;
  // The zero is counted: a=3Db becomes a=b with a length of 4.
  length_ = out;
  MarkUsed();
  position_ = 0;
  return true;
}
