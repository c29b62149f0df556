#pragma once
// Growable byte buffer with one position for appends and reads. Capacity
// grows in whole mebibytes less one byte (n | 0xFFFFF).

#include <cstdint>

namespace QOR_CFP {

struct GrowableBuffer {
  uint8_t* data;
  uint32_t position;
  uint32_t length;
  uint32_t capacity;

  static void Init(GrowableBuffer* buffer);
  static void Free(GrowableBuffer* buffer);
  // 0, or 3 when memory runs out (the buffer is then unchanged).
  static int Reserve(GrowableBuffer* buffer, uint32_t size);
  // Room for capacity + more; 0 and nothing changed when more is 0 or the
  // sum overflows 32 bits.
  static int ReserveMore(GrowableBuffer* buffer, uint32_t more);
  static int ShrinkTo(GrowableBuffer* buffer, uint32_t size);
  // Writes at the position (zero-filling any gap after the length).
  static int Append(GrowableBuffer* buffer, const void* bytes, uint32_t count);
  // Points at up to *count bytes from the position and advances; 4 at the end.
  static int Read(GrowableBuffer* buffer, const uint8_t** bytes, uint32_t* count);

  static const uint8_t* GetData(const GrowableBuffer* buffer) { return buffer->data; }
  static uint32_t GetLength(const GrowableBuffer* buffer) { return buffer->length; }
  static uint32_t GetPosition(const GrowableBuffer* buffer) { return buffer->position; }
  static void SetPosition(GrowableBuffer* buffer, uint32_t position) { buffer->position = position; }
};

}  // namespace QOR_CFP
