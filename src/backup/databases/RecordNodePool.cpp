/*
 * Serves requests of up to 32 bytes from a last-in, first-out free list, or else by cutting the
 * current chunk, and passes larger or over-aligned ones to the global operator new. Both
 * directions make the same size and alignment test, so memory must be freed with the values it was
 * allocated with. Chunks in use go back to the heap only in the destructor.
 */
#include "backup/databases/RecordNodePool.h"

#include <algorithm>
#include <new>

#include "backup/records/RecordArena.h"

namespace {
constexpr size_t kLargestChunk = 1024 * 1024;
}  // namespace

RecordNodePool::~RecordNodePool() {
  for (const Chunk& chunk : chunks_) {
    RecordArena::Unpoison(chunk.base, chunk.size);
    ::operator delete(chunk.base);
  }
}

void* RecordNodePool::do_allocate(size_t bytes, size_t alignment) {
  if (!Pooled(bytes, alignment)) return ::operator new(bytes, std::align_val_t{alignment});
  if (free_ != nullptr) {
    FreeNode* node = free_;
    RecordArena::Unpoison(node, kNode);
    free_ = node->next;
    return node;
  }
  if (next_ == end_) {
    auto* base = static_cast<char*>(::operator new(next_chunk_));
    try {
      chunks_.push_back({base, next_chunk_});
    } catch (...) {
      ::operator delete(base);
      throw;
    }
    next_ = base;
    end_ = base + next_chunk_;
    // Chunk sizes run 4096, 8192, 16384 and so on, up to the cap.
    next_chunk_ = std::min(next_chunk_ * 2, kLargestChunk);
  }
  void* node = next_;
  next_ += kNode;
  return node;
}

void RecordNodePool::do_deallocate(void* p, size_t bytes, size_t alignment) {
  if (!Pooled(bytes, alignment)) return ::operator delete(p, std::align_val_t{alignment});
  auto* node = static_cast<FreeNode*>(p);
  node->next = free_;
  free_ = node;
  // A node used after it is freed is caught, its link word aside.
  RecordArena::Poison(reinterpret_cast<char*>(p) + sizeof(FreeNode), kNode - sizeof(FreeNode));
}
