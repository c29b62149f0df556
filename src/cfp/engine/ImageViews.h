#pragma once
// The flash transfers' view of an image, and the image as the sink of an
// encrypted dump.

#include "cfp/images/FileImage.h"
#include "cfp/ramloader/EncryptedDumpSink.h"
#include "cfp/ramloader/FlashImageView.h"

namespace QOR_CFP {

// The image's data and regions as they are now.
FlashImageView MakeFlashImageView(const FileImage& image);

class FileImageDumpSink final : public EncryptedDumpSink {
 public:
  explicit FileImageDumpSink(FileImage& image) : image_(image) {}
  void Reset() override { image_.ResetEncryption(); }
  int AppendDump(const void* bytes, uint32_t count) override { return image_.AppendDump(bytes, count); }
  int AppendKey(const void* bytes, uint32_t count) override { return image_.AppendKey(bytes, count); }

 private:
  FileImage& image_;
};

}  // namespace QOR_CFP
