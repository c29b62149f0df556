#pragma once
// Byte buffers of the loading engine that carry encoded text: an abstract
// appendable buffer and its growable form. A buffer is emptied for reuse by
// setting its length and position to 0.

#include <cstdint>

class CDataBuffer {
 public:
  CDataBuffer() = default;
  CDataBuffer(const CDataBuffer&) = delete;
  CDataBuffer& operator=(const CDataBuffer&) = delete;
  virtual ~CDataBuffer() = default;

  // Each returns the new length.
  virtual uint32_t Append(const void* bytes, uint32_t count) = 0;
  // The number appends write big-endian when flags bit 0 is set, else
  // little-endian.
  virtual uint32_t AppendDWORD(uint32_t value) = 0;
  virtual uint32_t AppendWORD(uint16_t value) = 0;
  virtual uint32_t AppendByte(uint8_t value) = 0;

  uint32_t capacity = 0;   // bytes allocated
  uint32_t length = 0;     // bytes of content
  uint32_t position = 0;   // where the next append writes
  int32_t flags = 0;       // bit 0: numbers big-endian
  uint8_t* data = nullptr; // owned by the derived buffer
};

class CBufferDynamic : public CDataBuffer {
 public:
  // An initial capacity of 0 allocates nothing.
  CBufferDynamic(uint32_t initialCapacity, int32_t bufferFlags);
  ~CBufferDynamic() override;

  // Grows to capacity + count + 1024 bytes when the bytes do not fit after
  // the position.
  uint32_t Append(const void* bytes, uint32_t count) override;
  uint32_t AppendDWORD(uint32_t value) override;
  uint32_t AppendWORD(uint16_t value) override;
  uint32_t AppendByte(uint8_t value) override;
};
