#pragma once
// SHA-1 (FIPS 180-1) and HMAC-SHA1 (RFC 2104): the one implementation the
// system uses for both. The compression runs on the processor's SHA
// instructions where it has them, chosen at run time; the portable code
// gives the same digests everywhere else.

#include <cstddef>
#include <cstdint>

inline constexpr size_t kSha1DigestSize = 20;
inline constexpr size_t kSha1BlockSize = 64;

// SHA-1 of an optional prefix block (zero-filled to 64 bytes; up to 64 of
// its bytes count in the length) followed by the message. Writes at most
// min(outSize, 20) digest bytes and returns that number.
size_t Sha1WithPrefix(const void* message, size_t length, uint8_t* out, size_t outSize,
                      const uint8_t* prefix = nullptr, size_t prefixLength = 0);

size_t HmacSha1Digest(const void* message, size_t length, const void* key, size_t keyLength,
                      uint8_t* out, size_t outSize);

// Reverses the bytes of every 32-bit word of the buffer (its length
// rounded up to whole words).
void SwapWordBytes(void* buffer, size_t length);

// The SHA-1 compression of one block of sixteen words into the state.
void Sha1Block(uint32_t state[5], const uint32_t words[16]);

// True when the compression runs on the SHA instructions (the processor has
// SHA and SSE4.1 and the portable path is not forced).
bool Sha1UsesCpuInstructions();

// Forces the portable compression in this process, or lets the run-time
// choice return; for tests that check both paths on a machine that has the
// instructions.
void SetSha1PortableOnly(bool portableOnly);
