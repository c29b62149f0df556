/*
 * Declares the cipher, random, hash, HMAC and P-521 operations, which keep hash state in
 * caller-owned contexts and move bulk data through reader and writer callbacks.
 */
#pragma once
// The entries the built-in crypto engine fills; the binding forwards to
// them. Each answers 0 on success and non-zero on any refusal.

#include "cfp/crypto/engine/Tovrix.h"

namespace QOR_CFP::engine {

int RandomBytes(uint8_t* buffer, uint32_t length);
// A null source puts RandomBytes back on OpenSSL's generator.
void SetRandomSource(TOVRIX::RandomSource source);

int AesCbc(bool encrypt, const uint8_t* key, uint32_t keyLength, uint32_t blockSize,
           const uint8_t* iv, TOVRIX::ReadFunction reader, void* readerContext,
           TOVRIX::WriteFunction writer, void* writerContext);

// One message runs as Reset, then any number of Adds, then Finish, all on the same context.
int Sha256Reset(void* context);
int Sha256Add(void* context, const void* data, uint32_t length);
int Sha256Finish(void* context, uint8_t* output, uint32_t reset);
int Sha512Reset(void* context);
int Sha512Add(void* context, const void* data, uint32_t length);
int Sha512Finish(void* context, uint8_t* output, uint32_t reset);

int HmacSha512(const uint8_t* key, uint32_t keyLength, TOVRIX::ReadFunction reader,
               void* readerContext, uint8_t* output, uint32_t outputLength);

int EccLengths(uint32_t curve, uint32_t* privateKeyLength, uint32_t* publicKeyLength,
               uint32_t* coordinateLength);
int EccCheckPoint(uint32_t curve, const uint8_t* point, uint32_t pointLength, uint8_t* output,
                  uint32_t* outputLength);
// On entry outputLength gives the room in output, at least 66 bytes; on success it holds the 66
// written.
int EcdhAgree(uint32_t curve, const uint8_t* publicKey, uint32_t publicKeyLength,
              const uint8_t* privateKey, uint32_t privateKeyLength, uint8_t* output,
              uint32_t* outputLength);

}  // namespace QOR_CFP::engine
