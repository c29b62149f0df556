/*
 * Finds the signature records by stepping back from the end of the image, and checks them against
 * the provisioned keys. VerifySignature stores each record's offset and signed length; the
 * presence, status, wipe and length queries read that stored state, so it must have run, if only
 * to locate, after the data last changed. Both loaders mend the trailer CRC first and then locate
 * the records without verifying them, so a successful load says nothing about whether a signature
 * is valid.
 */
#include "cfp/images/signed/SignedFileImage.h"

#include <cstring>
#include <future>
#include <system_error>

#include "cfp/crypto/P521Ecdsa.h"
#include "cfp/crypto/RsaKey.h"
#include "cfp/crypto/Sha2Digest.h"
#include "cfp/images/signed/ImageKeyProvider.h"
#include "cfp/model/metrics/Crc32.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "logging/clogger/CLogger.h"

namespace QOR_CFP {

namespace {

// This table and the next two are indexed by signature kind 0 to 2, so their order must follow
// SignatureKind.
constexpr uint32_t kTags[3] = {SignedFileImage::kRsaTag, SignedFileImage::kEc521Sha256Tag,
                               SignedFileImage::kEc521Sha512Tag};
constexpr uint32_t kRecordLengths[3] = {SignedFileImage::kRsaRecordLength, SignedFileImage::kEcRecordLength,
                                        SignedFileImage::kEcRecordLength};
// A record is a 40-byte head, this field and 12 closing bytes: 40 + 128 + 12 = 180 for RSA and 40
// + 136 + 12 = 188 for ECDSA.
constexpr uint32_t kSignatureField[3] = {128, 136, 136};
constexpr int32_t kShaChunk = 1 << 30;
constexpr uint32_t kConcurrentVerifyBytes = 4u << 20;

// The tag is the record's last word and the length stands two words before it; for RSA these are
// offsets 176 and 168. The caller makes sure that a whole record lies at the pointer.
bool MatchRecord(const uint8_t* record, int kind) {
  const uint32_t length = kRecordLengths[kind];
  return ReadLE32(record + length - 4) == kTags[kind] && ReadLE32(record + length - 12) == length;
}

}  // namespace

ImagePublicKey SignedFileImage::GetPublicKey(int kind) const {
  const ImageKeySet keys = ImageKeyProvider::GetKeySet("default");
  ImagePublicKey key;
  switch (kind) {
    case Rsa:
      key.bytes = keys.rsaModulus;
      key.exponent = keys.rsaExponent;
      break;
    case Ec521Sha256:
      key.bytes = keys.ec521Sha256Point;
      break;
    case Ec521Sha512:
      key.bytes = keys.ec521Sha512Point;
      break;
    default:
      break;
  }
  return key;
}

// All and Any have no record of their own and give null, like a kind that was not located.
const uint8_t* SignedFileImage::Record(int kind) const {
  if (kind < 0 || kind > 2 || record_[kind] < 0 || GetData() == nullptr) return nullptr;
  return GetData() + record_[kind];
}

// The signature length field, never beyond the record's signature field.
uint32_t SignedFileImage::SignatureBytes(int kind) const {
  const uint8_t* record = Record(kind);
  if (record == nullptr) return 0;
  // The stated length comes from the image, so it is capped: 4096 in an RSA record becomes 128,
  // and loops over the field stay inside it.
  const uint32_t stated = ReadLE32(record + 36);
  return stated < kSignatureField[kind] ? stated : kSignatureField[kind];
}

bool SignedFileImage::IsPresent(int kind) const {
  switch (kind) {
    case Rsa:
    case Ec521Sha256:
    case Ec521Sha512:
      return Record(kind) != nullptr;
    case All:
      return IsPresent(Rsa) && IsPresent(Ec521Sha256) && IsPresent(Ec521Sha512);
    case Any:
      return IsPresent(Rsa) || IsPresent(Ec521Sha256) || IsPresent(Ec521Sha512);
    default:
      return false;
  }
}

bool SignedFileImage::HasSignature(int kind) const {
  switch (kind) {
    case Rsa:
    case Ec521Sha256:
    case Ec521Sha512: {
      const uint8_t* record = Record(kind);
      if (record == nullptr) return false;
      const uint32_t n = SignatureBytes(kind);
      // A field of nothing but 0xFF counts as unsigned, and so does a stated length of 0.
      // WipeSignature relies on this.
      for (uint32_t i = 0; i < n; ++i)
        if (record[40 + i] != 0xFF) return true;
      return false;
    }
    case All:
      return HasSignature(Rsa) && HasSignature(Ec521Sha256) && HasSignature(Ec521Sha512);
    case Any:
      return HasSignature(Rsa) || HasSignature(Ec521Sha256) || HasSignature(Ec521Sha512);
    default:
      return false;
  }
}

int SignedFileImage::VerifySignature(int kind, bool locateOnly) {
  if (!IsValid()) return kFailed;
  // Offsets from earlier data are dropped first, so a failure below cannot leave them in use.
  for (int k = 0; k < 3; ++k) {
    record_[k] = -1;
    signedLength_[k] = 0;
  }
  const uint32_t length = GetDataLength();
  const uint8_t* data = GetData();
  if (length < kRsaRecordLength + 4 || data == nullptr) return kFormatError;
  // For 1000 bytes the CRC word is at 996, the RSA record at 816, and the ECDSA records, if there,
  // at 628 and 440.
  uint32_t at = length - 4 - kRsaRecordLength;
  if (!MatchRecord(data + at, Rsa)) {
    SetValid(false);
    return kFormatError;
  }
  record_[Rsa] = at;
  // A signature covers everything before its own record. The RSA signature therefore covers the
  // ECDSA records too, and changing one of those alters what RSA signs.
  signedLength_[Rsa] = at;
  // 372 is 4 + 180 + 188, and 560 is one more ECDSA record. The SHA-512 record is sought only
  // below a matching SHA-256 record.
  if (length >= 372) {
    at -= kEcRecordLength;
    if (MatchRecord(data + at, Ec521Sha256)) {
      record_[Ec521Sha256] = at;
      signedLength_[Ec521Sha256] = at;
      if (length >= 560) {
        at -= kEcRecordLength;
        if (MatchRecord(data + at, Ec521Sha512)) {
          record_[Ec521Sha512] = at;
          signedLength_[Ec521Sha512] = at;
        }
      }
    }
  }
  if (locateOnly) return kOk;
  // For All this demands three signatures, for Any just one.
  if (!HasSignature(kind)) return kNotSigned;
  if (kind == All) {
    // The three digests are independent: on a large image the two ECDSA
    // checks run beside the RSA check.
    if (length >= kConcurrentVerifyBytes) {
      // The tasks only read this image, so it must not change until both have finished. If the
      // second thread cannot be started, the first future's destructor waits for its task before
      // the fallback loop runs. GetPublicKey is called from several threads here, which overrides
      // of it must allow.
      try {
        auto ec256 = std::async(std::launch::async, [this] { return VerifyOne(Ec521Sha256); });
        auto ec512 = std::async(std::launch::async, [this] { return VerifyOne(Ec521Sha512); });
        const int rsa = VerifyOne(Rsa);
        const int a = ec256.get();
        const int b = ec512.get();
        return rsa == kOk && a == kOk && b == kOk ? kOk : kSignatureInvalid;
      } catch (const std::system_error&) {
        // No thread to be had: check one after the other.
      }
    }
    for (int k = 0; k < 3; ++k)
      if (VerifyOne(k) != kOk) return kSignatureInvalid;
    return kOk;
  }
  if (kind == Any) {
    // One valid signature is enough, even when another one present is invalid.
    for (int k = 0; k < 3; ++k)
      if (HasSignature(k) && VerifyOne(k) == kOk) return kOk;
    return kSignatureInvalid;
  }
  return VerifyOne(kind);
}

int SignedFileImage::VerifyOne(int kind) const {
  if (!HasSignature(kind)) return kNotSigned;
  const uint8_t* data = GetData();
  const uint8_t* record = Record(kind);
  const uint32_t signedLength = signedLength_[kind];
  const ImagePublicKey key = GetPublicKey(kind);
  // Without a key the answer is kSignatureInvalid, never success; callers cannot tell a missing
  // key from a wrong signature.
  if (key.bytes.empty()) return kSignatureInvalid;
  if (kind == Rsa) {
    if (key.exponent == 0) return kSignatureInvalid;
    try {
      RsaKey rsa(static_cast<uint32_t>(key.bytes.size()));
      rsa.SetKey(key.bytes, key.exponent);
      return rsa.VerifySha1Signature(signedLength, data, record + 40, kSignatureField[Rsa]) ? kOk : kSignatureInvalid;
    } catch (...) {
      return kSignatureInvalid;
    }
  }
  uint8_t digest[64];
  uint32_t digestLength;
  if (kind == Ec521Sha256) {
    Sha256Context context;
    if (Sha256Init(&context) != 1) return kFailed;
    // The update call takes a signed 32-bit count, so the data goes in pieces of at most 1 GiB:
    // 2.5 GiB is hashed as 1, 1 and 0.5.
    for (uint32_t done = 0; done < signedLength;) {
      const uint32_t left = signedLength - done;
      const int32_t n = left > static_cast<uint32_t>(kShaChunk) ? kShaChunk : static_cast<int32_t>(left);
      if (Sha256Update(&context, data + done, n) != 1) return kFailed;
      done += static_cast<uint32_t>(n);
    }
    if (Sha256Final(&context, digest, 1) != 1) return kFailed;
    digestLength = kSha256DigestSize;
  } else {
    Sha512Digest(signedLength, data, digest);
    digestLength = kSha512DigestSize;
  }
  uint8_t representative[64];
  P521Representative(digest, digestLength, representative);
  P521Point point;
  // Zero means success here, whereas the hash and verify calls report it as 1.
  if (P521DecodePoint(static_cast<int32_t>(key.bytes.size()), key.bytes.data(), &point) != 0) return kSignatureInvalid;
  P521Signature signature;
  static_assert(sizeof signature == 136);
  std::memcpy(&signature, record + 40, sizeof signature);
  return P521VerifySignature(&signature, &point, representative) == 1 ? kOk : kSignatureInvalid;
}

int SignedFileImage::FixTrailerCrc() {
  trailerCrcWrong_ = false;
  if (!IsValid()) return kFailed;
  const uint32_t length = GetDataLength();
  uint8_t* data = GetData();
  // The RSA tag is the word just before the CRC. Checking it first keeps data without a trailer
  // from having its last four bytes overwritten.
  if (length < 8 || data == nullptr || ReadLE32(data + length - 8) != kRsaTag) {
    SetValid(false);
    return kFormatError;
  }
  uint32_t crc = Crc32::kInitial;
  Crc32::Update(crc, data, length - 4);
  crc = ~crc;
  const uint32_t stored = ReadLE32(data + length - 4);
  if (stored != crc) {
    trailerCrcWrong_ = true;
    LOG_PRINT("SignedFileImage", 10, "Trailer CRC of '%s' was wrong: stored 0x%08X, computed 0x%08X; rewritten",
              GetSourceName().c_str(), stored, crc);
  }
  WriteLE32(data + length - 4, crc);
  return kOk;
}

void SignedFileImage::PrintSignatureStatus(Notifier* notifier, int verbosity, const char* label) {
  if (!IsValid() || verbosity < 2 || notifier == nullptr) return;
  if (label == nullptr) label = "";
  notifier->Print("\n");
  if (HasSignature(Rsa))
    notifier->Print(VerifySignature(Rsa, false) == kOk ? "    %s RSA signature:             Valid!\n"
                                                         : "    %s RSA signature:             Invalid!\n",
                    label);
  else
    notifier->Print("    %s RSA signature:             Not signed.\n", label);
  static const char* const kNames[3] = {nullptr, "EC521-SHA-256", "EC521-SHA-512"};
  // Each VerifySignature call locates the records again, but IsPresent and HasSignature use what
  // the previous call found.
  for (int kind = Ec521Sha256; kind <= Ec521Sha512; ++kind) {
    const char* status;
    if (!IsPresent(kind)) status = "Not supported by build.";
    else if (!HasSignature(kind)) status = "Not signed.";
    else status = VerifySignature(kind, false) == kOk ? "Valid!" : "Invalid!";
    notifier->Print("    %s %s signature:   %s\n", label, kNames[kind], status);
  }
  notifier->Print("\n\n");
}

// The record stays present and merely becomes unsigned. The trailer CRC is not updated, so
// FixTrailerCrc has to follow for it to match the bytes again.
void SignedFileImage::WipeSignature(int kind) {
  if (kind == All || kind == Any) {
    for (int k = 0; k < 3; ++k) WipeSignature(k);
    return;
  }
  const uint8_t* record = Record(kind);
  if (record == nullptr) return;
  std::memset(GetData() + record_[kind] + 40, 0xFF, SignatureBytes(kind));
}

uint32_t SignedFileImage::GetTrailerLength(int kind) const {
  if (!IsValid()) return 0;
  // Absent records add 0, so all three give 180 + 188 + 188 = 556. The CRC word is not counted,
  // and Any yields 0.
  if (kind == All) return GetTrailerLength(Rsa) + GetTrailerLength(Ec521Sha256) + GetTrailerLength(Ec521Sha512);
  const uint8_t* record = Record(kind);
  return record == nullptr ? 0 : ReadLE32(record + kRecordLengths[kind] - 12);
}

uint32_t SignedFileImage::GetRecordWord(int kind) const {
  const uint8_t* record = IsValid() ? Record(kind) : nullptr;
  return record == nullptr ? 0xFFFFFFFFu : ReadLE32(record + 32);
}

int SignedFileImage::LoadFile(const char* fileName) {
  int result = FileImage::LoadFile(fileName, true, 0);
  // The image must be whole 32-bit words: 1002 bytes are refused.
  if (result == kOk && GetDataLength() % 4 != 0) result = kFormatError;
  if (result == kOk) result = SetRegionCount(1);
  if (result == kOk) SetRegionLength(0, GetDataLength());
  if (result == kOk) result = FixTrailerCrc();
  if (result == kOk) result = VerifySignature(Any, true);
  SetValid(result == kOk);
  return result;
}

// Unlike LoadFile, this neither requires a multiple of four bytes nor sets up a region.
int SignedFileImage::LoadFromMemory(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr) {
    SetValid(false);
    return kFailed;
  }
  SetSourceName("memory");
  int result = SetDataLengthFrom(length, bytes, length);
  if (result == kOk) result = FixTrailerCrc();
  if (result == kOk) result = VerifySignature(Any, true);
  SetValid(result == kOk);
  return result;
}

}  // namespace QOR_CFP
