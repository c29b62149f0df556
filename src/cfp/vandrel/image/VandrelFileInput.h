#pragma once
// Byte sources a radio image file is parsed from: a buffer in memory or an
// open file stream.

#include <cstdint>
#include <cstdio>

namespace QOR_CFP {

class VandrelFileInput {
 public:
  virtual ~VandrelFileInput() = default;
  virtual uint32_t Tell() = 0;
  // Gives the new position.
  virtual uint32_t Seek(uint32_t position) = 0;
  // Gives the count read.
  virtual uint32_t Read(void* buffer, uint32_t count) = 0;
  // Whole length of the source, so a block is checked before its room is
  // allocated.
  virtual uint64_t Size() = 0;
};

// A read past the end copies what remains, moves to the end and gives 0, so
// the parser takes it as a short read.
class MemInput : public VandrelFileInput {
 public:
  MemInput(const uint8_t* bytes, uint32_t size) : bytes_(bytes), size_(size) {}
  uint32_t Tell() override { return position_; }
  uint32_t Seek(uint32_t position) override;
  uint32_t Read(void* buffer, uint32_t count) override;
  uint64_t Size() override { return size_; }

 private:
  const uint8_t* bytes_;
  uint32_t size_;
  uint32_t position_ = 0;
};

class FileInput : public VandrelFileInput {
 public:
  explicit FileInput(FILE* file) : file_(file) {}
  uint32_t Tell() override;
  uint32_t Seek(uint32_t position) override;
  uint32_t Read(void* buffer, uint32_t count) override;
  uint64_t Size() override;

 private:
  FILE* file_;
};

}  // namespace QOR_CFP
