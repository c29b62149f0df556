/*
 * Appends bytes and 16- or 32-bit numbers to a block that grows on demand. Append and AppendFixed
 * both go through Reserve, which either makes room at the position or sets failed and leaves
 * block, position and contents as they were. On success they set length to the new position, so
 * appending after moving the position back cuts the content there.
 */
#include "foundation/streams/DataBuffer.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {
std::atomic<CBufferDynamic::GrowthHook> growthHook{nullptr};
}

void CBufferDynamic::SetGrowthHookForTesting(GrowthHook hook) { growthHook.store(hook); }

CBufferDynamic::CBufferDynamic() : CBufferDynamic(128, 0) {}

CBufferDynamic::CBufferDynamic(uint32_t initialCapacity, int32_t bufferFlags) {
  flags = bufferFlags;
  if (initialCapacity) {
    data = new (std::nothrow) uint8_t[initialCapacity];
    if (data) capacity = initialCapacity;
    else failed = true;
  }
}

CBufferDynamic::~CBufferDynamic() {
  if (capacity) delete[] data;
}

bool CBufferDynamic::Reserve(uint32_t count, uint64_t grownCapacity) {
  // Summed in 64 bits so that a large count cannot wrap. With capacity 128 and position 126, a
  // 4-byte number needs 130 and AppendFixed asks for 1152.
  if (static_cast<uint64_t>(position) + count <= capacity) return true;
  GrowthHook hook = growthHook.load();
  uint8_t* larger = nullptr;
  // The block and its positions are 32-bit; a larger one cannot be held.
  if (grownCapacity <= UINT32_MAX && (!hook || hook(grownCapacity)))
    larger = new (std::nothrow) uint8_t[grownCapacity];
  if (!larger) {
    failed = true;
    return false;
  }
  // The whole old capacity is copied, not just length, so bytes beyond the position survive.
  if (data) std::memcpy(larger, data, capacity);
  if (capacity) delete[] data;
  data = larger;
  capacity = static_cast<uint32_t>(grownCapacity);
  return true;
}

uint32_t CBufferDynamic::Append(const void* bytes, uint32_t count) {
  if (!Reserve(count, static_cast<uint64_t>(capacity) + count + 1024)) return position;
  if (count) std::memcpy(data + position, bytes, count);
  position += count;
  length = position;
  return position;
}

uint32_t CBufferDynamic::AppendFixed(const uint8_t* bytes, uint32_t count) {
  if (!Reserve(count, static_cast<uint64_t>(capacity) + 1024)) return position;
  std::memcpy(data + position, bytes, count);
  position += count;
  length = position;
  return position;
}

uint32_t CBufferDynamic::AppendUInt32(uint32_t value) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) {
    // 0x01020304 goes out as 01 02 03 04 with bit 0 set and as 04 03 02 01 otherwise.
    int shift = (flags & 1) ? 24 - 8 * i : 8 * i;
    bytes[i] = static_cast<uint8_t>(value >> shift);
  }
  return AppendFixed(bytes, 4);
}

uint32_t CBufferDynamic::AppendUInt16(uint16_t value) {
  uint8_t bytes[2];
  bytes[(flags & 1) ? 1 : 0] = static_cast<uint8_t>(value);
  bytes[(flags & 1) ? 0 : 1] = static_cast<uint8_t>(value >> 8);
  return AppendFixed(bytes, 2);
}

uint32_t CBufferDynamic::AppendByte(uint8_t value) { return AppendFixed(&value, 1); }
