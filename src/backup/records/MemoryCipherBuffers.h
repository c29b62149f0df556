#pragma once
// The memory ends of a streaming cipher call: a source that hands out bytes
// held elsewhere, and a sink that collects the output and wipes every block
// it lets go.

#include <cstdint>

class MemorySink {
 public:
  explicit MemorySink(uint32_t capacity);
  MemorySink(const MemorySink&) = delete;
  MemorySink& operator=(const MemorySink&) = delete;
  ~MemorySink();

  void append(const uint8_t* bytes, uint32_t count);
  const uint8_t* data() const { return data_; }
  uint32_t size() const { return used_; }
  uint32_t capacity() const { return capacity_; }

  // The cipher's write function: always true.
  static bool write(const uint8_t* bytes, uint32_t count, void* sink);

 private:
  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
};

struct MemorySource {
  const uint8_t* next = nullptr;
  uint32_t left = 0;

  // The cipher's read function: the number of bytes copied, 0 at the end.
  static uint32_t read(uint8_t* bytes, uint32_t count, void* source);
};
