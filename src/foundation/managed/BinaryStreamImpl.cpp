/*
 * Keeps a byte block in memory with one position that reading, writing and seeking share. Each
 * change keeps the position at or below the size, and the length check in Read() relies on that.
 * The base class locks only the reference count, so the stream data has no lock of its own.
 */
#include <cstring>
#include <limits>
#include <new>
#include <strings.h>

#include "foundation/managed/ManagedObjects.h"

namespace {

class IBinaryStreamImpl final
    : public IManagedObjectImpl<managed_objects::IBinaryStream> {
 public:
  ~IBinaryStreamImpl() override { Clear(); }

  bool Write(const void* bytes, uint32_t count) override {
    if (count == 0) return true;
    if (!bytes) return false;
    // Summed in 64 bits so that it cannot wrap. Size 10, position 8 and count 4 give 12: ten old
    // bytes are carried over and the block grows to 12.
    const uint64_t end = uint64_t{position_} + count;
    if (end > size_) {
      // The block grows to exactly what the write needs.
      if (end > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
      uint8_t* block = new (std::nothrow) uint8_t[end];
      if (!block) return false;
      if (size_ > 0) std::memcpy(block, data_, size_);
      // FreeBlock() wipes size_ bytes, so it runs before size_ takes the new value. Up to here a
      // failure leaves the stream as it was.
      FreeBlock();
      data_ = block;
      size_ = static_cast<uint32_t>(end);
    }
    std::memcpy(data_ + position_, bytes, count);
    position_ = static_cast<uint32_t>(end);
    return true;
  }

  bool Read(void* buffer, uint32_t count) override {
    if (count > size_ - position_) return false;
    if (count == 0) return true;
    if (!buffer) return false;
    std::memcpy(buffer, data_ + position_, count);
    position_ += count;
    return true;
  }

  void Clear() override {
    FreeBlock();
    size_ = 0;
    position_ = 0;
  }

  uint32_t Size() const override { return size_; }
  uint32_t Position() const override { return position_; }

  bool Seek(uint32_t origin, uint32_t offset) override {
    uint32_t base;
    switch (origin) {
      case 0: base = 0; break;
      case 1: base = position_; break;
      case 2: base = size_; break;
      default: return false;
    }
    const uint32_t target = base + offset;  // modulo 2^32: a negative offset moves back
    // Position 2 with offset 0xFFFFFFFC (-4) gives 0xFFFFFFFE, more than any size Write() allows,
    // so a move before the start fails.
    if (target > size_) return false;
    position_ = target;
    return true;
  }

 private:
  void FreeBlock() {
    if (data_) {
      explicit_bzero(data_, size_);
      delete[] data_;
      data_ = nullptr;
    }
  }

  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t position_ = 0;
};

}  // namespace

bool CreateBinaryStream(managed_objects::IBinaryStream** stream) {
  *stream = new (std::nothrow) IBinaryStreamImpl();
  return true;
}
