/*
 * Puts the built-in engine behind a counted binding and a bit table of available entries. The
 * first Initialize fills the table and sets the count to 1, later ones only raise the count, and
 * the Uninitialize that brings it back to 0 clears the table. A forwarder first asks Bound about
 * its own entry, then passes the call to the engine or returns kMissing. Entries the engine does
 * not fill share macros that log and return kMissing. The testing hooks change which entries
 * appear present and where random bytes come from.
 */
#include "cfp/crypto/engine/Tovrix.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "cfp/crypto/engine/BuiltInEngine.h"
#include "foundation/registry/RegKey.h"
#include "logging/debuglog/DebugLog.h"

namespace TOVRIX {
namespace {

// The engine's table, in its order.
enum Entry : int {
  // Each value is both a bit position in g_table and an index into kEntryNames, so a new entry
  // must go at the same place in both lists. kGetRandomData is 3, for example, so its bit is 0x8.
  // The 64-bit table also caps kEntryCount at 64.
  kSelfTest, kShowStatus, kGetLastCryptoError, kGetRandomData, kAddEntropy,
  kTDES_ECB_Encode, kTDES_ECB_Decode, kTDES_CBC_Encode, kTDES_CBC_Decode,
  kAES_ECB_Encode, kAES_ECB_Decode, kAES_CBC_Encode, kAES_CBC_Decode,
  kSHA1_Reset, kSHA1_Update, kSHA1_Digest, kSHA1_DigestMessage,
  kSHA224_Reset, kSHA224_Update, kSHA224_Digest, kSHA224_DigestMessage,
  kSHA256_Reset, kSHA256_Update, kSHA256_Digest, kSHA256_DigestMessage,
  kSHA384_Reset, kSHA384_Update, kSHA384_Digest, kSHA384_DigestMessage,
  kSHA512_Reset, kSHA512_Update, kSHA512_Digest, kSHA512_DigestMessage,
  kHMAC_SHA1_DigestMessage, kHMAC_SHA224_DigestMessage, kHMAC_SHA256_DigestMessage,
  kHMAC_SHA384_DigestMessage, kHMAC_SHA512_DigestMessage,
  kECC_Get_Length, kECC_Generate_KeyPair, kECDSA_Sign_Message, kECDSA_Verify_Message,
  kECDH_Key_Agreement, kECMQV_Key_Agreement, kECC_Uncompress_PublicKey,
  kEntryCount
};

// These strings appear in the log and are what SetEntryAbsentForTesting matches against. A missing
// or swapped name would make both point at the wrong entry.
constexpr const char* kEntryNames[kEntryCount] = {
    "SelfTest", "ShowStatus", "GetLastCryptoError", "GetRandomData", "AddEntropy",
    "TDES_ECB_Encode", "TDES_ECB_Decode", "TDES_CBC_Encode", "TDES_CBC_Decode",
    "AES_ECB_Encode", "AES_ECB_Decode", "AES_CBC_Encode", "AES_CBC_Decode",
    "SHA1_Reset", "SHA1_Update", "SHA1_Digest", "SHA1_DigestMessage",
    "SHA224_Reset", "SHA224_Update", "SHA224_Digest", "SHA224_DigestMessage",
    "SHA256_Reset", "SHA256_Update", "SHA256_Digest", "SHA256_DigestMessage",
    "SHA384_Reset", "SHA384_Update", "SHA384_Digest", "SHA384_DigestMessage",
    "SHA512_Reset", "SHA512_Update", "SHA512_Digest", "SHA512_DigestMessage",
    "HMAC_SHA1_DigestMessage", "HMAC_SHA224_DigestMessage", "HMAC_SHA256_DigestMessage",
    "HMAC_SHA384_DigestMessage", "HMAC_SHA512_DigestMessage",
    "ECC_Get_Length", "ECC_Generate_KeyPair", "ECDSA_Sign_Message", "ECDSA_Verify_Message",
    "ECDH_Key_Agreement", "ECMQV_Key_Agreement", "ECC_Uncompress_PublicKey"};

// The 1 is widened before the shift because entries run past 31, where shifting a plain int would
// overflow.
constexpr uint64_t Bit(Entry entry) { return uint64_t{1} << entry; }

// The entries the built-in engine fills; the rest stay absent.
constexpr uint64_t kBuiltIn =
    Bit(kGetRandomData) | Bit(kAES_CBC_Encode) | Bit(kAES_CBC_Decode) | Bit(kSHA256_Reset) |
    Bit(kSHA256_Update) | Bit(kSHA256_Digest) | Bit(kSHA512_Reset) | Bit(kSHA512_Update) |
    Bit(kSHA512_Digest) | Bit(kHMAC_SHA512_DigestMessage) | Bit(kECC_Get_Length) |
    Bit(kECDH_Key_Agreement) | Bit(kECC_Uncompress_PublicKey);

// Differs from the engine's own 0 and 1, so a caller can tell an absent entry or a missing
// Initialize from a refused request.
constexpr int kMissing = 2;

// Keeps changes to the count and the table together when several threads initialize and release.
std::mutex g_bindLock;
// Initialize calls not yet released. Forwarders read it alone: the table
// is complete before the count leaves 0.
std::atomic<int> g_bindings{0};
// One bit per Entry, and 0 while nothing is bound.
std::atomic<uint64_t> g_table{0};
// Read only when the count is 0, so turning it off does not disturb a binding already held.
std::atomic<bool> g_engineAvailable{true};
// Entries hidden by tests. The mask outlives Uninitialize and is applied again at the next first
// Initialize.
std::atomic<uint64_t> g_absentForTesting{0};

// Tests the count before the table so the log can tell a forgotten Initialize from an entry that
// is absent. The acquire load of the count pairs with the release store in Initialize: a thread
// that sees 1 also sees the filled table.
bool Bound(Entry entry) {
  if (g_bindings.load(std::memory_order_acquire) == 0) {
    DebugLog(1, "TOVRIX.dll is not initialized. Please call TOVRIX::Initialize.");
    return false;
  }
  if ((g_table.load(std::memory_order_acquire) & Bit(entry)) == 0) {
    DebugLog(1, "Function %s not found in TOVRIX.dll.", kEntryNames[entry]);
    return false;
  }
  return true;
}

// The engine is built in; a configured library folder has no effect. Said
// once per process.
void NoteIgnoredLibraryPath() {
  static std::once_flag noted;
  // Returning early because the key will not open also uses up the flag, so the registry is not
  // consulted again.
  std::call_once(noted, [] {
    RegKey key;
    if (!key.Open(win::HKEY_LOCAL_MACHINE, "software\\orvanta\\driftwhale enterprise server\\dispatcher",
                  false, win::KEY_READ))
      return;
    std::string folder;
    if (key.QueryString("CryptoLibraryPath", &folder))
      DebugLog(3, "CryptoLibraryPath \"%s\" ignored: the crypto engine is built in.", folder.c_str());
  });
}

}  // namespace

bool Initialize() {
  std::lock_guard<std::mutex> guard(g_bindLock);
  // Already bound, so the table is left alone and only the count rises. Relaxed order is enough
  // for this read because the lock is held.
  if (g_bindings.load(std::memory_order_relaxed) > 0) {
    g_bindings.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }
  // A failed Initialize leaves the count at 0, so its caller has nothing to release.
  if (!g_engineAvailable.load()) return false;
  NoteIgnoredLibraryPath();
  // The table goes in before the count. In the other order a forwarder could see a count of 1 with
  // an empty table and report a present entry as not found.
  g_table.store(kBuiltIn & ~g_absentForTesting.load(), std::memory_order_release);
  g_bindings.store(1, std::memory_order_release);
  return true;
}

void Uninitialize() {
  std::lock_guard<std::mutex> guard(g_bindLock);
  // A surplus release is ignored, which keeps the count from going below 0.
  if (g_bindings.load(std::memory_order_relaxed) == 0) return;
  // fetch_sub returns the value before the subtraction, so 1 means this was the last holder. After
  // two Initialize calls, the first release sees 2 and keeps the table; the second sees 1 and
  // clears it.
  if (g_bindings.fetch_sub(1, std::memory_order_acq_rel) == 1) g_table.store(0, std::memory_order_release);
}

// An entry the engine leaves absent: the forwarder only reports it.
#define TOVRIX_ABSENT(entry) \
  Bound(k##entry);           \
  return kMissing;

// Bound is called here just for its log line. Its answer is dropped, since kMissing is right
// whether the binding or the entry is lacking.
int SelfTest() { TOVRIX_ABSENT(SelfTest) }
int ShowStatus() { TOVRIX_ABSENT(ShowStatus) }
int GetLastCryptoError() { TOVRIX_ABSENT(GetLastCryptoError) }
int AddEntropy(const uint8_t*, uint32_t) { TOVRIX_ABSENT(AddEntropy) }

int GetRandomData(uint8_t* buffer, uint32_t length) {
  // The table check comes first, so even a zero-length request gets kMissing while unbound.
  if (!Bound(kGetRandomData)) return kMissing;
  return QOR_CFP::engine::RandomBytes(buffer, length);
}

#define TOVRIX_ABSENT_CIPHER(name)                                                           \
  int name(const uint8_t*, uint32_t, uint32_t, const uint8_t*, ReadFunction, void*, WriteFunction, \
           void*) {                                                                            \
    TOVRIX_ABSENT(name)                                                                        \
  }
// The name given must match an Entry without its k, because the macro pastes the k on to find the
// bit.
TOVRIX_ABSENT_CIPHER(TDES_ECB_Encode)
TOVRIX_ABSENT_CIPHER(TDES_ECB_Decode)
TOVRIX_ABSENT_CIPHER(TDES_CBC_Encode)
TOVRIX_ABSENT_CIPHER(TDES_CBC_Decode)
TOVRIX_ABSENT_CIPHER(AES_ECB_Encode)
TOVRIX_ABSENT_CIPHER(AES_ECB_Decode)

int AES_CBC_Encode(const uint8_t* key, uint32_t keyLength, uint32_t blockSize, const uint8_t* iv,
                   ReadFunction reader, void* readerContext, WriteFunction writer, void* writerContext) {
  // Encode and decode have separate bits although both end in AesCbc, so either can be absent
  // while the other works.
  if (!Bound(kAES_CBC_Encode)) return kMissing;
  return QOR_CFP::engine::AesCbc(true, key, keyLength, blockSize, iv, reader, readerContext, writer,
                                 writerContext);
}

int AES_CBC_Decode(const uint8_t* key, uint32_t keyLength, uint32_t blockSize, const uint8_t* iv,
                   ReadFunction reader, void* readerContext, WriteFunction writer, void* writerContext) {
  if (!Bound(kAES_CBC_Decode)) return kMissing;
  return QOR_CFP::engine::AesCbc(false, key, keyLength, blockSize, iv, reader, readerContext, writer,
                                 writerContext);
}

#define TOVRIX_ABSENT_HASH(prefix)                                                               \
  int prefix##_Reset(void*) { TOVRIX_ABSENT(prefix##_Reset) }                                    \
  int prefix##_Update(void*, const void*, uint32_t) { TOVRIX_ABSENT(prefix##_Update) }           \
  int prefix##_Digest(void*, uint8_t*, uint32_t) { TOVRIX_ABSENT(prefix##_Digest) }              \
  int prefix##_DigestMessage(ReadFunction, void*, uint8_t*, uint32_t) {                          \
    TOVRIX_ABSENT(prefix##_DigestMessage)                                                        \
  }
// Each line defines four functions, from Reset to DigestMessage, and needs the four matching Entry
// values. SHA256 and SHA512 are written out because their first three reach the engine.
TOVRIX_ABSENT_HASH(SHA1)
TOVRIX_ABSENT_HASH(SHA224)
TOVRIX_ABSENT_HASH(SHA384)

int SHA256_Reset(void* context) {
  if (!Bound(kSHA256_Reset)) return kMissing;
  // The caller owns the context and passes the same one to SHA256_Update and SHA256_Digest. The
  // binding keeps no hash state itself.
  return QOR_CFP::engine::Sha256Reset(context);
}
int SHA256_Update(void* context, const void* data, uint32_t length) {
  if (!Bound(kSHA256_Update)) return kMissing;
  return QOR_CFP::engine::Sha256Add(context, data, length);
}
int SHA256_Digest(void* context, uint8_t* output, uint32_t reset) {
  if (!Bound(kSHA256_Digest)) return kMissing;
  return QOR_CFP::engine::Sha256Finish(context, output, reset);
}
// The one-call form is absent even though the stepwise one is present, so a whole message has to
// go through Reset, Update and Digest.
int SHA256_DigestMessage(ReadFunction, void*, uint8_t*, uint32_t) { TOVRIX_ABSENT(SHA256_DigestMessage) }

int SHA512_Reset(void* context) {
  if (!Bound(kSHA512_Reset)) return kMissing;
  return QOR_CFP::engine::Sha512Reset(context);
}
int SHA512_Update(void* context, const void* data, uint32_t length) {
  if (!Bound(kSHA512_Update)) return kMissing;
  return QOR_CFP::engine::Sha512Add(context, data, length);
}
int SHA512_Digest(void* context, uint8_t* output, uint32_t reset) {
  // Checked on every step, so a hash begun while bound gets kMissing here if the last binding is
  // released in between.
  if (!Bound(kSHA512_Digest)) return kMissing;
  return QOR_CFP::engine::Sha512Finish(context, output, reset);
}
int SHA512_DigestMessage(ReadFunction, void*, uint8_t*, uint32_t) { TOVRIX_ABSENT(SHA512_DigestMessage) }

#define TOVRIX_ABSENT_HMAC(name) \
  int name(const uint8_t*, uint32_t, ReadFunction, void*, uint8_t*, uint32_t) { TOVRIX_ABSENT(name) }
// Only the SHA-512 HMAC reaches the engine; these four log and return kMissing without calling the
// reader or touching the output.
TOVRIX_ABSENT_HMAC(HMAC_SHA1_DigestMessage)
TOVRIX_ABSENT_HMAC(HMAC_SHA224_DigestMessage)
TOVRIX_ABSENT_HMAC(HMAC_SHA256_DigestMessage)
TOVRIX_ABSENT_HMAC(HMAC_SHA384_DigestMessage)

int HMAC_SHA512_DigestMessage(const uint8_t* key, uint32_t keyLength, ReadFunction reader,
                              void* readerContext, uint8_t* output, uint32_t outputLength) {
  if (!Bound(kHMAC_SHA512_DigestMessage)) return kMissing;
  return QOR_CFP::engine::HmacSha512(key, keyLength, reader, readerContext, output, outputLength);
}

// The unnamed fourth pointer is neither read nor written, so the caller's variable keeps its
// value.
int ECC_Get_Length(uint32_t curve, uint32_t* privateKeyLength, uint32_t* publicKeyLength, uint32_t*,
                   uint32_t* coordinateLength) {
  if (!Bound(kECC_Get_Length)) return kMissing;
  return QOR_CFP::engine::EccLengths(curve, privateKeyLength, publicKeyLength, coordinateLength);
}

int ECC_Generate_KeyPair(uint32_t, uint8_t*, uint32_t, uint8_t*, uint32_t) {
  TOVRIX_ABSENT(ECC_Generate_KeyPair)
}
int ECDSA_Sign_Message(uint32_t, const uint8_t*, uint32_t, ReadFunction, void*, uint8_t*, uint32_t*) {
  TOVRIX_ABSENT(ECDSA_Sign_Message)
}
int ECDSA_Verify_Message(uint32_t, const uint8_t*, uint32_t, ReadFunction, void*, const uint8_t*,
                         uint32_t) {
  // kMissing is non-zero, so a caller that tests for 0 cannot take an absent check for a verified
  // signature.
  TOVRIX_ABSENT(ECDSA_Verify_Message)
}

int ECDH_Key_Agreement(uint32_t curve, const uint8_t* publicKey, uint32_t publicKeyLength,
                       const uint8_t* privateKey, uint32_t privateKeyLength, uint8_t* output,
                       uint32_t* outputLength) {
  if (!Bound(kECDH_Key_Agreement)) return kMissing;
  return QOR_CFP::engine::EcdhAgree(curve, publicKey, publicKeyLength, privateKey, privateKeyLength,
                                    output, outputLength);
}

int ECMQV_Key_Agreement(uint32_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint8_t*,
                        uint32_t*) {
  TOVRIX_ABSENT(ECMQV_Key_Agreement)
}

int ECC_Uncompress_PublicKey(uint32_t curve, const uint8_t* point, uint32_t pointLength,
                             uint8_t* output, uint32_t* outputLength) {
  if (!Bound(kECC_Uncompress_PublicKey)) return kMissing;
  // A result of 0 says the point decoded, not that output was filled: that also needs 133 bytes of
  // room, one for the form byte and 66 for each coordinate.
  return QOR_CFP::engine::EccCheckPoint(curve, point, pointLength, output, outputLength);
}

void SetEngineAvailableForTesting(bool available) { g_engineAvailable.store(available); }

// Changes the stored mask and the live table, so the effect is immediate and also lasts into later
// bindings. A name that matches no entry changes nothing.
void SetEntryAbsentForTesting(const char* name, bool absent) {
  for (int i = 0; i < kEntryCount; ++i) {
    if (std::strcmp(kEntryNames[i], name) != 0) continue;
    const uint64_t bit = Bit(static_cast<Entry>(i));
    if (absent) {
      g_absentForTesting.fetch_or(bit);
      g_table.fetch_and(~bit);
    } else {
      g_absentForTesting.fetch_and(~bit);
      std::lock_guard<std::mutex> guard(g_bindLock);
      // Masking with kBuiltIn keeps an entry the engine does not fill from being marked present.
      // The lock stops the last release from slipping in between the test and the update, which
      // would leave a bit set in a cleared table.
      if (g_bindings.load() > 0) g_table.fetch_or(bit & kBuiltIn);
    }
  }
}

// Takes effect at once and needs no binding, as the source is held by the engine and not in the
// table.
void SetRandomSourceForTesting(RandomSource source) { QOR_CFP::engine::SetRandomSource(source); }

// Gives the number of Initialize calls still to be released, which lets a test check that they are
// balanced.
int BindingCountForTesting() { return g_bindings.load(); }

}  // namespace TOVRIX
