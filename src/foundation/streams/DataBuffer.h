#pragma once
// Byte buffers of the loading engine and of the message packets: an
// abstract appendable buffer and its growable form. A buffer is emptied for
// reuse by setting its length and position to 0.

#include <cstdint>

class CDataBuffer {
 public:
  CDataBuffer() = default;
  CDataBuffer(const CDataBuffer&) = delete;
  CDataBuffer& operator=(const CDataBuffer&) = delete;
  virtual ~CDataBuffer() = default;

  // Each returns the new position.
  virtual uint32_t Append(const void* bytes, uint32_t count) = 0;
  // The number appends write big-endian when flags bit 0 is set, else
  // little-endian.
  virtual uint32_t AppendUInt32(uint32_t value) = 0;
  virtual uint32_t AppendUInt16(uint16_t value) = 0;
  virtual uint32_t AppendByte(uint8_t value) = 0;

  uint32_t capacity = 0;   // bytes allocated
  uint32_t length = 0;     // bytes of content
  uint32_t position = 0;   // where the next append writes
  int32_t flags = 0;       // bit 0: numbers big-endian
  uint8_t* data = nullptr; // owned by the derived buffer
  // Set when an append could not grow the block; that append wrote nothing.
  // Callers test it after filling the buffer; it stays set.
  bool failed = false;
};

class CBufferDynamic : public CDataBuffer {
 public:
  // 128 bytes, little-endian numbers.
  CBufferDynamic();
  // An initial capacity of 0 allocates nothing.
  CBufferDynamic(uint32_t initialCapacity, int32_t bufferFlags);
  ~CBufferDynamic() override;

  // Grows to capacity + count + 1024 bytes when the bytes do not fit after
  // the position.
  uint32_t Append(const void* bytes, uint32_t count) override;
  // Each grows by exactly 1024 bytes when the value does not fit.
  uint32_t AppendUInt32(uint32_t value) override;
  uint32_t AppendUInt16(uint16_t value) override;
  uint32_t AppendByte(uint8_t value) override;

  // Tests refuse growth with a hook that answers false for the capacity
  // asked for; null restores the normal allocation.
  using GrowthHook = bool (*)(uint64_t newCapacity);
  static void SetGrowthHookForTesting(GrowthHook hook);

 private:
  // Makes room for `count` bytes at the position, growing by `extra` beyond
  // the current capacity; false (failed set) when it cannot.
  bool Reserve(uint32_t count, uint64_t grownCapacity);
  uint32_t AppendFixed(const uint8_t* bytes, uint32_t count);
};
