#pragma once
// A UMP file: an application image the device keeps in its UMP partition.
// A 52-byte header (magic, version, header length H, ELF length, name),
// the ELF image at H, and the CRC-32 of everything before the last word;
// a signed UMP file ends in the signature trailer instead, whose last word
// is the same CRC.

#include <cstdint>
#include <memory>

#include "cfp/images/FileImage.h"
#include "cfp/images/signed/SignedFileImage.h"
#include "cfp/images/ump/ElfNoteReader.h"

namespace QOR_CFP {

class UMPFileImage : public virtual FileImage {
 public:
  static constexpr uint32_t kMagic = 0x5770A1A9;
  static constexpr uint32_t kHeaderSize = 52;
  static constexpr uint32_t kNameSize = 32;

  UMPFileImage() = default;
  ~UMPFileImage() override = default;

  // Reads the header at `header` (the own data when null), which the
  // image's data must hold together with the ELF image and the CRC.
  virtual int Parse(const uint8_t* header);
  virtual int LoadFromMemory(const uint8_t* bytes, uint32_t length);
  using FileImage::LoadFile;
  virtual int LoadFile(const char* fileName);
  virtual void Dump(Notifier* notifier, int level);
  int SetTrailingCRC();

  // The name field (32 bytes, not necessarily NUL-terminated).
  const uint8_t* GetName() const { return header_ + 16; }
  uint32_t GetFormatVersion() const;
  uint32_t GetElfLength() const;
  const uint8_t* GetHeader() const { return header_; }
  // Null before the first parse.
  const ElfNoteReader* GetNoteReader() const { return notes_.get(); }

 private:
  uint8_t header_[kHeaderSize] = {};
  std::unique_ptr<ElfNoteReader> notes_;
};

// A UMP file with a signature trailer, checked against the "ump" keys.
class SignedUMPFileImage : public UMPFileImage, public SignedFileImage {
 public:
  SignedUMPFileImage() = default;
  ~SignedUMPFileImage() override = default;

  int LoadFromMemory(const uint8_t* bytes, uint32_t length) override;
  using UMPFileImage::LoadFile;
  int LoadFile(const char* fileName) override;
  void Dump(Notifier* notifier, int level) override;
  ImagePublicKey GetPublicKey(int kind) const override;
};

// The UMP files of a partition, in ascending order of name, each name once.
// The partition owns copies of the images added.
class UMPFilePartition {
 public:
  UMPFilePartition();
  virtual ~UMPFilePartition();
  UMPFilePartition(const UMPFilePartition&) = delete;
  UMPFilePartition& operator=(const UMPFilePartition&) = delete;

  void Clear();
  uint32_t GetCount() const;
  UMPFileImage* GetAt(uint32_t index) const;
  // Over the 32 name bytes.
  UMPFileImage* Find(const uint8_t* name) const;
  UMPFileImage* Find(const char* name) const;
  // 0; 2 for null; 110 when the name is there and replace is off.
  int Add(const UMPFileImage* image, bool replace);
  int Remove(const uint8_t* name);
  // 0 with the sum of the image lengths, 5 when an image is missing or not
  // valid (the length is then 0).
  int GetTotalLength(uint32_t* length) const;
  int CopyTo(FileImage& target) const;
  int SaveDigestFile(const char* fileName) const;
  // All images, one after the other, as one new file.
  int SaveFiles(const char* fileName) const;
  void Dump(Notifier* notifier, int level) const;

 private:
  struct List;
  std::unique_ptr<List> list_;
};

}  // namespace QOR_CFP
