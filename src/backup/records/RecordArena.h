#pragma once
// Memory for many records made at once (a backup read or loaded): blocks
// cut from large chunks, so a collection of 200,000 records costs a few
// allocations instead of several per record. Every block holds a count on
// its arena, so a record taken out of its database and kept elsewhere
// stays valid after the database is gone; the chunks go with the last
// block or owner. A freed block's room is not reused.
//
// Blocks are made by one thread at a time; blocks may be freed from any.
// Under AddressSanitizer the room between blocks, between the pieces a
// caller unpoisons, and every freed block are poisoned.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class RecordArena {
 public:
  // firstChunk: the room expected, so a known total takes one chunk.
  static RecordArena* Create(size_t firstChunk = 0);
  RecordArena(const RecordArena&) = delete;
  RecordArena& operator=(const RecordArena&) = delete;

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  // A block of at least bytes, 16-aligned, not zero-filled, holding a
  // count on the arena until FreeBlock. Under AddressSanitizer the block
  // stays poisoned until the caller unpoisons the pieces it uses. Null
  // when memory runs out.
  void* AllocateBlock(size_t bytes);
  static void FreeBlock(RecordArena* arena, void* block, size_t bytes);

  // The room a piece of bytes takes inside a block, poisoned gap included.
  static size_t PieceRoom(size_t bytes);
  static void Unpoison(const void* p, size_t bytes);
  static void Poison(const void* p, size_t bytes);

 private:
  explicit RecordArena(size_t firstChunk);
  ~RecordArena();

  struct Chunk {
    uint8_t* base;
    size_t size;
  };
  std::atomic<intptr_t> refs_{1};
  std::vector<Chunk> chunks_;
  uint8_t* next_ = nullptr;
  uint8_t* end_ = nullptr;
  size_t next_chunk_;
};
