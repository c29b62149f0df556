#pragma once
// The device side of an encrypted flash dump. Every session draws a fresh
// 128-bit key and counter block; the dumped bytes, in request order, are
// one AES-128-CTR stream under them. GETKEY hands the key out wrapped
// (AES key wrap, RFC 3394) under the device's own dump key, the folder's
// "dump-key" (32 hex digits, made on first use), which only the maker
// would hold.
//
// What the session sends:
//   START   "EDS1", u32 total length asked, u32 flags (1: raw), 16-byte
//           initial counter block;
//   data    the enciphered bytes of each request;
//   FINISH  "EDF1", u32 bytes enciphered, SHA-1 of the enciphered stream;
//   GETKEY  "EDK1", the 24 bytes of the wrapped session key.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace devsim {

using DumpKey = std::array<uint8_t, 16>;

// The device's dump key, made (owner-only) when the folder has none; false
// when it can be neither read nor made.
bool LoadOrMakeDumpKey(const std::filesystem::path& folder, DumpKey* key);

class EncryptedDumpSession {
 public:
  EncryptedDumpSession(uint32_t total, bool raw);
  ~EncryptedDumpSession();
  EncryptedDumpSession(const EncryptedDumpSession&) = delete;
  EncryptedDumpSession& operator=(const EncryptedDumpSession&) = delete;

  bool Ok() const { return ok_; }
  bool Raw() const { return raw_; }
  std::vector<uint8_t> StartRecord() const;
  std::vector<uint8_t> Encrypt(const uint8_t* bytes, size_t count);
  std::vector<uint8_t> FinishRecord();
  // Empty when wrapping fails.
  std::vector<uint8_t> KeyRecord(const DumpKey& dumpKey) const;

 private:
  struct Cipher;
  std::unique_ptr<Cipher> cipher_;
  bool ok_ = false;
  bool raw_ = false;
  uint32_t total_ = 0;
  uint32_t enciphered_ = 0;
  uint8_t key_[16] = {};
  uint8_t counter_[16] = {};
};

// For tests: the session key inside a key record, unwrapped with the dump
// key; false when the record does not unwrap.
bool UnwrapDumpSessionKey(const DumpKey& dumpKey, const std::vector<uint8_t>& keyRecord, uint8_t key[16]);

}  // namespace devsim
