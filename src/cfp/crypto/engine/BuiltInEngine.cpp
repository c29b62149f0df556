// The built-in engine: AES, random bytes and ECDH over OpenSSL 3, the
// digests over our own SHA-2, point checks over our own P-521 code (which
// verifies signatures but is not made for secret scalars, hence OpenSSL
// for ECDH).

#include "cfp/crypto/engine/BuiltInEngine.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "cfp/crypto/P521Ecdsa.h"
#include "cfp/crypto/Sha2Digest.h"
#include "platform/core/Wipe.h"

namespace QOR_CFP::engine {
namespace {

// A 521-bit number needs 66 bytes (65 bytes hold only 520 bits), and the compressed form of a
// point puts one byte in front of x.
constexpr uint32_t kP521Coordinate = 66;
constexpr uint32_t kP521Compressed = 67;
constexpr size_t kSha512Block = 128;

// Hash contexts live in raw storage that callers size by kHashContextSize, so a context that
// outgrew it would write past its end. This stops the build instead.
static_assert(sizeof(Sha256Context) <= TOVRIX::kHashContextSize);
static_assert(sizeof(Sha512Context) <= TOVRIX::kHashContextSize);
static_assert(alignof(Sha256Context) <= 8 && alignof(Sha512Context) <= 8);

// Null means OpenSSL's generator is used. It is atomic so a source can be swapped while other
// threads draw bytes.
std::atomic<TOVRIX::RandomSource> g_randomSource{nullptr};

// Turns the caller's raw storage into a typed context. Null or misaligned storage gives nullptr,
// which the hash entries answer with 1.
template <typename Context>
Context* HashContext(void* context) {
  if (!context || reinterpret_cast<uintptr_t>(context) % alignof(Context) != 0) return nullptr;
  return static_cast<Context*>(context);
}

// Our SHA-2 takes 31-bit lengths; the engine's are 32-bit.
template <typename Context, typename Update>
int AddInPieces(void* context, const void* data, uint32_t length, Update update) {
  Context* hash = HashContext<Context>(context);
  // Null data is accepted only with a length of 0, which adds nothing and succeeds.
  if (!hash || (!data && length)) return 1;
  auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    // Each piece is at most 1 GiB, which fits a signed 32-bit length. A length of 0xC0000001 goes
    // in as three pieces of 0x40000000 and one of 1 byte.
    const uint32_t piece = std::min<uint32_t>(length, 0x40000000);
    // A refusal here leaves the earlier pieces already hashed, so the context needs a reset before
    // it is used again.
    if (update(hash, bytes, static_cast<int32_t>(piece)) != 1) return 1;
    bytes += piece;
    length -= piece;
  }
  return 0;
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Built on first use, with C++ guarding against two threads doing it at once, and kept for the
// life of the process. If creation fails, the null is kept too and EcdhAgree refuses from then on.
const EC_GROUP* P521Group() {
  static const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_secp521r1);
  return group;
}

}  // namespace

void SetRandomSource(TOVRIX::RandomSource source) { g_randomSource.store(source); }

int RandomBytes(uint8_t* buffer, uint32_t length) {
  // Tested before the pointer, so a null buffer with length 0 succeeds.
  if (length == 0) return 0;
  // RAND_bytes takes an int, so longer requests are refused rather than cut short. The same limit
  // holds for an installed source.
  if (!buffer || length > INT32_MAX) return 1;
  if (TOVRIX::RandomSource source = g_randomSource.load()) return source(buffer, length) ? 0 : 1;
  return RAND_bytes(buffer, static_cast<int>(length)) == 1 ? 0 : 1;
}

// Streams AES-256-CBC from reader to writer in pieces of up to 16 KiB, with one cipher context
// carrying the chaining from piece to piece. The writer may already have received earlier pieces
// when a later one fails, so output counts only if the result is 0.
int AesCbc(bool encrypt, const uint8_t* key, uint32_t keyLength, uint32_t blockSize,
           const uint8_t* iv, TOVRIX::ReadFunction reader, void* readerContext,
           TOVRIX::WriteFunction writer, void* writerContext) {
  if (!key || keyLength != 32 || blockSize != 16 || !iv || !reader || !writer) return 1;
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> cipher(EVP_CIPHER_CTX_new());
  // EVP copies the IV, so the caller's stays as it was.
  if (!cipher || EVP_CipherInit_ex(cipher.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(cipher.get(), 0) != 1)
    return 1;
  constexpr uint32_t kPiece = 16 * 1024;
  uint8_t input[kPiece];
  uint8_t output[kPiece];
  uint32_t held = 0;
  bool ended = false;
  int result = 0;
  while (result == 0 && !ended) {
    // The reader may return less than asked, so it is called until the buffer is full or it
    // answers 0, which means the end of the input.
    while (held < kPiece) {
      const uint32_t got = reader(readerContext, input + held, kPiece - held);
      if (got == 0) {
        ended = true;
        break;
      }
      // A count above the room offered would push held past the buffer, so it is refused before it
      // is added.
      if (got > kPiece - held) {
        result = 1;
        break;
      }
      held += got;
    }
    if (result != 0) break;
    // Rounds down to whole 16-byte blocks. A full buffer is a multiple of 16, so a remainder can
    // only show up at the end of the input.
    uint32_t whole = held & ~15u;
    if (ended && held != whole) {
      // Ciphertext must be a multiple of 16 bytes, so a partial block is refused when decrypting.
      if (!encrypt) {
        result = 1;
        break;
      }
      // A partial last block is filled with bytes holding the fill count.
      const uint8_t fill = static_cast<uint8_t>(16 - (held - whole));
      // With 20 bytes held, whole is 16, fill is 12 and held becomes 32. Input that already ends
      // on a block boundary gets no fill, and decryption hands any fill bytes to the writer, so
      // the true length has to be known elsewhere. The fill fits because kPiece is itself a
      // multiple of 16.
      std::memset(input + held, fill, fill);
      held += fill;
      whole = held;
    }
    // Reached when the input is empty or ended exactly on a full buffer. Nothing is written, and
    // since ended is set the loop stops with success.
    if (whole == 0) continue;
    int written = 0;
    // With padding off, whole blocks come out at the same length as they went in, so nothing is
    // left for a final call.
    if (EVP_CipherUpdate(cipher.get(), output, &written, input, static_cast<int>(whole)) != 1 ||
        static_cast<uint32_t>(written) != whole || !writer(writerContext, output, whole)) {
      result = 1;
      break;
    }
    std::memmove(input, input + whole, held - whole);
    held -= whole;
  }
  // One buffer holds plaintext whichever way the cipher runs, so both are wiped on success and
  // failure alike.
  platform::WipeBytes(input, sizeof input);
  platform::WipeBytes(output, sizeof output);
  return result;
}

// Puts the starting state into the caller's raw storage, so it has to run before the first
// Sha256Add.
int Sha256Reset(void* context) {
  Sha256Context* hash = HashContext<Sha256Context>(context);
  return hash && Sha256Init(hash) == 1 ? 0 : 1;
}

int Sha256Add(void* context, const void* data, uint32_t length) {
  return AddInPieces<Sha256Context>(context, data, length, Sha256Update);
}

int Sha256Finish(void* context, uint8_t* output, uint32_t reset) {
  Sha256Context* hash = HashContext<Sha256Context>(context);
  return hash && Sha256Final(hash, output, reset ? 1 : 0) == 1 ? 0 : 1;
}

int Sha512Reset(void* context) {
  Sha512Context* hash = HashContext<Sha512Context>(context);
  return hash && Sha512Init(hash) == 1 ? 0 : 1;
}

int Sha512Add(void* context, const void* data, uint32_t length) {
  return AddInPieces<Sha512Context>(context, data, length, Sha512Update);
}

int Sha512Finish(void* context, uint8_t* output, uint32_t reset) {
  Sha512Context* hash = HashContext<Sha512Context>(context);
  return hash && Sha512Final(hash, output, reset ? 1 : 0) == 1 ? 0 : 1;
}

// Computes the inner hash over key block and message, then the outer hash over key block and inner
// digest. An outputLength below 64 keeps the leading bytes: 32 gives the first half of the digest.
int HmacSha512(const uint8_t* key, uint32_t keyLength, TOVRIX::ReadFunction reader,
               void* readerContext, uint8_t* output, uint32_t outputLength) {
  if ((!key && keyLength) || !reader || !output || outputLength == 0 ||
      outputLength > kSha512DigestSize || keyLength > INT32_MAX)
    return 1;
  uint8_t block[kSha512Block] = {};
  Sha512Context context;
  // A key over 128 bytes is replaced by its 64-byte digest. Shorter ones are copied, and in both
  // cases the rest of the block stays zero from its initializer.
  if (keyLength > kSha512Block) {
    Sha512Init(&context);
    Sha512Update(&context, key, static_cast<int32_t>(keyLength));
    Sha512Final(&context, block, 1);
  } else if (keyLength) {
    std::memcpy(block, key, keyLength);
  }
  uint8_t pad[kSha512Block];
  for (size_t i = 0; i < kSha512Block; ++i) pad[i] = block[i] ^ 0x36;
  Sha512Init(&context);
  Sha512Update(&context, pad, kSha512Block);
  uint8_t piece[4096];
  int result = 0;
  for (;;) {
    const uint32_t got = reader(readerContext, piece, sizeof piece);
    if (got == 0) break;
    if (got > sizeof piece) {
      // Breaking out rather than returning lets the wipes below run. The hashes still complete,
      // but their result is not copied out.
      result = 1;
      break;
    }
    Sha512Update(&context, piece, static_cast<int32_t>(got));
  }
  uint8_t inner[kSha512DigestSize];
  // The final 1 asks for a reset, which the outer hash relies on: it starts with an update and no
  // Sha512Init of its own.
  Sha512Final(&context, inner, 1);
  for (size_t i = 0; i < kSha512Block; ++i) pad[i] = block[i] ^ 0x5c;
  Sha512Update(&context, pad, kSha512Block);
  Sha512Update(&context, inner, sizeof inner);
  uint8_t digest[kSha512DigestSize];
  Sha512Final(&context, digest, 1);
  // On a failed read the caller's output is left untouched.
  if (result == 0) std::memcpy(output, digest, outputLength);
  platform::WipeBytes(block, sizeof block);
  platform::WipeBytes(pad, sizeof pad);
  platform::WipeBytes(piece, sizeof piece);
  platform::WipeBytes(inner, sizeof inner);
  platform::WipeBytes(digest, sizeof digest);
  platform::WipeBytes(&context, sizeof context);
  return result;
}

int EccLengths(uint32_t curve, uint32_t* privateKeyLength, uint32_t* publicKeyLength,
               uint32_t* coordinateLength) {
  // Curve number 0, P-521, is the only one accepted. Each length pointer may be null and is then
  // skipped.
  if (curve != 0) return 1;
  if (privateKeyLength) *privateKeyLength = kP521Coordinate;
  if (publicKeyLength) *publicKeyLength = kP521Compressed;
  if (coordinateLength) *coordinateLength = kP521Coordinate;
  return 0;
}

// The answer rests on whether the point decodes. With too little room the result is still 0, while
// output and outputLength stay unchanged.
int EccCheckPoint(uint32_t curve, const uint8_t* point, uint32_t pointLength, uint8_t* output,
                  uint32_t* outputLength) {
  if (curve != 0 || !point || pointLength == 0 || pointLength > INT32_MAX) return 1;
  P521Point decoded;
  if (P521DecodePoint(static_cast<int32_t>(pointLength), point, &decoded) != 0) return 1;
  // The uncompressed form, where there is room; callers only test the result.
  if (output && outputLength && *outputLength >= 1 + 2 * kP521Coordinate) {
    output[0] = 0x04;
    for (uint32_t i = 0; i < kP521Coordinate; ++i) {
      // The words are 32 bits with the least significant first, while the output is big-endian.
      // For i = 0, bit is 520, so the byte comes from word 16 shifted by 8; for i = 65 it is the
      // low byte of word 0.
      const uint32_t bit = (kP521Coordinate - 1 - i) * 8;
      output[1 + i] = static_cast<uint8_t>(decoded.x.words[bit / 32] >> (bit % 32));
      output[1 + kP521Coordinate + i] = static_cast<uint8_t>(decoded.y.words[bit / 32] >> (bit % 32));
    }
    *outputLength = 1 + 2 * kP521Coordinate;
  }
  return 0;
}

// The agreed value is the raw x coordinate of scalar times peer point, with no key derivation
// applied. The peer key may be compressed or uncompressed, as its first byte tells OpenSSL which.
int EcdhAgree(uint32_t curve, const uint8_t* publicKey, uint32_t publicKeyLength,
              const uint8_t* privateKey, uint32_t privateKeyLength, uint8_t* output,
              uint32_t* outputLength) {
  if (curve != 0 || !publicKey || !privateKey || !output || !outputLength ||
      *outputLength < kP521Coordinate || privateKeyLength == 0 || privateKeyLength > kP521Coordinate ||
      publicKeyLength == 0 || publicKeyLength > 1 + 2 * kP521Coordinate)
    return 1;
  const EC_GROUP* group = P521Group();
  if (!group) return 1;
  // The secure variants draw on OpenSSL's secure heap when one is set up, as these numbers hold or
  // derive from the private key.
  BN_CTX* numbers = BN_CTX_secure_new();
  BIGNUM* scalar = BN_secure_new();
  EC_POINT* peer = EC_POINT_new(group);
  EC_POINT* shared = EC_POINT_new(group);
  BIGNUM* x = BN_secure_new();
  int result = 1;
  // The chain stops at the first failure and falls through to the frees. The scalar must lie
  // between 1 and the group order minus 1, and the peer must be on the curve before it is
  // multiplied. Infinity is ruled out first because it has no x coordinate. The padded write keeps
  // leading zeros, so both sides get the same 66 bytes.
  if (numbers && scalar && peer && shared && x &&
      BN_bin2bn(privateKey, static_cast<int>(privateKeyLength), scalar) &&
      !BN_is_zero(scalar) && BN_cmp(scalar, EC_GROUP_get0_order(group)) < 0 &&
      EC_POINT_oct2point(group, peer, publicKey, publicKeyLength, numbers) == 1 &&
      EC_POINT_is_on_curve(group, peer, numbers) == 1 &&
      EC_POINT_mul(group, shared, nullptr, peer, scalar, numbers) == 1 &&
      !EC_POINT_is_at_infinity(group, shared) &&
      EC_POINT_get_affine_coordinates(group, shared, x, nullptr, numbers) == 1 &&
      BN_bn2binpad(x, output, kP521Coordinate) == static_cast<int>(kP521Coordinate)) {
    *outputLength = kP521Coordinate;
    result = 0;
  }
  // These calls accept null, so a partly failed setup needs no separate path. The peer point is
  // public and is freed without clearing.
  BN_clear_free(x);
  EC_POINT_clear_free(shared);
  EC_POINT_free(peer);
  BN_clear_free(scalar);
  BN_CTX_free(numbers);
  return result;
}

}  // namespace QOR_CFP::engine
