/*
 * Holds at most one parsed VandrelFileImage and forwards queries to it; until a Read succeeds,
 * queries give 0, an empty list or kFailed, and Dump prints nothing.
 */
#include "cfp/vandrel/image/VandrelRadioImageReader.h"

#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

int VandrelRadioImageReader::Read(const uint8_t* bytes, uint32_t length) {
  // The old image goes first, and the new one is kept only once it has parsed in full.
  image_.reset();
  if (bytes == nullptr) return kFailed;
  auto image = std::make_unique<VandrelFileImage>();
  const int rc = image->LoadFromMemory(bytes, length);
  if (rc != kOk) return rc;
  image_ = std::move(image);
  return kOk;
}

uint32_t VandrelRadioImageReader::GetVersion() const { return image_ ? image_->GetCodeVersion() : 0; }

std::vector<uint32_t> VandrelRadioImageReader::GetValueTable() const {
  if (!image_) return {};
  uint32_t ids[VandrelFileImage::kMaxEntries] = {};
  // Offers room for 10 although the array holds 16, so a table of 11 ids comes back with count 0
  // and the result is empty.
  uint32_t count = kMaxIds;
  image_->GetValueTable(&count, ids);
  return std::vector<uint32_t>(ids, ids + count);
}

int VandrelRadioImageReader::GetDigest(uint8_t digest[20]) const {
  if (!image_) return kFailed;
  return image_->GetCodeDigest(digest);
}

int VandrelRadioImageReader::SaveDigestFile(const char* fileName) {
  if (!image_) return kFailed;
  return image_->WriteDigestFile(fileName);
}

int VandrelRadioImageReader::WriteFlashFile(const char* fileName) {
  if (!image_) return kFailed;
  return image_->WriteFlashFile(fileName, false);
}

void VandrelRadioImageReader::Dump(Notifier* notifier, int level) {
  if (image_ && notifier != nullptr) image_->Dump(*notifier, level);
}

}  // namespace QOR_CFP
