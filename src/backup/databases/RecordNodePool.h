#pragma once
// The memory of a database's list and index nodes: small blocks of one
// size kept on a free list and cut from chunks, so adding a record costs
// no allocation of its own. Larger requests (the index's buckets) go to
// the heap. Used by the one thread that uses the database.

#include <cstddef>
#include <memory_resource>
#include <vector>

class RecordNodePool : public std::pmr::memory_resource {
 public:
  RecordNodePool() = default;
  RecordNodePool(const RecordNodePool&) = delete;
  RecordNodePool& operator=(const RecordNodePool&) = delete;
  ~RecordNodePool() override;

 protected:
  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void* p, size_t bytes, size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

 private:
  static constexpr size_t kNode = 32;
  struct FreeNode {
    FreeNode* next;
  };
  static bool Pooled(size_t bytes, size_t alignment) { return bytes <= kNode && alignment <= alignof(std::max_align_t); }

  FreeNode* free_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t next_chunk_ = 4096;
  struct Chunk {
    char* base;
    size_t size;
  };
  std::vector<Chunk> chunks_;
};
