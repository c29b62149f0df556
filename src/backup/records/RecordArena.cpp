#include "backup/records/RecordArena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define RECORD_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RECORD_ARENA_ASAN 1
#endif
#endif

#ifdef RECORD_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr size_t kAlign = 16;
constexpr size_t kSmallestChunk = 64 * 1024;
constexpr size_t kLargestChunk = 8 * 1024 * 1024;
#ifdef RECORD_ARENA_ASAN
// Room after every piece that a read or write past it runs into.
constexpr size_t kGap = 16;
#else
constexpr size_t kGap = 0;
#endif

// Large chunks are mapped on huge-page bounds and offered huge pages: a
// read of hundreds of megabytes then maps a few hundred pages instead of
// tens of thousands. Under AddressSanitizer chunks come from the heap, so
// the leak checker sees the pointers they hold.
constexpr size_t kHugePage = 2 * 1024 * 1024;

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

bool Mapped(size_t size) {
#ifdef RECORD_ARENA_ASAN
  (void)size;
  return false;
#else
  return size >= kHugePage;
#endif
}

uint8_t* AllocateChunk(size_t size) {
  if (!Mapped(size)) return static_cast<uint8_t*>(::operator new(size, std::align_val_t{kAlign}, std::nothrow));
  void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  // Keeps the huge-page-aligned part and gives back the rest.
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = RoundUp(start, kHugePage);
  if (aligned != start) ::munmap(mapped, aligned - start);
  const size_t after = kHugePage - (aligned - start);
  if (after != 0) ::munmap(reinterpret_cast<void*>(aligned + size), after);
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(aligned);
}

void FreeChunk(uint8_t* base, size_t size) {
  if (Mapped(size))
    ::munmap(base, size);
  else
    ::operator delete(base, std::align_val_t{kAlign});
}

}  // namespace

RecordArena* RecordArena::Create(size_t firstChunk) { return new (std::nothrow) RecordArena(firstChunk); }

RecordArena::RecordArena(size_t firstChunk)
    : next_chunk_(std::clamp(RoundUp(firstChunk, kAlign), kSmallestChunk, kLargestChunk)) {}

RecordArena::~RecordArena() {
  for (const Chunk& chunk : chunks_) {
    RecordArena::Unpoison(chunk.base, chunk.size);
    FreeChunk(chunk.base, chunk.size);
  }
}

void RecordArena::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

size_t RecordArena::PieceRoom(size_t bytes) { return RoundUp(bytes, 8) + kGap; }

void RecordArena::Poison(const void* p, size_t n) {
#ifdef RECORD_ARENA_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

void RecordArena::Unpoison(const void* p, size_t n) {
#ifdef RECORD_ARENA_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

void* RecordArena::AllocateBlock(size_t bytes) {
  const size_t room = RoundUp(bytes + kGap, kAlign);
  if (static_cast<size_t>(end_ - next_) < room) {
    // A block larger than a chunk gets a chunk of its own.
    size_t size = std::max(next_chunk_, room);
    if (size >= kHugePage) size = RoundUp(size, kHugePage);
    uint8_t* base = AllocateChunk(size);
    if (base == nullptr) return nullptr;
    try {
      chunks_.push_back({base, size});
    } catch (const std::bad_alloc&) {
      FreeChunk(base, size);
      return nullptr;
    }
    Poison(base, size);
    next_ = base;
    end_ = base + size;
    next_chunk_ = std::min(next_chunk_ * 2, kLargestChunk);
  }
  void* block = next_;
  next_ += room;
  refs_.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void RecordArena::FreeBlock(RecordArena* arena, void* block, size_t bytes) {
  // Whatever still points into the block is caught as a use after free.
  Poison(block, bytes);
  arena->Release();
}
