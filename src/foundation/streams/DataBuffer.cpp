#include "foundation/streams/DataBuffer.h"

#include <cstring>

CBufferDynamic::CBufferDynamic(uint32_t initialCapacity, int32_t bufferFlags) {
  flags = bufferFlags;
  if (initialCapacity) {
    data = new uint8_t[initialCapacity];
    capacity = initialCapacity;
  }
}

CBufferDynamic::~CBufferDynamic() {
  if (capacity) delete[] data;
}

uint32_t CBufferDynamic::Append(const void* bytes, uint32_t count) {
  if (capacity < position + count) {
    uint32_t grown = capacity + count + 1024;
    auto* larger = new uint8_t[grown];
    if (data) std::memcpy(larger, data, capacity);
    if (capacity) delete[] data;
    data = larger;
    capacity = grown;
  }
  if (count) std::memcpy(data + position, bytes, count);
  position += count;
  length = position;
  return length;
}

uint32_t CBufferDynamic::AppendDWORD(uint32_t value) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) {
    int shift = (flags & 1) ? 24 - 8 * i : 8 * i;
    bytes[i] = static_cast<uint8_t>(value >> shift);
  }
  return Append(bytes, 4);
}

uint32_t CBufferDynamic::AppendWORD(uint16_t value) {
  uint8_t bytes[2];
  bytes[(flags & 1) ? 1 : 0] = static_cast<uint8_t>(value);
  bytes[(flags & 1) ? 0 : 1] = static_cast<uint8_t>(value >> 8);
  return Append(bytes, 2);
}

uint32_t CBufferDynamic::AppendByte(uint8_t value) { return Append(&value, 1); }
