#include "foundation/streams/ByteStreamBlocks.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace bytestream_blocks {
namespace {

// From this size on a block is its own mapping. Below it malloc reuses
// memory well enough; from about 128 KiB on it maps or trims the heap on
// every block, while the kept mapping costs no system call.
constexpr size_t kMappedFrom = 64 * 1024;
// The mapping's size is kept in front of the block (a cache line, so the
// block stays aligned).
constexpr size_t kHeader = 64;
// A larger block is unmapped when given back rather than kept.
constexpr size_t kKeptUpTo = 64u << 20;

// The one kept mapping: wiped, every byte of it zero.
std::atomic<uint8_t*> g_kept{nullptr};

bool IsMapped(size_t size) { return size >= kMappedFrom; }

size_t MappingSizeFor(size_t size) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (size + kHeader + page - 1) / page * page;
}

size_t& MappingSize(uint8_t* region) { return *reinterpret_cast<size_t*>(region); }

// Every byte of the returned block past size is zero, and so are the bytes
// inside it: fresh pages are zero, and a kept mapping was wiped.
uint8_t* MapBlock(size_t size) {
  const size_t wanted = MappingSizeFor(size);
  if (uint8_t* region = g_kept.exchange(nullptr, std::memory_order_acquire)) {
    const size_t have = MappingSize(region);
    if (have >= wanted) return region + kHeader;
    void* grown = mremap(region, have, wanted, MREMAP_MAYMOVE);
    if (grown != MAP_FAILED) {
      region = static_cast<uint8_t*>(grown);
      MappingSize(region) = wanted;
      return region + kHeader;
    }
    munmap(region, have);
  }
  void* fresh = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (fresh == MAP_FAILED) return nullptr;
  auto* region = static_cast<uint8_t*>(fresh);
  MappingSize(region) = wanted;
  return region + kHeader;
}

// Bytes of the mapping past used are zero already, so wiping used bytes
// clears the whole mapping.
void UnmapBlock(uint8_t* block, size_t used) {
  explicit_bzero(block, used);
  uint8_t* region = block - kHeader;
  const size_t mapped = MappingSize(region);
  if (mapped <= kKeptUpTo) {
    region = g_kept.exchange(region, std::memory_order_acq_rel);
    if (!region) return;
  }
  munmap(region, MappingSize(region));
}

}  // namespace

uint8_t* Allocate(size_t size) {
  if (size == 0) return nullptr;
  if (IsMapped(size)) return MapBlock(size);
  return static_cast<uint8_t*>(std::calloc(size, 1));
}

uint8_t* Resize(uint8_t* block, size_t oldSize, size_t used, size_t keep, size_t newSize) {
  if (block && IsMapped(oldSize) && IsMapped(newSize)) {
    uint8_t* region = block - kHeader;
    const size_t mapped = MappingSize(region);
    const size_t wanted = MappingSizeFor(newSize);
    if (wanted > mapped) {
      // The pages move with their bytes; no copy is left behind.
      void* grown = mremap(region, mapped, wanted, MREMAP_MAYMOVE);
      if (grown == MAP_FAILED) return nullptr;
      region = static_cast<uint8_t*>(grown);
      MappingSize(region) = wanted;
      block = region + kHeader;
    }
    if (used > keep) explicit_bzero(block + keep, used - keep);
    if (newSize < oldSize && wanted < MappingSize(region) / 2) {
      // Give back what a shrink left over; those pages are zero.
      if (mremap(region, MappingSize(region), wanted, 0) != MAP_FAILED) MappingSize(region) = wanted;
    }
    return block;
  }
  uint8_t* fresh = Allocate(newSize);
  if (!fresh) return nullptr;
  if (keep) std::memcpy(fresh, block, keep);
  Free(block, oldSize, used);
  return fresh;
}

void Free(uint8_t* block, size_t size, size_t used) {
  if (!block) return;
  if (IsMapped(size)) {
    UnmapBlock(block, used);
    return;
  }
  explicit_bzero(block, used);
  std::free(block);
}

}  // namespace bytestream_blocks
