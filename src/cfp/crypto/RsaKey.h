#pragma once
// RSA with PKCS#1 v1.5 block type 01 and the SHA-1 DigestInfo: the check of
// image signatures, and signing for tests and tools.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QOR_CFP {

class RsaKey {
 public:
  explicit RsaKey(uint32_t modulusLength = 128) : modulusLength_(modulusLength) {}

  // Takes the modulus (big-endian, exactly the modulus length), the public
  // exponent (0: no public key) and an optional private exponent (empty or
  // the modulus length). Throws CryptoFailure when a length is wrong.
  void SetKey(const std::vector<uint8_t>& modulus, uint32_t publicExponent,
              const std::vector<uint8_t>& privateExponent = {});
  // Copies another key into this one with the same checks.
  void SetKey(const RsaKey& other);

  // True only for a signature of exactly the modulus length, below the
  // modulus, whose block is 00 01 FF..FF 00 DigestInfo SHA-1(bytes) in full.
  // Never throws.
  bool VerifySha1Signature(size_t count, const void* bytes, const uint8_t* signature,
                           size_t signatureLength) const;

  // block ^ e mod n with PKCS#1 v1.5 type 01 unpadding; throws.
  std::vector<uint8_t> PublicOperation(const std::vector<uint8_t>& block) const;
  // block ^ d mod n; throws.
  std::vector<uint8_t> PrivateOperation(const std::vector<uint8_t>& block) const;
  // Pads the data as block type 0 or 1 and runs the private operation.
  std::vector<uint8_t> EncryptBlock(int blockType, const std::vector<uint8_t>& data) const;
  // A null digest throws "Empty hash".
  std::vector<uint8_t> SignSha1Digest(const uint8_t* digest) const;
  std::vector<uint8_t> SignData(size_t count, const void* bytes) const;

  uint32_t ModulusLength() const { return modulusLength_; }

 private:
  uint32_t modulusLength_;
  std::vector<uint8_t> modulus_;
  std::vector<uint8_t> privateExponent_;
  uint32_t publicExponent_ = 0;
};

}  // namespace QOR_CFP
