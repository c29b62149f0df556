#pragma once
// The crypto engine binding: one forwarder per entry of the engine's table.
// The engine is built in (nothing is loaded from disk); Initialize and
// Uninitialize are counted, so one user's release never unbinds the
// engine under another. Every entry answers 0 on success; a forwarder
// answers 2, with a level-1 line, when nothing is bound or its entry is
// absent.

#include <cstddef>
#include <cstdint>

namespace TOVRIX {

// Pulls input: fills up to length bytes, answers how many (0 at the end).
using ReadFunction = uint32_t (*)(void* context, uint8_t* buffer, uint32_t length);
// Takes output: answers true when it took the bytes.
using WriteFunction = bool (*)(void* context, const uint8_t* data, uint32_t length);

// The caller's context buffer for the SHA entries.
inline constexpr size_t kHashContextSize = 216;

bool Initialize();
void Uninitialize();

int SelfTest();
int ShowStatus();
int GetLastCryptoError();
int GetRandomData(uint8_t* buffer, uint32_t length);
int AddEntropy(const uint8_t* data, uint32_t length);

// key, its length, the block size, a 16-byte IV (never written), then the
// input reader and the output writer with their contexts.
#define TOVRIX_CIPHER_ENTRY(name)                                                            \
  int name(const uint8_t* key, uint32_t keyLength, uint32_t blockSize, const uint8_t* iv, \
           ReadFunction reader, void* readerContext, WriteFunction writer, void* writerContext);
TOVRIX_CIPHER_ENTRY(TDES_ECB_Encode)
TOVRIX_CIPHER_ENTRY(TDES_ECB_Decode)
TOVRIX_CIPHER_ENTRY(TDES_CBC_Encode)
TOVRIX_CIPHER_ENTRY(TDES_CBC_Decode)
TOVRIX_CIPHER_ENTRY(AES_ECB_Encode)
TOVRIX_CIPHER_ENTRY(AES_ECB_Decode)
TOVRIX_CIPHER_ENTRY(AES_CBC_Encode)
TOVRIX_CIPHER_ENTRY(AES_CBC_Decode)
#undef TOVRIX_CIPHER_ENTRY

// Reset(context); Update(context, data, length); Digest(context, output,
// reset); DigestMessage(reader, its context, output, output length).
#define TOVRIX_HASH_ENTRIES(prefix)                                                         \
  int prefix##_Reset(void* context);                                                       \
  int prefix##_Update(void* context, const void* data, uint32_t length);                   \
  int prefix##_Digest(void* context, uint8_t* output, uint32_t reset);                     \
  int prefix##_DigestMessage(ReadFunction reader, void* readerContext, uint8_t* output, \
                             uint32_t outputLength);
TOVRIX_HASH_ENTRIES(SHA1)
TOVRIX_HASH_ENTRIES(SHA224)
TOVRIX_HASH_ENTRIES(SHA256)
TOVRIX_HASH_ENTRIES(SHA384)
TOVRIX_HASH_ENTRIES(SHA512)
#undef TOVRIX_HASH_ENTRIES

// key and its length, the message through the reader, the output and its
// length.
#define TOVRIX_HMAC_ENTRY(name)                                                              \
  int name(const uint8_t* key, uint32_t keyLength, ReadFunction reader, void* readerContext, \
           uint8_t* output, uint32_t outputLength);
TOVRIX_HMAC_ENTRY(HMAC_SHA1_DigestMessage)
TOVRIX_HMAC_ENTRY(HMAC_SHA224_DigestMessage)
TOVRIX_HMAC_ENTRY(HMAC_SHA256_DigestMessage)
TOVRIX_HMAC_ENTRY(HMAC_SHA384_DigestMessage)
TOVRIX_HMAC_ENTRY(HMAC_SHA512_DigestMessage)
#undef TOVRIX_HMAC_ENTRY

// Curve 0 is P-521: private key 66 bytes, public key 67 (compressed point),
// coordinate 66. reserved is not written.
int ECC_Get_Length(uint32_t curve, uint32_t* privateKeyLength, uint32_t* publicKeyLength,
                   uint32_t* reserved, uint32_t* coordinateLength);
int ECC_Generate_KeyPair(uint32_t curve, uint8_t* privateKey, uint32_t privateKeyLength,
                         uint8_t* publicKey, uint32_t publicKeyLength);
int ECDSA_Sign_Message(uint32_t curve, const uint8_t* privateKey, uint32_t privateKeyLength,
                       ReadFunction reader, void* readerContext, uint8_t* signature,
                       uint32_t* signatureLength);
int ECDSA_Verify_Message(uint32_t curve, const uint8_t* publicKey, uint32_t publicKeyLength,
                         ReadFunction reader, void* readerContext, const uint8_t* signature,
                         uint32_t signatureLength);
// The x coordinate of privateKey times the peer's point, big-endian and
// padded to the coordinate length; outputLength holds the room in and the
// written length out.
int ECDH_Key_Agreement(uint32_t curve, const uint8_t* publicKey, uint32_t publicKeyLength,
                       const uint8_t* privateKey, uint32_t privateKeyLength, uint8_t* output,
                       uint32_t* outputLength);
int ECMQV_Key_Agreement(uint32_t curve, const uint8_t* publicKey, uint32_t publicKeyLength,
                        const uint8_t* privateKey, uint32_t privateKeyLength, uint8_t* output,
                        uint32_t* outputLength);
// 0 exactly when the compressed point lies on the curve.
int ECC_Uncompress_PublicKey(uint32_t curve, const uint8_t* point, uint32_t pointLength,
                             uint8_t* output, uint32_t* outputLength);

// Test hooks. A failing engine makes the next binding Initialize answer
// false; an absent entry answers as a library without it would; a random
// source, while set, replaces the system's (answering false fails the call).
using RandomSource = bool (*)(uint8_t* buffer, uint32_t length);
void SetEngineAvailableForTesting(bool available);
void SetEntryAbsentForTesting(const char* name, bool absent);
void SetRandomSourceForTesting(RandomSource source);
// How many Initialize calls are not yet released.
int BindingCountForTesting();

}  // namespace TOVRIX
