/*
 * Checks the TOVRIX entries for AES-CBC, SHA-2, HMAC, elliptic curves and random data against
 * published values and OpenSSL. Initialize and Uninitialize keep one count for the whole process,
 * and the entries work only while it is above zero; on success they return 0, and 2 means unbound
 * or entry absent. AES and HMAC pull their input through a read callback, and AES pushes its
 * output through a write callback, with PieceReader and Collector on the other end. The test hooks
 * are global as well, so the fixture puts them back after each test.
 */
#include "cfp/crypto/engine/Tovrix.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../CryptoTestSupport.h"
#include "logging/debuglog/DebugLog.h"
#include "logging/debuglog/DebugLogNotify.h"
#include "logging/debuglog/DebugLogger.h"

using crypto_test::FromHex;
using crypto_test::Hex;

namespace {

// Has to equal the logged line to the letter, because LogLines::Count compares whole lines.
constexpr const char kNotInitialized[] = "TOVRIX.dll is not initialized. Please call TOVRIX::Initialize.";

// Collects debug log lines for as long as the object lives. The logger keeps a pointer to it, so
// it must outlast the threads that log; lines can arrive on several of them, hence the lock around
// the vector.
class LogLines : public DebugLineNotify {
 public:
  LogLines() {
    DebugLogSetLevel(7);
    DebugLogSetLineNotify(this);
  }
  // Unhooks in the destructor body, which runs before the lock and the vector are destroyed, so
  // that no later line reaches a dead object.
  ~LogLines() override { DebugLogger::Instance()->SetLineNotify(nullptr); }
  void OnLine(const qor::QORString& text) override {
    std::string line;
    // Narrows the wide text for comparison. Characters from 0x80 up become '?', which does no harm
    // to the ASCII messages the tests look for.
    for (const WCHAR* p = text.WideText(); p && *p; ++p) line += static_cast<char>(*p < 0x80 ? *p : '?');
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(line);
  }
  // Counts exact matches, so a message that merely contains the text is not included.
  size_t Count(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), text));
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// Every test starts and ends unbound, with the hooks cleared.
class TovrixTest : public ::testing::Test {
 protected:
  // The count outlives a single test. A value other than 0 here means that something earlier kept
  // a binding.
  void SetUp() override { ASSERT_EQ(TOVRIX::BindingCountForTesting(), 0); }
  // Gives back whatever is still bound, be it after an ASSERT that left a test early or after the
  // hashing threads, which keep their four bindings on purpose.
  void TearDown() override {
    while (TOVRIX::BindingCountForTesting() > 0) TOVRIX::Uninitialize();
    TOVRIX::SetEngineAvailableForTesting(true);
    TOVRIX::SetEntryAbsentForTesting("AES_CBC_Encode", false);
    TOVRIX::SetRandomSourceForTesting(nullptr);
  }
};

// Feeds a byte string in pieces of a fixed size.
struct PieceReader {
  // Borrowed, not owned: the vector has to stay alive and unchanged while the reader is in use.
  const std::vector<uint8_t>* data;
  size_t piece;
  size_t at = 0;
  // A static function with the object passed as context, to suit a plain callback. 13 bytes in
  // pieces of 5 come out as 5, 5, 3 and then 0, which marks the end of the input.
  static uint32_t Read(void* context, uint8_t* buffer, uint32_t length) {
    auto* self = static_cast<PieceReader*>(context);
    // The smallest of the piece size, the room in the caller's buffer and what is left, so neither
    // side is overrun.
    const size_t take = std::min({self->piece, size_t{length}, self->data->size() - self->at});
    std::copy_n(self->data->begin() + static_cast<ptrdiff_t>(self->at), take, buffer);
    self->at += take;
    return static_cast<uint32_t>(take);
  }
};

struct Collector {
  std::vector<uint8_t> bytes;
  // The most bytes the collector accepts in all. The default of SIZE_MAX lets everything in.
  size_t refuseAfter = SIZE_MAX;
  static bool Write(void* context, const uint8_t* data, uint32_t length) {
    auto* self = static_cast<Collector*>(context);
    // A piece that would pass the limit is turned down whole. With a limit of 16, a first write of
    // 16 bytes is kept and the next one stops the operation.
    if (self->bytes.size() + length > self->refuseAfter) return false;
    self->bytes.insert(self->bytes.end(), data, data + length);
    return true;
  }
};

// Encoding and decoding share one signature, so the flag just picks the function. The reader is
// new for each call and starts at byte 0, while the collector belongs to the caller and goes on
// growing if it is used again.
int Aes(bool encrypt, const std::vector<uint8_t>& key, const uint8_t* iv, const std::vector<uint8_t>& input,
        size_t piece, Collector* out) {
  PieceReader reader{&input, piece};
  return (encrypt ? TOVRIX::AES_CBC_Encode : TOVRIX::AES_CBC_Decode)(
      key.data(), static_cast<uint32_t>(key.size()), 16, iv, PieceReader::Read, &reader, Collector::Write, out);
}

TEST_F(TovrixTest, ForwardersReportAnUnboundEngineAndAbsentEntries) {
  LogLines log;
  // Callers of the hash entries bring raw storage of the published size, aligned to 8, and Reset
  // turns it into a context.
  alignas(8) uint8_t context[TOVRIX::kHashContextSize];
  EXPECT_EQ(TOVRIX::SHA512_Reset(context), 2);
  EXPECT_EQ(log.Count(kNotInitialized), 1u);

  ASSERT_TRUE(TOVRIX::Initialize());
  EXPECT_EQ(TOVRIX::SHA512_Reset(context), 0);
  // Not found even though the engine is bound. The log line carries the name of the entry, which
  // tells this case from an unbound engine with the same return value 2.
  EXPECT_EQ(TOVRIX::TDES_ECB_Encode(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(log.Count("Function TDES_ECB_Encode not found in TOVRIX.dll."), 1u);
  // Makes an entry that does exist look absent, to reach the same branch for it. TearDown switches
  // it back for the tests that encrypt.
  TOVRIX::SetEntryAbsentForTesting("AES_CBC_Encode", true);
  uint8_t key[32] = {}, iv[16] = {};
  EXPECT_EQ(TOVRIX::AES_CBC_Encode(key, 32, 16, iv, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(log.Count("Function AES_CBC_Encode not found in TOVRIX.dll."), 1u);

  // Counted: two binds and one release stay bound; the last release unbinds.
  ASSERT_TRUE(TOVRIX::Initialize());
  TOVRIX::Uninitialize();
  EXPECT_EQ(TOVRIX::SHA512_Reset(context), 0);
  TOVRIX::Uninitialize();
  EXPECT_EQ(TOVRIX::SHA512_Reset(context), 2);
  EXPECT_EQ(log.Count(kNotInitialized), 2u);
  // A release too many changes nothing; the next bind binds again.
  TOVRIX::Uninitialize();
  // The count must stop at 0. Were it to fall to -1, the next Initialize would only bring it up to
  // 0 and leave the engine unbound.
  EXPECT_EQ(TOVRIX::BindingCountForTesting(), 0);
  ASSERT_TRUE(TOVRIX::Initialize());
  EXPECT_EQ(TOVRIX::SHA512_Reset(context), 0);
  TOVRIX::Uninitialize();

  // A failed bind must not raise the count, since a caller that got false has nothing to release.
  TOVRIX::SetEngineAvailableForTesting(false);
  EXPECT_FALSE(TOVRIX::Initialize());
  EXPECT_EQ(TOVRIX::BindingCountForTesting(), 0);
}

// Four threads hash under bindings of their own while the main thread binds and releases 1000
// times. The count swings between 4 and 5 and never reaches 0, so no hash call may find the engine
// unbound or return a wrong digest.
TEST_F(TovrixTest, HashingThreadsNeverSeeAnotherUsersRelease) {
  LogLines log;
  const std::string message(5000, 'q');
  uint8_t expected[64];
  {
    ASSERT_TRUE(TOVRIX::Initialize());
    alignas(8) uint8_t context[TOVRIX::kHashContextSize];
    ASSERT_EQ(TOVRIX::SHA512_Reset(context), 0);
    ASSERT_EQ(TOVRIX::SHA512_Update(context, message.data(), static_cast<uint32_t>(message.size())), 0);
    ASSERT_EQ(TOVRIX::SHA512_Digest(context, expected, 1), 0);
    TOVRIX::Uninitialize();
  }
  std::atomic<int> ready{0};
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> hashers;
  for (int t = 0; t < 4; ++t) {
    hashers.emplace_back([&] {
      // Failures on the worker threads are only counted here; the main thread judges the sum after
      // the joins.
      if (!TOVRIX::Initialize()) ++wrong;
      // Raised even after a failed bind, because the main thread spins until all four have
      // reported. Only then does it start releasing, so its releases cannot take the count to 0.
      ++ready;
      alignas(8) uint8_t context[TOVRIX::kHashContextSize];
      uint8_t digest[64];
      while (!stop) {
        if (TOVRIX::SHA512_Reset(context) != 0 ||
            TOVRIX::SHA512_Update(context, message.data(), static_cast<uint32_t>(message.size())) != 0 ||
            TOVRIX::SHA512_Digest(context, digest, 1) != 0 || !std::equal(digest, digest + 64, expected))
          ++wrong;
      }
    });
  }
  while (ready < 4) std::this_thread::yield();
  uint8_t random[16];
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(TOVRIX::Initialize());
    EXPECT_EQ(TOVRIX::GetRandomData(random, sizeof random), 0);
    TOVRIX::Uninitialize();
  }
  stop = true;
  for (auto& thread : hashers) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(log.Count(kNotInitialized), 0u);
  // The threads ended without releasing, so their four bindings remain and TearDown drains them.
  EXPECT_EQ(TOVRIX::BindingCountForTesting(), 4);
}

TEST_F(TovrixTest, AesCbcMatchesPublishedVectorsInAnyPieces) {
  ASSERT_TRUE(TOVRIX::Initialize());
  const auto key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const auto ivBytes = FromHex("000102030405060708090a0b0c0d0e0f");
  uint8_t iv[16];
  std::copy(ivBytes.begin(), ivBytes.end(), iv);
  const auto plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const std::string cipherHex =
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";
  // Sizes 1 and 7 do not divide 16, so blocks must be put together across reads. 64 is the whole
  // message in one read, and 4096 asks for more than there is.
  for (size_t piece : {1u, 7u, 16u, 64u, 4096u}) {
    SCOPED_TRACE(piece);
    Collector encoded;
    ASSERT_EQ(Aes(true, key, iv, plain, piece, &encoded), 0);
    EXPECT_EQ(Hex(encoded.bytes), cipherHex);
    Collector decoded;
    ASSERT_EQ(Aes(false, key, iv, encoded.bytes, piece, &decoded), 0);
    EXPECT_EQ(decoded.bytes, plain);
  }
  // One iv array serves all the calls of the loop. If an entry wrote its chaining value back into
  // it, the next call would start from the wrong IV.
  EXPECT_EQ(Hex(iv, 16), Hex(ivBytes));

  // A partial last block is filled with the fill count; decoding hands out
  // the whole block.
  const std::vector<uint8_t> thirteen(plain.begin(), plain.begin() + 13);
  Collector encoded, decoded;
  ASSERT_EQ(Aes(true, key, iv, thirteen, 5, &encoded), 0);
  ASSERT_EQ(encoded.bytes.size(), 16u);
  ASSERT_EQ(Aes(false, key, iv, encoded.bytes, 5, &decoded), 0);
  std::vector<uint8_t> filled = thirteen;
  // 16 - 13 = 3 bytes of value 3. Whole blocks get no fill, unlike in PKCS#7: the 64 bytes above
  // gave 64 bytes of ciphertext, not 80.
  filled.insert(filled.end(), 3, 0x03);
  EXPECT_EQ(decoded.bytes, filled);
  // OpenSSL agrees on that block.
  uint8_t oracle[32];
  int length = 0;
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key.data(), iv);
  // The block already carries its fill, so OpenSSL's padding is turned off. The update hands out
  // the one full block at once, and no final call is needed.
  EVP_CIPHER_CTX_set_padding(cipher, 0);
  EVP_EncryptUpdate(cipher, oracle, &length, filled.data(), 16);
  EVP_CIPHER_CTX_free(cipher);
  EXPECT_EQ(Hex(oracle, 16), Hex(encoded.bytes));

  Collector refused;
  // 15 bytes are not a whole number of blocks, so there is nothing valid to decode.
  EXPECT_NE(Aes(false, key, iv, std::vector<uint8_t>(15, 1), 16, &refused), 0);
  // From here the sink turns down anything past 16 bytes, while the input below makes 2500 blocks.
  // The refusal has to come back as an error of the whole call.
  refused.refuseAfter = 16;
  EXPECT_NE(Aes(true, key, iv, std::vector<uint8_t>(40000, 1), 4096, &refused), 0);
  const std::vector<uint8_t> shortKey(16, 1);
  EXPECT_NE(Aes(true, shortKey, iv, plain, 16, &refused), 0);
  TOVRIX::Uninitialize();
}

TEST_F(TovrixTest, DigestsAndHmacMatchPublishedValuesAndOpenSsl) {
  ASSERT_TRUE(TOVRIX::Initialize());
  // The same storage serves SHA-256 first and SHA-512 afterwards; the Reset in between is what
  // makes that valid.
  alignas(8) uint8_t context[TOVRIX::kHashContextSize];
  uint8_t digest[64];
  ASSERT_EQ(TOVRIX::SHA256_Reset(context), 0);
  // The empty piece in the middle must succeed and leave the message unchanged.
  for (const char* piece : {"a", "", "bc"}) ASSERT_EQ(TOVRIX::SHA256_Update(context, piece, static_cast<uint32_t>(strlen(piece))), 0);
  ASSERT_EQ(TOVRIX::SHA256_Digest(context, digest, 1), 0);
  EXPECT_EQ(Hex(digest, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_EQ(TOVRIX::SHA512_Reset(context), 0);
  for (const char* piece : {"ab", "c"}) ASSERT_EQ(TOVRIX::SHA512_Update(context, piece, static_cast<uint32_t>(strlen(piece))), 0);
  ASSERT_EQ(TOVRIX::SHA512_Digest(context, digest, 1), 0);
  EXPECT_EQ(Hex(digest, 64),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");

  const std::string jefe = "Jefe";
  const std::string text = "what do ya want for nothing?";
  std::vector<uint8_t> message(text.begin(), text.end());
  // The 28 bytes arrive as five pieces of 5 and one of 3, so the message length is known to the
  // entry only once the reader runs dry.
  PieceReader reader{&message, 5};
  ASSERT_EQ(TOVRIX::HMAC_SHA512_DigestMessage(reinterpret_cast<const uint8_t*>(jefe.data()), 4, PieceReader::Read,
                                              &reader, digest, 64),
            0);
  EXPECT_EQ(Hex(digest, 64),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
            "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
  // Keys around the block size, against OpenSSL.
  std::mt19937 random(5);
  const auto data = crypto_test::RandomBytes(random, 3000);
  // HMAC-SHA512 pads a key of up to 128 bytes with zeros and hashes a longer one first, so 128 and
  // 129 take different ways. A length of 0 is a valid key, and the pointer that goes with it may
  // be null.
  for (size_t keyLength : {0u, 32u, 127u, 128u, 129u, 300u}) {
    SCOPED_TRACE(keyLength);
    const auto key = crypto_test::RandomBytes(random, keyLength);
    PieceReader pieces{&data, 1000};
    ASSERT_EQ(TOVRIX::HMAC_SHA512_DigestMessage(key.data(), static_cast<uint32_t>(keyLength), PieceReader::Read,
                                                &pieces, digest, 64),
              0);
    uint8_t oracle[64];
    unsigned int oracleLength = 0;
    HMAC(EVP_sha512(), key.data(), static_cast<int>(keyLength), data.data(), data.size(), oracle, &oracleLength);
    EXPECT_EQ(Hex(digest, 64), Hex(oracle, 64));
  }
  TOVRIX::Uninitialize();
}

// A fresh P-521 key pair that is freed with the object. The key is null if generation failed, so
// the test checks it before either export is called.
struct OpenSslKey {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521");
  ~OpenSslKey() { EVP_PKEY_free(key); }
  // A P-521 scalar has up to 521 bits, which is 65 bytes and one bit, hence 66. The padding call
  // keeps leading zeros; without it a small scalar would come out short and shifted. The temporary
  // number is wiped as it is freed.
  std::vector<uint8_t> Private() const {
    BIGNUM* number = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &number), 1);
    std::vector<uint8_t> bytes(66);
    BN_bn2binpad(number, bytes.data(), 66);
    BN_clear_free(number);
    return bytes;
  }
  // OpenSSL gives the uncompressed point: one tag byte and two coordinates of 66 bytes, 133 in
  // all. The compressed form keeps the tag and x, which makes 67.
  std::vector<uint8_t> CompressedPublic() const {
    std::vector<uint8_t> point(133);
    size_t length = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                              &length),
              1);
    EXPECT_EQ(length, 133u);
    // 02 or 03 by the parity of y, then x.
    std::vector<uint8_t> compressed(point.begin(), point.begin() + 67);
    // Byte 132 is the last of y and, in big-endian order, holds its lowest bit. An odd y gives 03,
    // an even one 02.
    compressed[0] = static_cast<uint8_t>(0x02 | (point[132] & 1));
    return compressed;
  }
};

// The reference key agreement. The first derive call has no buffer and only asks for the length;
// the second fills the secret.
std::vector<uint8_t> Derive(EVP_PKEY* own, EVP_PKEY* peer) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(own, nullptr);
  size_t length = 0;
  EVP_PKEY_derive_init(context);
  EVP_PKEY_derive_set_peer(context, peer);
  EVP_PKEY_derive(context, nullptr, &length);
  std::vector<uint8_t> secret(length);
  EVP_PKEY_derive(context, secret.data(), &length);
  EVP_PKEY_CTX_free(context);
  return secret;
}

TEST_F(TovrixTest, EllipticCurveEntriesAgreeWithOpenSsl) {
  ASSERT_TRUE(TOVRIX::Initialize());
  uint32_t privateLength = 0, publicLength = 0, coordinate = 0;
  // Curve number 0 is P-521 here, as the lengths show: 66 for the scalar and for a coordinate, 67
  // for the compressed point. An output the caller does not want may be null.
  ASSERT_EQ(TOVRIX::ECC_Get_Length(0, &privateLength, &publicLength, nullptr, &coordinate), 0);
  EXPECT_EQ(privateLength, 66u);
  EXPECT_EQ(publicLength, 67u);
  EXPECT_EQ(coordinate, 66u);
  EXPECT_NE(TOVRIX::ECC_Get_Length(1, &privateLength, &publicLength, nullptr, &coordinate), 0);

  OpenSslKey a, b;
  ASSERT_TRUE(a.key && b.key);
  const auto aPrivate = a.Private(), bPublic = b.CompressedPublic();
  ASSERT_EQ(bPublic.size(), 67u);
  // Goes in as the size of the buffer and is passed by pointer, so it is set again before each
  // later call rather than trusted to be unchanged.
  uint32_t room = 133;
  uint8_t uncompressed[133];
  EXPECT_EQ(TOVRIX::ECC_Uncompress_PublicKey(0, bPublic.data(), 67, uncompressed, &room), 0);
  uint8_t shared[66];
  uint32_t sharedLength = sizeof shared;
  ASSERT_EQ(TOVRIX::ECDH_Key_Agreement(0, bPublic.data(), 67, aPrivate.data(), 66, shared, &sharedLength), 0);
  EXPECT_EQ(sharedLength, 66u);
  // The engine gets a's scalar and b's compressed point, OpenSSL the same two keys in its own
  // form. Equal secrets also show that the point was uncompressed with the right sign or, at
  // least, the right x.
  EXPECT_EQ(Hex(shared, 66), Hex(Derive(a.key, b.key)));

  // Refusals: a point off the curve, scalars 0 and n, a short output,
  // another curve.
  auto offCurve = bPublic;
  // About half of all x have a point; step x until one has none.
  for (int tries = 0; tries < 64; ++tries) {
    // Byte 66 is the last byte of x. With a chance of about one half at each step, 64 tries
    // without a hit are next to impossible, and the ASSERT after the loop would report it.
    ++offCurve[66];
    room = 133;
    if (TOVRIX::ECC_Uncompress_PublicKey(0, offCurve.data(), 67, uncompressed, &room) != 0) break;
  }
  room = 133;
  ASSERT_NE(TOVRIX::ECC_Uncompress_PublicKey(0, offCurve.data(), 67, uncompressed, &room), 0);
  sharedLength = 66;
  EXPECT_NE(TOVRIX::ECDH_Key_Agreement(0, offCurve.data(), 67, aPrivate.data(), 66, shared, &sharedLength), 0);
  const std::vector<uint8_t> zero(66, 0);
  const auto order = FromHex(
      "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
      "fa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409");
  // A valid scalar lies between 1 and n - 1, so these two are the nearest values outside the range
  // at either end.
  for (const auto* scalar : {&zero, &order}) {
    sharedLength = 66;
    EXPECT_NE(TOVRIX::ECDH_Key_Agreement(0, bPublic.data(), 67, scalar->data(), 66, shared, &sharedLength), 0);
  }
  // One byte less than the secret needs. The call has to fail rather than hand out a shortened
  // secret.
  sharedLength = 65;
  EXPECT_NE(TOVRIX::ECDH_Key_Agreement(0, bPublic.data(), 67, aPrivate.data(), 66, shared, &sharedLength), 0);
  sharedLength = 66;
  EXPECT_NE(TOVRIX::ECDH_Key_Agreement(2, bPublic.data(), 67, aPrivate.data(), 66, shared, &sharedLength), 0);
  TOVRIX::Uninitialize();
}

TEST_F(TovrixTest, RandomSourceCanBeReplaced) {
  ASSERT_TRUE(TOVRIX::Initialize());
  uint8_t first[32] = {}, second[32] = {};
  ASSERT_EQ(TOVRIX::GetRandomData(first, 32), 0);
  ASSERT_EQ(TOVRIX::GetRandomData(second, 32), 0);
  // Two honest draws of 32 bytes are equal with a chance of 2^-256, so equality means that the
  // source repeats itself or wrote nothing.
  EXPECT_NE(Hex(first, 32), Hex(second, 32));
  TOVRIX::SetRandomSourceForTesting([](uint8_t* buffer, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(i + 1);
    return true;
  });
  ASSERT_EQ(TOVRIX::GetRandomData(first, 8), 0);
  EXPECT_EQ(Hex(first, 8), "0102030405060708");
  // A source that reports failure must turn into an error code, so that callers do not go on with
  // whatever the buffer held before.
  TOVRIX::SetRandomSourceForTesting([](uint8_t*, uint32_t) { return false; });
  EXPECT_NE(TOVRIX::GetRandomData(first, 8), 0);
  TOVRIX::Uninitialize();
}

}  // namespace
