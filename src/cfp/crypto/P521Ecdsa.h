#pragma once
// ECDSA signature verification over NIST P-521 (secp521r1). Pure functions
// on caller memory: no state, no allocation, any number of threads.

#include <cstddef>
#include <cstdint>

namespace QOR_CFP {

// 17 words, least significant first: as bytes, a 68-byte little-endian
// integer.
struct P521Number {
  uint32_t words[17];
};

// Affine x and y.
struct P521Point {
  P521Number x;
  P521Number y;
};

struct P521Signature {
  P521Number r;
  P521Number s;
};

inline constexpr uint32_t kP521PointInvalid = 0xE11E;
inline constexpr uint32_t kP521NoOutputPoint = 0xE11F;
inline constexpr uint32_t kP521NoInput = 0xE127;
inline constexpr uint32_t kP521InputTooShort = 0xE129;

// Reads a point in the SEC 1 octet-string form (02/03 compressed, 04
// uncompressed; 66-byte big-endian coordinates); bytes after the point are
// ignored. 0 when the point lies on the curve, else one of the codes above.
uint32_t P521DecodePoint(int32_t length, const uint8_t* bytes, P521Point* point);

// 1 valid, 0 no match, -1 r or s outside 1..n-1, -2 the point's x is 0.
// The representative is 64 bytes, one big-endian number.
int32_t P521VerifySignature(const P521Signature* signature, const P521Point* publicPoint,
                            const uint8_t* representative);

// The 64-byte representative of a digest of up to 64 bytes: the digest at
// the end, zero bytes before it (a SHA-256 digest d gives e = d).
void P521Representative(const uint8_t* digest, size_t digestLength, uint8_t* representative);

}  // namespace QOR_CFP
