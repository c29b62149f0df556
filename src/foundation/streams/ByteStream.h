#pragma once
// Growable byte buffer with one read/write position. Carries every binary
// packet and record of the system. A plain value type: copies are deep, and
// every block that held bytes is zero-filled before it is freed.

#include <cstdint>
#include <cstring>

class ByteStream {
 public:
  ByteStream() = default;
  // bytes null with count != 0 gives a null stream; count 0 an empty stream
  // that has a value.
  ByteStream(const void* bytes, int32_t count);
  ByteStream(const ByteStream& other);
  ByteStream(ByteStream&& other) noexcept;
  ByteStream& operator=(const ByteStream& other);
  ByteStream& operator=(ByteStream&& other) noexcept;
  ~ByteStream();

  // Writes at the position; returns count, or 0 on failure. A short write
  // that fits the block is inline: packets are built from many small ones.
  int32_t Write(const void* bytes, int32_t count) {
    if (bytes == nullptr || count <= 0 || count > kInlineWrite || count > capacity_ - position_)
      return WriteGrowing(bytes, count);
    std::memcpy(data_ + position_, bytes, static_cast<size_t>(count));
    position_ += count;
    if (position_ > length_) length_ = position_;
    MarkUsed();
    hasValue_ = true;
    return count;
  }
  bool WriteByte(uint8_t byte);
  bool WriteText(const char* text);
  // UTF-16 units, low byte first, without the terminator.
  bool WriteWideText(const char16_t* text);

  // Copies up to count bytes from the position and advances; 0 for count < 0.
  int32_t Read(void* buffer, int32_t count);
  // As Read without advancing; a negative count copies all that is left.
  int32_t Peek(void* buffer, int32_t count) const;
  bool ReadByte(uint8_t& byte);
  bool ReadByte(char& byte);
  // The next byte as 0..255, or -1 at the end.
  int ReadByteOrEnd();

  // origin 0 start, 1 position, 2 end.
  bool Seek(int32_t origin, int32_t offset);
  int32_t Position() const { return position_; }
  int32_t Length() const { return length_; }
  int32_t Capacity() const { return capacity_; }
  bool HasValue() const { return hasValue_; }
  const uint8_t* Data() const { return data_; }
  // Writes through it stay within Length(): only bytes that ever lay
  // inside the length are wiped when the block goes.
  uint8_t* Data() { return data_; }
  // Bytes between the position and the end.
  int32_t Remaining() const { return length_ - position_; }

  // Exact reallocation (shrinks too); 0 frees the block but keeps the value.
  bool SetLength(int32_t count);
  bool Reserve(int32_t count);
  void Wipe();

  // Copies count bytes (all that is left when count < 0 or too large) from
  // the position into dest at its position.
  bool CopyTo(ByteStream& dest, int32_t count);
  // A new[] block of the first count bytes (count 0 or too large: length);
  // the caller frees it with delete[].
  bool CopyOut(uint8_t*& block, int32_t& count) const;
  bool RemoveAtPosition(int32_t count);
  bool Find(const void* pattern, int32_t patternLength, int32_t start,
            int32_t& offset) const;

  bool Equals(const ByteStream& other) const;
  bool EqualsBytes(const void* bytes, int32_t count) const;
  bool operator==(const ByteStream& other) const { return Equals(other); }
  bool operator!=(const ByteStream& other) const { return !Equals(other); }

  // Decodes the RFC 4648 text in place; stops at "=" or any stray byte.
  bool Base64DecodeInPlace(bool terminate);
  // Decodes RFC 2045 quoted-printable text in place and appends a zero byte;
  // false when there was no room for that byte.
  bool QuotedPrintableDecodeInPlace();

 private:
  static constexpr int32_t kInlineWrite = 4096;
  int32_t WriteGrowing(const void* bytes, int32_t count);
  bool SetCapacity(int32_t size);
  void Release();
  bool CopyFrom(const ByteStream& other);
  // Raises the extent of bytes that may be non-zero to the length.
  void MarkUsed() {
    if (length_ > used_) used_ = length_;
  }

  uint8_t* data_ = nullptr;
  int32_t capacity_ = 0;
  int32_t length_ = 0;
  int32_t position_ = 0;
  bool hasValue_ = false;
  // Every byte of the block from here on is zero.
  int32_t used_ = 0;
};
