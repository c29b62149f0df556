/*
 * Hashes a message in pieces by collecting input into 64-byte blocks and compressing each into the
 * running state. Sha1Init must come before the first update; Sha1Final pads, writes the digest and
 * initializes the context again. Between calls fewer than 64 bytes are buffered.
 */
#include "cfp/crypto/Sha1Context.h"

#include <string.h>

#include <algorithm>
#include <cstring>

#include "foundation/digest/Sha1Digest.h"

namespace QOR_CFP {
namespace {

// SHA-1 reads its words big-endian, so the block is swapped in a local copy, which leaves the
// input unchanged and is wiped afterwards.
void CompressBlock(uint32_t state[5], const uint8_t* block) {
  uint32_t words[16];
  std::memcpy(words, block, sizeof words);
  SwapWordBytes(words, sizeof words);
  Sha1Block(state, words);
  explicit_bzero(words, sizeof words);
}

}  // namespace

int Sha1Init(Sha1Context* context) {
  if (!context) return 0;
  static constexpr uint32_t kInitial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                           0xC3D2E1F0};
  std::memcpy(context->state, kInitial, sizeof kInitial);
  context->bufferedCount = 0;
  context->totalCount = 0;
  return 1;
}

int Sha1Update(Sha1Context* context, const void* data, int32_t length) {
  if (!context || !data || length < 0) return 0;
  auto* bytes = static_cast<const uint8_t*>(data);
  size_t left = static_cast<size_t>(length);
  context->totalCount += left;
  while (left > 0) {
    // Full blocks skip the buffer when it is empty. With 10 bytes buffered and 150 arriving, 54
    // complete the buffer, 64 are compressed in place and 32 stay.
    if (context->bufferedCount == 0 && left >= 64) {
      CompressBlock(context->state, bytes);
      bytes += 64;
      left -= 64;
      continue;
    }
    size_t take = std::min<size_t>(64 - context->bufferedCount, left);
    std::memcpy(context->block + context->bufferedCount, bytes, take);
    context->bufferedCount += static_cast<uint32_t>(take);
    bytes += take;
    left -= take;
    if (context->bufferedCount == 64) {
      CompressBlock(context->state, context->block);
      context->bufferedCount = 0;
    }
  }
  return 1;
}

int Sha1Final(Sha1Context* context, uint8_t* digest) {
  if (!context || !digest) return 0;
  uint32_t used = context->bufferedCount;
  context->block[used++] = 0x80;
  // The last 8 bytes are for the bit count. With 55 bytes buffered the marker still fits before
  // it; with 56 a second block is needed.
  if (used > 56) {
    std::memset(context->block + used, 0, 64 - used);
    CompressBlock(context->state, context->block);
    used = 0;
  }
  std::memset(context->block + used, 0, 56 - used);
  uint64_t bits = context->totalCount * 8;
  for (int i = 0; i < 8; ++i) context->block[63 - i] = static_cast<uint8_t>(bits >> (8 * i));
  CompressBlock(context->state, context->block);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<uint8_t>(context->state[i] >> (24 - 8 * j));
  // Sha1Init resets the state and counters but not the block, so the message bytes are wiped here.
  explicit_bzero(context->block, sizeof context->block);
  Sha1Init(context);
  return 1;
}

void ComputeSHA1(const void* data, size_t length, uint8_t* digest) {
  Sha1WithPrefix(data, length, digest, kSha1DigestSize);
}

}  // namespace QOR_CFP
