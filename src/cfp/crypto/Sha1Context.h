#pragma once
// Incremental SHA-1 on the foundation's compression, and the engine's
// one-call SHA-1.

#include <cstddef>
#include <cstdint>

namespace QOR_CFP {

struct Sha1Context {
  uint32_t state[5];
  uint8_t block[64];
  uint32_t bufferedCount;
  // 64 bits, so messages from 512 MiB on still get the right length.
  uint64_t totalCount;
};

// 1, or 0 for a null context.
int Sha1Init(Sha1Context* context);
// 1; 0 and nothing changed for a null context or data or a negative length.
int Sha1Update(Sha1Context* context, const void* data, int32_t length);
// Writes the 20-byte digest and starts the context over; 0 and nothing
// written for a null context or output.
int Sha1Final(Sha1Context* context, uint8_t* digest);

// SHA-1 of length bytes into 20 bytes.
void ComputeSHA1(const void* data, size_t length, uint8_t* digest);

}  // namespace QOR_CFP
