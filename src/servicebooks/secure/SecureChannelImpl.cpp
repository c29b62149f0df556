/*
 * Runs both ends of an encrypted message channel with one class; the ends differ only in their
 * role names. The constructor turns the shared secret into a curve base point and makes a fresh
 * key pair on it. SetPeerPublicKey then derives an encryption and an authentication key for each
 * direction, and must succeed before Encode or Decode will work. Ends with different secrets start
 * from different base points, so their keys do not match and Decode fails. Failures in these steps
 * are thrown as SecureChannelError.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "cfp/crypto/engine/Tovrix.h"
#include "platform/core/Wipe.h"
#include "servicebooks/secure/SecureChannel.h"

namespace {

constexpr uint32_t kCurve = 0;
// Room for either key of the pair; the constructor refuses a curve whose lengths exceed it.
constexpr size_t kKeyRoom = 128;
constexpr size_t kSymmetricKey = 32;
constexpr size_t kMac = 64;
constexpr size_t kSequence = 8;
constexpr size_t kBlock = 16;
// A candidate base point that no x near the secret's digest turns into a
// point means a broken engine, not bad luck.
constexpr int kBasePointTries = 10000;

// Feeds a memory block to the engine through its read callback. With 100 bytes and a room of 64
// the calls return 64, 36 and then 0, which marks the end.
struct MemoryReader {
  const uint8_t* data;
  size_t length;
  size_t at = 0;
  static uint32_t Read(void* context, uint8_t* buffer, uint32_t room) {
    auto* self = static_cast<MemoryReader*>(context);
    const size_t take = std::min<size_t>(room, self->length - self->at);
    if (take) std::memcpy(buffer, self->data + self->at, take);
    self->at += take;
    return static_cast<uint32_t>(take);
  }
};

struct MemoryWriter {
  uint8_t* data;
  size_t room;
  size_t written = 0;
  static bool Write(void* context, const uint8_t* bytes, uint32_t length) {
    auto* self = static_cast<MemoryWriter*>(context);
    // Comparing with the remaining room avoids an overflowing sum. A piece that does not fit is
    // refused whole, with nothing written.
    if (length > self->room - self->written) return false;
    std::memcpy(self->data + self->written, bytes, length);
    self->written += length;
    return true;
  }
};

// A heap block wiped before it is freed.
class SecretBuffer {
 public:
  explicit SecretBuffer(size_t size) : data_(new uint8_t[size ? size : 1]()), size_(size) {}
  ~SecretBuffer() { platform::WipeBytes(data_.get(), size_); }
  uint8_t* get() { return data_.get(); }
  size_t size() const { return size_; }
  std::unique_ptr<uint8_t[]> release() { return std::move(data_); }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_;
};

bool Hmac(const uint8_t* key, const uint8_t* data, size_t length, uint8_t* mac) {
  MemoryReader reader{data, length};
  return TOVRIX::HMAC_SHA512_DigestMessage(key, kSymmetricKey, MemoryReader::Read, &reader, mac, kMac) == 0;
}

// Gathers the differences of all bytes before judging, so the time taken does not tell how many
// leading bytes matched.
bool EqualInConstantTime(const uint8_t* a, const uint8_t* b, size_t length) {
  uint8_t difference = 0;
  for (size_t i = 0; i < length; ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

class SecureChannelImpl final : public SecureChannel {
 public:
  SecureChannelImpl(bool initiator, const uint8_t* secret, uint32_t secretLength);
  ~SecureChannelImpl() override;
  const uint8_t* GetPublicKey(uint32_t* length) const override;
  void SetPeerPublicKey(const uint8_t* key, uint32_t length) override;
  std::unique_ptr<uint8_t[]> Encode(const uint8_t* data, uint32_t length, uint32_t* outLength) override;
  std::unique_ptr<uint8_t[]> Decode(const uint8_t* data, uint32_t length, uint32_t* outLength) override;

 private:
  // Holds one binding of the engine for the channel's life.
  struct EngineBinding {
    EngineBinding() {
      if (!TOVRIX::Initialize()) throw SecureChannelError("TOVRIX::Initialize() failed");
    }
    ~EngineBinding() { TOVRIX::Uninitialize(); }
  };

  void DeriveBasePoint(const uint8_t* secret, uint32_t secretLength, uint8_t* point);
  void DeriveKey(const uint8_t* z, uint32_t zLength, const char* role, const char* label, uint8_t* key);

  // Declared first, so the engine is bound before the constructor body uses it and released after
  // the destructor body has run. If the constructor throws, this member is still destroyed and the
  // binding given back.
  EngineBinding engine_;
  // The role names go into the key derivation. Each end's own role is the other's peer role, which
  // is what pairs the keys.
  const char* ownRole_;
  const char* peerRole_;
  uint32_t curve_ = kCurve;
  uint32_t publicKeyLength_ = 0;
  uint32_t privateKeyLength_ = 0;
  uint32_t coordinateLength_ = 0;
  uint8_t publicKey_[kKeyRoom] = {};
  uint8_t privateKey_[kKeyRoom] = {};
  uint8_t ownEncryptionKey_[kSymmetricKey] = {};
  uint8_t peerEncryptionKey_[kSymmetricKey] = {};
  uint8_t ownAuthenticationKey_[kSymmetricKey] = {};
  uint8_t peerAuthenticationKey_[kSymmetricKey] = {};
  // Set once all four keys are derived; Encode and Decode refuse to run before that.
  bool keyed_ = false;
  // The number of the last message sent; the first message carries 1.
  uint64_t sendSequence_ = 0;
  // The highest number accepted so far. Starting at 0, it lets the first message, number 1, pass.
  uint64_t receiveSequence_ = 0;
};

SecureChannelImpl::SecureChannelImpl(bool initiator, const uint8_t* secret, uint32_t secretLength)
    : ownRole_(initiator ? "Initiator" : "Responder"), peerRole_(initiator ? "Responder" : "Initiator") {
  try {
    // A compressed point is one prefix byte and the x coordinate, so a 32-byte coordinate needs a
    // 33-byte public key. The later code writes into fixed arrays by these lengths and relies on
    // this check.
    if (TOVRIX::ECC_Get_Length(curve_, &privateKeyLength_, &publicKeyLength_, nullptr, &coordinateLength_) != 0 ||
        privateKeyLength_ == 0 || privateKeyLength_ > kKeyRoom || coordinateLength_ == 0 ||
        coordinateLength_ + 1 > kKeyRoom || publicKeyLength_ != coordinateLength_ + 1)
      throw SecureChannelError("Unexpected Runtime Error (1)");
    uint8_t basePoint[kKeyRoom] = {};
    DeriveBasePoint(secret, secretLength, basePoint);
    if (TOVRIX::GetRandomData(privateKey_, privateKeyLength_) != 0)
      throw SecureChannelError("Unexpected Runtime Error (2)");
    privateKey_[0] = 0;
    // Whatever the random bytes are, this bit is set, so the private key cannot be zero.
    privateKey_[privateKeyLength_ - 1] |= 2;
    // The agreement gives only an x coordinate, so the prefix is fixed. The two points with the
    // same x are negatives of each other and lead to the same x in the peer's agreement, so the
    // choice does not alter the shared value.
    publicKey_[0] = 0x02;
    uint32_t room = publicKeyLength_ - 1;
    if (TOVRIX::ECDH_Key_Agreement(curve_, basePoint, publicKeyLength_, privateKey_, privateKeyLength_,
                                   publicKey_ + 1, &room) != 0)
      throw SecureChannelError("Unexpected Runtime Error (3)");
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the private key has
    // to be wiped here.
    platform::WipeBytes(privateKey_, sizeof privateKey_);
    throw;
  }
}

SecureChannelImpl::~SecureChannelImpl() {
  platform::WipeBytes(publicKey_, sizeof publicKey_);
  platform::WipeBytes(privateKey_, sizeof privateKey_);
  platform::WipeBytes(ownEncryptionKey_, sizeof ownEncryptionKey_);
  platform::WipeBytes(peerEncryptionKey_, sizeof peerEncryptionKey_);
  platform::WipeBytes(ownAuthenticationKey_, sizeof ownAuthenticationKey_);
  platform::WipeBytes(peerAuthenticationKey_, sizeof peerAuthenticationKey_);
}

// The base point: the secret's SHA-512 as an x coordinate, raised until it
// lies on the curve.
void SecureChannelImpl::DeriveBasePoint(const uint8_t* secret, uint32_t secretLength, uint8_t* point) {
  alignas(8) uint8_t context[TOVRIX::kHashContextSize];
  uint8_t digest[kMac] = {};
  const bool hashed = TOVRIX::SHA512_Reset(context) == 0 &&
                      TOVRIX::SHA512_Update(context, secret, secret ? secretLength : 0) == 0 &&
                      TOVRIX::SHA512_Digest(context, digest, 1) == 0;
  platform::WipeBytes(context, sizeof context);
  if (!hashed) throw SecureChannelError("Unexpected Runtime Error (1)");
  const uint32_t length = coordinateLength_;
  uint8_t* x = point + 1;
  point[0] = 0x02;
  // The digest is set against the right end of the coordinate: a 32-byte coordinate takes its
  // first 32 bytes, a 66-byte one takes all 64 after two bytes that stay zero from the caller's
  // cleared array.
  const uint32_t n = std::min<uint32_t>(length, kMac);
  std::memcpy(x + (length - n), digest, n);
  platform::WipeBytes(digest, sizeof digest);
  x[0] = 0;
  uint8_t uncompressed[256];
  // Uncompressing serves only as the test whether x lies on the curve; its output is not used.
  // Both ends walk the same candidates from the same digest, so they stop at the same point.
  for (int tries = 0;; ++tries) {
    uint32_t room = sizeof uncompressed;
    if (TOVRIX::ECC_Uncompress_PublicKey(curve_, point, length + 1, uncompressed, &room) == 0) return;
    if (tries == kBasePointTries) throw SecureChannelError("Unexpected Runtime Error (1)");
    // Adds one to x as a big-endian number, carrying leftwards: an ending of 01 FF becomes 02 00.
    // The first byte is then forced back to zero, as it was at the start.
    for (uint32_t i = length; i-- > 0;)
      if (++x[i] != 0) break;
    x[0] = 0;
  }
}

// The key is the SHA-256 of z, the role, the label and z again, with the texts taken without their
// terminators. The labels begin with a blank, so the hashed text reads "Initiator Encryption Key".
// Both ends must use exactly the same texts.
void SecureChannelImpl::DeriveKey(const uint8_t* z, uint32_t zLength, const char* role, const char* label,
                                  uint8_t* key) {
  alignas(8) uint8_t context[TOVRIX::kHashContextSize];
  const bool hashed = TOVRIX::SHA256_Reset(context) == 0 && TOVRIX::SHA256_Update(context, z, zLength) == 0 &&
                      TOVRIX::SHA256_Update(context, role, static_cast<uint32_t>(std::strlen(role))) == 0 &&
                      TOVRIX::SHA256_Update(context, label, static_cast<uint32_t>(std::strlen(label))) == 0 &&
                      TOVRIX::SHA256_Update(context, z, zLength) == 0 && TOVRIX::SHA256_Digest(context, key, 1) == 0;
  platform::WipeBytes(context, sizeof context);
  if (!hashed) throw SecureChannelError("Digest failed");
}

const uint8_t* SecureChannelImpl::GetPublicKey(uint32_t* length) const {
  if (length) *length = publicKeyLength_;
  return publicKey_;
}

void SecureChannelImpl::SetPeerPublicKey(const uint8_t* key, uint32_t length) {
  if (!key || length != publicKeyLength_) throw SecureChannelError("Bad Public Key length");
  uint8_t z[kKeyRoom];
  uint32_t zLength = sizeof z;
  if (TOVRIX::ECDH_Key_Agreement(curve_, key, length, privateKey_, privateKeyLength_, z, &zLength) != 0) {
    platform::WipeBytes(z, sizeof z);
    throw SecureChannelError("Bad Public Key");
  }
  try {
    // The initiator's own keys are the responder's peer keys and the other way round. Separate
    // keys per direction also mean that a message sent back to its sender does not authenticate.
    DeriveKey(z, zLength, ownRole_, " Encryption Key", ownEncryptionKey_);
    DeriveKey(z, zLength, peerRole_, " Encryption Key", peerEncryptionKey_);
    DeriveKey(z, zLength, ownRole_, " Authentication Key", ownAuthenticationKey_);
    DeriveKey(z, zLength, peerRole_, " Authentication Key", peerAuthenticationKey_);
  } catch (...) {
    platform::WipeBytes(z, sizeof z);
    throw;
  }
  platform::WipeBytes(z, sizeof z);
  keyed_ = true;
}

// Lays out the plain text as number (8 bytes), data, HMAC (64) and padding, encrypts it and puts
// the IV in front. Five bytes of data make 77, are padded with three bytes to 80 and go out as 96.
std::unique_ptr<uint8_t[]> SecureChannelImpl::Encode(const uint8_t* data, uint32_t length, uint32_t* outLength) {
  // No keys yet would mean encrypting under all-zero keys.
  if (!keyed_ || (!data && length)) throw SecureChannelError("Encode failed");
  const size_t plainLength = size_t{length} + kSequence + kMac;
  // Padding is always added, 1 to 16 bytes, because Decode takes the last byte as the count. A
  // plain length of 80 therefore grows to 96, not 80.
  const size_t paddedLength = kBlock * (plainLength / kBlock + 1);
  if (kBlock + paddedLength > UINT32_MAX) throw SecureChannelError("Encode failed");
  SecretBuffer plain(paddedLength);
  // The number is used up even if a later step throws. The peer accepts gaps, since it asks only
  // for a higher number than before.
  const uint64_t sequence = ++sendSequence_;
  for (size_t i = 0; i < kSequence; ++i) plain.get()[i] = static_cast<uint8_t>(sequence >> (56 - 8 * i));
  if (length) std::memcpy(plain.get() + kSequence, data, length);
  // The HMAC covers the number and the data, so neither can be changed unnoticed; it is computed
  // before the padding is added.
  if (!Hmac(ownAuthenticationKey_, plain.get(), kSequence + length, plain.get() + kSequence + length))
    throw SecureChannelError("Digest failed");
  const uint8_t fill = static_cast<uint8_t>(paddedLength - plainLength);
  std::memset(plain.get() + plainLength, fill, fill);

  const size_t total = kBlock + paddedLength;
  std::unique_ptr<uint8_t[]> output(new uint8_t[total]);
  if (TOVRIX::GetRandomData(output.get(), kBlock) != 0) throw SecureChannelError("Encode failed");
  MemoryReader reader{plain.get(), paddedLength};
  // The writer's room is exactly the padded length, and the count is checked afterwards, so an
  // engine that wrote more or less would make the call fail.
  MemoryWriter writer{output.get() + kBlock, paddedLength};
  if (TOVRIX::AES_CBC_Encode(ownEncryptionKey_, kSymmetricKey, kBlock, output.get(), MemoryReader::Read, &reader,
                             MemoryWriter::Write, &writer) != 0 ||
      writer.written != paddedLength)
    throw SecureChannelError("Encode failed");
  if (outLength) *outLength = static_cast<uint32_t>(total);
  return output;
}

// Undoes Encode in the order decrypt, strip padding, check the HMAC, check the number. For a
// 96-byte message the cipher text is 80 bytes; a fill of 3 leaves 77, of which 13 are
// authenticated and 5 are data.
std::unique_ptr<uint8_t[]> SecureChannelImpl::Decode(const uint8_t* data, uint32_t length, uint32_t* outLength) {
  if (!data || length % kBlock != 0 || length <= kSequence + kMac) throw SecureChannelError("Bad data length");
  if (!keyed_) throw SecureChannelError("Decode failed");
  const size_t cipherLength = length - kBlock;
  SecretBuffer plain(cipherLength);
  MemoryReader reader{data + kBlock, cipherLength};
  MemoryWriter writer{plain.get(), cipherLength};
  if (TOVRIX::AES_CBC_Decode(peerEncryptionKey_, kSymmetricKey, kBlock, data, MemoryReader::Read, &reader,
                             MemoryWriter::Write, &writer) != 0 ||
      writer.written != cipherLength)
    throw SecureChannelError("Decode failed");
  const uint8_t fill = plain.get()[cipherLength - 1];
  // Keeps the subtractions below from wrapping: after the padding there must still be room for a
  // number and an HMAC.
  if (fill < 1 || fill > kBlock || cipherLength - fill < kSequence + kMac)
    throw SecureChannelError("Authentication Failed (1)");
  const size_t m = cipherLength - fill;
  uint8_t mac[kMac];
  if (!Hmac(peerAuthenticationKey_, plain.get(), m - kMac, mac)) throw SecureChannelError("Digest Failed");
  const bool authentic = EqualInConstantTime(mac, plain.get() + m - kMac, kMac);
  platform::WipeBytes(mac, sizeof mac);
  if (!authentic) throw SecureChannelError("Authentication Failed (2)");
  uint64_t sequence = 0;
  for (size_t i = 0; i < kSequence; ++i) sequence = (sequence << 8) | plain.get()[i];
  // The number is looked at only after the HMAC has matched, so a forged message cannot push the
  // counter ahead. Equal or lower numbers are refused, which also means that a message overtaken
  // by a later one is lost.
  if (sequence <= receiveSequence_) throw SecureChannelError("Replay Detected");
  receiveSequence_ = sequence;
  const size_t dataLength = m - kSequence - kMac;
  // An empty message still gives a non-null block; its length of 0 tells the caller that there is
  // no data.
  std::unique_ptr<uint8_t[]> output(new uint8_t[dataLength ? dataLength : 1]);
  if (dataLength) std::memcpy(output.get(), plain.get() + kSequence, dataLength);
  if (outLength) *outLength = static_cast<uint32_t>(dataLength);
  return output;
}

}  // namespace

// The secret is used only during construction and not kept, so the caller may wipe it afterwards.
// The two ends must take different roles: two initiators would each decrypt with the responder's
// key, and Decode would fail.
std::unique_ptr<SecureChannel> CreateSecureChannelInitiator(const uint8_t* secret, uint32_t secretLength) {
  return std::unique_ptr<SecureChannel>(new (std::nothrow) SecureChannelImpl(true, secret, secretLength));
}

std::unique_ptr<SecureChannel> CreateSecureChannelResponder(const uint8_t* secret, uint32_t secretLength) {
  return std::unique_ptr<SecureChannel>(new (std::nothrow) SecureChannelImpl(false, secret, secretLength));
}
