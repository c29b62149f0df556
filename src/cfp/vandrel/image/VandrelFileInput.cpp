/*
 * Implements the parser's two byte sources, neither of which owns or frees what it reads from.
 */
#include "cfp/vandrel/image/VandrelFileInput.h"

#include <cstring>

namespace QOR_CFP {

uint32_t MemInput::Seek(uint32_t position) {
  // Clamping keeps position_ at or below size_, so the subtraction in Read cannot wrap.
  position_ = position > size_ ? size_ : position;
  return position_;
}

uint32_t MemInput::Read(void* buffer, uint32_t count) {
  uint32_t remaining = size_ - position_;
  if (count > remaining) {
    if (remaining != 0) std::memcpy(buffer, bytes_ + position_, remaining);
    position_ = size_;
    return 0;
  }
  // The zero test keeps a null buffer with size 0 away from memcpy.
  if (count != 0) std::memcpy(buffer, bytes_ + position_, count);
  position_ += count;
  return count;
}

uint32_t FileInput::Tell() {
  long position = std::ftell(file_);
  return position < 0 ? 0 : static_cast<uint32_t>(position);
}

uint32_t FileInput::Seek(uint32_t position) {
  // fseek accepts positions past the end, so callers must compare against Size themselves.
  if (std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0) return Tell();
  return position;
}

uint32_t FileInput::Read(void* buffer, uint32_t count) {
  return static_cast<uint32_t>(std::fread(buffer, 1, count, file_));
}

// Restores the position afterwards, so it can be called in mid-parse. A stream that cannot seek
// gives 0.
uint64_t FileInput::Size() {
  long here = std::ftell(file_);
  if (here < 0 || std::fseek(file_, 0, SEEK_END) != 0) return 0;
  long end = std::ftell(file_);
  std::fseek(file_, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

}  // namespace QOR_CFP
