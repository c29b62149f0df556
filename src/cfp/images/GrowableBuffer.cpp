/*
 * Implements a byte buffer on realloc in which appends and reads share one position. An append
 * leaves the position behind its last byte, so reading back needs the position moved first.
 * Capacity only grows on demand, and a failed allocation leaves the buffer as it was.
 */
#include "cfp/images/GrowableBuffer.h"

#include <cstdlib>
#include <cstring>

namespace QOR_CFP {
namespace {

constexpr uint32_t kGrowthMask = 0xFFFFF;
constexpr int kOutOfMemory = 3;
constexpr int kPastEnd = 4;

int Resize(GrowableBuffer* buffer, uint32_t capacity) {
  // Asks for at least 1 byte because realloc with size 0 may free the block and return null, which
  // would look like a failed allocation.
  void* block = std::realloc(buffer->data, capacity ? capacity : 1);
  if (!block) return kOutOfMemory;
  buffer->data = static_cast<uint8_t*>(block);
  buffer->capacity = capacity;
  return 0;
}

}  // namespace

void GrowableBuffer::Init(GrowableBuffer* buffer) {
  buffer->data = nullptr;
  buffer->position = 0;
  buffer->length = 0;
  buffer->capacity = 0;
}

void GrowableBuffer::Free(GrowableBuffer* buffer) {
  std::free(buffer->data);
  Init(buffer);
}

int GrowableBuffer::Reserve(GrowableBuffer* buffer, uint32_t size) {
  if (buffer->capacity >= size) return 0;
  // Setting the low 20 bits rounds up: 5 becomes 0xFFFFF, and 0x100000 becomes 0x1FFFFF.
  return Resize(buffer, size | kGrowthMask);
}

int GrowableBuffer::ReserveMore(GrowableBuffer* buffer, uint32_t more) {
  // Adds to the capacity, not the length, so the block grows even when it still has free room.
  uint64_t wanted = uint64_t{buffer->capacity} + more;
  if (more == 0 || wanted > UINT32_MAX) return 0;
  return Resize(buffer, static_cast<uint32_t>(wanted) | kGrowthMask);
}

int GrowableBuffer::ShrinkTo(GrowableBuffer* buffer, uint32_t size) {
  if (size >= buffer->capacity) return 0;
  // Never cuts stored bytes: size 10 with length 100 shrinks to 100.
  return Resize(buffer, size > buffer->length ? size : buffer->length);
}

int GrowableBuffer::Append(GrowableBuffer* buffer, const void* bytes, uint32_t count) {
  uint64_t end = uint64_t{buffer->position} + count;
  if (end > UINT32_MAX) return kOutOfMemory;
  if (count > 0 && !bytes) return kPastEnd;
  // Resize may move the block, so bytes must not point into this buffer.
  if (buffer->capacity < end) {
    int code = Resize(buffer, static_cast<uint32_t>(end) | kGrowthMask);
    if (code) return code;
  }
  // With length 4 and position 10, bytes 4 to 9 are zeroed so no uninitialised memory becomes
  // content.
  if (buffer->length < buffer->position)
    std::memset(buffer->data + buffer->length, 0, buffer->position - buffer->length);
  if (count) std::memcpy(buffer->data + buffer->position, bytes, count);
  buffer->position = static_cast<uint32_t>(end);
  if (buffer->length < buffer->position) buffer->length = buffer->position;
  return 0;
}

int GrowableBuffer::Read(GrowableBuffer* buffer, const uint8_t** bytes, uint32_t* count) {
  if (buffer->position >= buffer->length) return kPastEnd;
  uint32_t left = buffer->length - buffer->position;
  // With 2 bytes left, a request for 5 is cut to 2. The pointer handed out is into the buffer
  // itself and is good only until the block is resized or freed.
  if (*count > left) *count = left;
  *bytes = buffer->data + buffer->position;
  buffer->position += *count;
  return 0;
}

}  // namespace QOR_CFP
