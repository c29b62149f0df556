#pragma once
// SHA-256, SHA-224 (incremental) and SHA-512 (one call) of FIPS 180-4.
// Pure computations on caller memory: no locks, no allocation.

#include <cstddef>
#include <cstdint>

namespace QOR_CFP {

inline constexpr size_t kSha256DigestSize = 32;
inline constexpr size_t kSha224DigestSize = 28;
inline constexpr size_t kSha512DigestSize = 64;

struct Sha256Context {
  uint32_t state[8];
  uint8_t block[64];
  uint32_t bufferedCount;
  // Bytes hashed so far; 64 bits so that messages from 512 MiB on still
  // get the right length in the padding.
  uint64_t totalCount;
  uint32_t variant;  // 0 SHA-256, 1 SHA-224
  // Finishing works on these copies so the running state stays usable.
  uint32_t workState[8];
  uint8_t workBlock[64];
};

// 1, or 0 for a null context.
int Sha256Init(Sha256Context* context);
int Sha224Init(Sha256Context* context);
// 1; 0 and nothing changed for a null context or data or a negative length.
int Sha256Update(Sha256Context* context, const void* data, int32_t length);
int Sha224Update(Sha256Context* context, const void* data, int32_t length);
// Writes the digest of everything so far (32 or 28 bytes); with reset the
// context starts over, else further updates continue the message. 0 and
// nothing written for a null context or output.
int Sha256Final(Sha256Context* context, uint8_t* digest, int reset);
int Sha224Final(Sha256Context* context, uint8_t* digest, int reset);
// Init, one update and a finish with reset on the caller's context.
int Sha256Digest(Sha256Context* context, const void* data, int32_t length, uint8_t* digest);
int Sha224Digest(Sha256Context* context, const void* data, int32_t length, uint8_t* digest);

// SHA-512 of length bytes, big-endian into 64 bytes.
void Sha512Digest(size_t length, const void* data, uint8_t* digest);

// Incremental SHA-512, small enough for the engine's 216-byte contexts.
struct Sha512Context {
  uint64_t state[8];
  uint8_t block[128];
  // Bytes hashed so far; the padding's 128-bit count takes its top bits
  // from here too.
  uint64_t totalCount;
  uint32_t bufferedCount;
  uint32_t reserved;
};

// 1, or 0 for a null context.
int Sha512Init(Sha512Context* context);
// 1; 0 and nothing changed for a null context or data or a negative length.
int Sha512Update(Sha512Context* context, const void* data, int32_t length);
// Writes the 64-byte digest of everything so far; with reset the context
// starts over, else further updates continue the message. 0 and nothing
// written for a null context or output.
int Sha512Final(Sha512Context* context, uint8_t* digest, int reset);

// Whether the CPU offers the SHA instructions (SHA-256) and AVX2 (the
// SHA-512 message schedule). Tests and benchmarks switch both off to reach
// the portable code.
bool Sha256HardwareAvailable();
bool Sha512VectorAvailable();
void SetSha2AccelerationEnabled(bool enabled);
bool Sha2AccelerationEnabled();

}  // namespace QOR_CFP
