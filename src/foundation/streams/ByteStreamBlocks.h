#pragma once
// The heap blocks behind ByteStream. Small blocks come from malloc; large
// ones are mapped, so growth moves pages instead of copying them, and the
// last large block given back is kept, wiped, for the next stream, so a
// stream that grows again does not fault in fresh pages. Every block is
// zero-filled before it is released or kept.

#include <cstddef>
#include <cstdint>

namespace bytestream_blocks {

// A block of size bytes, all zero; null when nothing can be allocated.
uint8_t* Allocate(size_t size);

// `used` below names how many leading bytes of a block may be non-zero
// (used <= its size); the rest must be zero, so only those are wiped.

// Moves block (oldSize bytes) to newSize bytes, keeping its first keep bytes
// (keep <= used, keep <= newSize) and zero-filling the rest; the old block is
// wiped before anything of it is released. Null on failure, with block
// unchanged.
uint8_t* Resize(uint8_t* block, size_t oldSize, size_t used, size_t keep, size_t newSize);

// Wipes the used bytes of block and releases it. Null is ignored.
void Free(uint8_t* block, size_t size, size_t used);

}  // namespace bytestream_blocks
