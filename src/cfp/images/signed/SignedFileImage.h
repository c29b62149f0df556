#pragma once
// An image that ends in a signature trailer: an RSA record, optionally one
// or two ECDSA P-521 records before it, and the CRC-32 of everything before
// the last word. Locates the records, reports which signatures are present,
// verifies them against the provisioned public keys and prints their
// status. FileImage is a virtual base so that an image class can derive
// from another image class and from this one while holding one image.

#include <cstdint>
#include <vector>

#include "cfp/images/FileImage.h"

namespace QOR_CFP {

enum SignatureKind : int {
  Rsa = 0,
  Ec521Sha256 = 1,
  Ec521Sha512 = 2,
  All = 3,
  Any = 4,
};

// Results of the signature checks beside the engine's common codes.
inline constexpr int kNotSigned = 27;
inline constexpr int kSignatureInvalid = 28;

struct ImagePublicKey {
  std::vector<uint8_t> bytes;  // RSA modulus or P-521 point; empty: no key
  uint32_t exponent = 0;       // RSA only
};

class SignedFileImage : public virtual FileImage {
 public:
  static constexpr uint32_t kRsaTag = 0xD7C82D1F;
  static constexpr uint32_t kEc521Sha256Tag = 0xC6B71C0E;
  static constexpr uint32_t kEc521Sha512Tag = 0xB5A60BFD;
  static constexpr uint32_t kRsaRecordLength = 180;
  static constexpr uint32_t kEcRecordLength = 188;

  SignedFileImage() = default;
  ~SignedFileImage() override = default;

  // The key of kind 0, 1 or 2 from the "default" provisioned set.
  virtual ImagePublicKey GetPublicKey(int kind) const;
  virtual int LoadFromMemory(const uint8_t* bytes, uint32_t length);
  using FileImage::LoadFile;
  virtual int LoadFile(const char* fileName);

  bool IsPresent(int kind) const;
  bool HasSignature(int kind) const;
  int VerifySignature(int kind, bool locateOnly);
  // Rewrites the last word with the complemented CRC-32 of the bytes before
  // it; a stored word that differed is logged and remembered.
  int FixTrailerCrc();
  bool TrailerCrcWasWrong() const { return trailerCrcWrong_; }
  // A copy of `source`'s bytes has them already mended: it takes over the
  // source's status.
  void TakeTrailerCrcStatus(const SignedFileImage& source) { trailerCrcWrong_ = source.trailerCrcWrong_; }
  void PrintSignatureStatus(Notifier* notifier, int verbosity, const char* label);
  void WipeSignature(int kind);
  uint32_t GetTrailerLength(int kind) const;
  uint32_t GetRecordWord(int kind) const;

 protected:
  // Data offset of the record of kind 0..2, or -1.
  int64_t RecordOffset(int kind) const { return kind >= 0 && kind < 3 ? record_[kind] : -1; }

 private:
  int VerifyOne(int kind) const;
  const uint8_t* Record(int kind) const;
  uint32_t SignatureBytes(int kind) const;

  int64_t record_[3] = {-1, -1, -1};
  uint32_t signedLength_[3] = {0, 0, 0};
  bool trailerCrcWrong_ = false;
};

}  // namespace QOR_CFP
