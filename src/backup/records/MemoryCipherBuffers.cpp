/*
 * Feeds a cipher from memory and collects its output, through static functions that get their
 * object back as a void pointer.
 */
#include "backup/records/MemoryCipherBuffers.h"

#include <cstring>

namespace {
void Wipe(uint8_t* p, uint32_t n) {
  // volatile keeps the compiler from dropping writes to memory that is about to be freed.
  volatile uint8_t* v = p;
  for (uint32_t i = 0; i < n; ++i) v[i] = 0;
}
}  // namespace

MemorySink::MemorySink(uint32_t capacity) : data_(new uint8_t[capacity ? capacity : 1]), capacity_(capacity) {}

MemorySink::~MemorySink() {
  Wipe(data_, capacity_);
  delete[] data_;
}

// Growing moves the block, so a pointer taken from data() is stale afterwards.
void MemorySink::append(const uint8_t* bytes, uint32_t count) {
  if (!bytes || count == 0) return;
  if (static_cast<uint64_t>(used_) + count > capacity_) {
    const uint32_t grown = used_ + count + 1024;
    auto* block = new uint8_t[grown];
    if (used_) std::memcpy(block, data_, used_);
    Wipe(data_, used_);
    delete[] data_;
    data_ = block;
    capacity_ = grown;
  }
  std::memcpy(data_ + used_, bytes, count);
  used_ += count;
}

bool MemorySink::write(const uint8_t* bytes, uint32_t count, void* sink) {
  static_cast<MemorySink*>(sink)->append(bytes, count);
  return true;
}

uint32_t MemorySource::read(uint8_t* bytes, uint32_t count, void* source) {
  auto* self = static_cast<MemorySource*>(source);
  // With 10 bytes left, reads of 4 return 4, 4, 2 and then 0.
  const uint32_t n = count < self->left ? count : self->left;
  if (n) std::memcpy(bytes, self->next, n);
  self->next += n;
  self->left -= n;
  return n;
}
