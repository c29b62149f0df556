/*
 * Holds an image's bytes and the memory regions they belong to, and moves them between files and
 * memory. Lengths are given in bytes, or in blocks once the image is block addressed, while the
 * stored length is always in bytes. Sizing calls allocate the data and set the valid flag, which
 * later steps such as saving depend on. A lone region follows the data length; several regions
 * have to be sized by the caller.
 */
#include "cfp/images/FileImage.h"

#include <cstring>
#include <new>

#include "cfp/crypto/Sha1Context.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/ResultCodes.h"
#include "platform/filesystem/AtomicFile.h"

namespace QOR_CFP {

FileImage::FileImage() = default;
FileImage::~FileImage() = default;

int FileImage::AllocateData() { return AllocateFrom(nullptr, 0); }

// Allocates length_ bytes, so the length must be set before the call.
int FileImage::AllocateFrom(const void* bytes, uint32_t available) {
  // Bytes to copy may lie in the old data, which is kept until they are.
  if (bytes == nullptr || length_ == 0) data_.reset();
  // An empty image succeeds here as valid; SetDataLengthFrom then marks it invalid.
  if (length_ == 0) {
    valid_ = true;
    return kOk;
  }
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[length_]);
  if (!fresh) {
    data_.reset();
    valid_ = false;
    return kOutOfMemory;
  }
  // Only what is not copied is filled: large images are touched once.
  const uint32_t copied = bytes != nullptr ? (available < length_ ? available : length_) : 0;
  if (copied != 0) std::memcpy(fresh.get(), bytes, copied);
  if (copied < length_) std::memset(fresh.get() + copied, 0xFF, length_ - copied);
  data_ = std::move(fresh);
  valid_ = true;
  return kOk;
}

int FileImage::SetDataLength(uint32_t count) { return SetDataLengthFrom(count, nullptr, 0); }

int FileImage::SetDataLengthFrom(uint32_t count, const void* bytes, uint32_t available) {
  if (IsBlockAddressed()) {
    // Regions can be in block units while no block size is known, and then a block count cannot be
    // turned into bytes.
    if (blockSize_ == 0) {
      valid_ = false;
      return kNothingToDo;
    }
    // A count of 0x10000 blocks of 0x10000 bytes is 2^32, one more than the 32-bit length can
    // hold, so it is refused.
    const uint64_t bytes = uint64_t{count} * blockSize_;
    if (bytes > UINT32_MAX) {
      valid_ = false;
      return kOutOfMemory;
    }
    length_ = static_cast<uint32_t>(bytes);
  } else {
    length_ = count;
  }
  const int result = AllocateFrom(bytes, available);
  if (result != kOk) {
    valid_ = false;
    return result;
  }
  // The region takes count, not length_, because its length is in the same unit as the caller's
  // count.
  if (regionCount_ == 1) regions_[0].SetLength(count);
  // A length of zero returns kOk but leaves the image invalid.
  if (length_ == 0) valid_ = false;
  return kOk;
}

// Takes over the caller's buffer instead of copying it, which leaves owned null. The fallback
// copies, and owned stays with the caller. The buffer must hold at least offset + count bytes.
int FileImage::AdoptDataFrom(std::unique_ptr<uint8_t[]>& owned, uint32_t count, uint32_t offset) {
  if (IsBlockAddressed() || count == 0 || !owned) {
    return SetDataLengthFrom(count, owned ? owned.get() + offset : nullptr, owned ? count : 0);
  }
  // Source and target may overlap, so memcpy would not do.
  if (offset != 0) std::memmove(owned.get(), owned.get() + offset, count);
  length_ = count;
  data_ = std::move(owned);
  if (regionCount_ == 1) regions_[0].SetLength(count);
  valid_ = true;
  return kOk;
}

void FileImage::FreeData() { data_.reset(); }

// Can only shorten: the buffer keeps its size and the regions keep their lengths.
void FileImage::Truncate(uint32_t length) {
  if (length < length_) length_ = length;
  if (length_ == 0) valid_ = false;
}

void FileImage::Erase() {
  if (data_) std::memset(data_.get(), 0xFF, length_);
}

void FileImage::Zero() {
  if (data_) std::memset(data_.get(), 0x00, length_);
}

bool FileImage::IsBlank() const {
  // The getters are used instead of the fields, so that a class that overrides them to take its
  // bytes elsewhere is checked on those bytes.
  const uint8_t* data = GetData();
  const uint32_t length = GetDataLength();
  if (data == nullptr || length == 0) return true;
  for (uint32_t i = 0; i < length; ++i)
    if (data[i] != 0xFF) return false;
  return true;
}

int FileImage::SetBlockSize(uint32_t size) {
  blockSize_ = size;
  for (uint32_t i = 0; i < regionCount_; ++i) regions_[i].SetBlockUnits(true);
  return kOk;
}

bool FileImage::IsBlockAddressed() const {
  if (blockSize_ != 0) return true;
  for (uint32_t i = 0; i < regionCount_; ++i)
    if (regions_[i].IsBlockUnits()) return true;
  return false;
}

void FileImage::CopyIn(const void* bytes, uint32_t count) {
  if (data_ && bytes != nullptr) std::memcpy(data_.get(), bytes, count < length_ ? count : length_);
}

// --- Regions -------------------------------------------------------------------

int FileImage::SetRegionCount(uint32_t count) {
  // Existing regions are lost whatever the outcome. A count of zero therefore leaves the image
  // without regions and invalid.
  regions_.reset();
  regionCount_ = 0;
  valid_ = false;
  if (count == 0) return kBadArgument;
  regions_.reset(new (std::nothrow) MemoryRegion[count]);
  if (!regions_) return kOutOfMemory;
  regionCount_ = count;
  if (blockSize_ != 0)
    for (uint32_t i = 0; i < count; ++i) regions_[i].SetBlockUnits(true);
  valid_ = true;
  return kOk;
}

int FileImage::GetRegion(uint32_t index, MemoryRegion& region) const {
  if (index >= regionCount_) return kBadArgument;
  region = regions_[index];
  return kOk;
}

int FileImage::SetRegion(uint32_t index, const MemoryRegion& region) {
  if (index >= regionCount_) return kBadArgument;
  // This is asked before the assignment, because the region being replaced may be the only one
  // that marks the image as block addressed.
  const bool blocks = IsBlockAddressed();
  regions_[index] = region;
  if (blocks) regions_[index].SetBlockUnits(true);
  return kOk;
}

void FileImage::SetRegionLength(uint32_t index, uint32_t length) {
  if (index < regionCount_) regions_[index].SetLength(length);
}

bool FileImage::IsRegionValid(uint32_t index) const { return index < regionCount_ && regions_[index].IsValid(); }

uint32_t FileImage::GetRegionLength(uint32_t index) const {
  return index < regionCount_ ? regions_[index].GetLength() : 0;
}

uint8_t* FileImage::GetRegionData(uint32_t index) const {
  if (index >= regionCount_) return nullptr;
  // Region data lies back to back in index order: after regions of 0x10 and 0x20 bytes, the third
  // starts at offset 0x30.
  uint64_t offset = 0;
  for (uint32_t i = 0; i < index; ++i) offset += GetRegionLength(i);
  uint8_t* data = GetData();
  if (data == nullptr || offset > GetDataLength()) return nullptr;
  return data + offset;
}

bool FileImage::IsRegionStartAligned(uint32_t index, const MemoryMap& map) const {
  return index < regionCount_ && regions_[index].IsStartSectorAligned(map);
}

bool FileImage::IsRegionEndAligned(uint32_t index, const MemoryMap& map) const {
  return index < regionCount_ && regions_[index].IsEndSectorAligned(map);
}

bool FileImage::IsRegionStartAlignedTo(uint32_t index, uint32_t alignment) const {
  return index < regionCount_ && regions_[index].IsStartAligned(alignment);
}

bool FileImage::IsRegionEndAlignedTo(uint32_t index, uint32_t alignment) const {
  return index < regionCount_ && regions_[index].IsEndAligned(alignment);
}

int FileImage::ValidateRegions(const MemoryMap& map, char* buffer, uint32_t size, bool nonSecure) const {
  for (uint32_t i = 0; i < regionCount_; ++i)
    if (int result = map.ValidateRange(regions_[i], buffer, size, nonSecure); result != kOk) return result;
  return kOk;
}

int FileImage::ValidateSecureRegions(const MemoryMap& map, char* buffer, uint32_t size) const {
  for (uint32_t i = 0; i < regionCount_; ++i)
    if (int result = map.ValidateSecureRange(regions_[i], buffer, size); result != kOk) return result;
  return kOk;
}

int FileImage::SetRegionsFromMap(const MemoryMap& map) {
  if (int result = SetRegionCount(static_cast<uint32_t>(map.GetFlashChipCount())); result != kOk) return result;
  const bool blocks = IsBlockAddressed();
  // The map ends the loop by refusing an index. More ranges than flash chips is an error, since
  // the array was sized by the chip count.
  for (int i = 0;; ++i) {
    MemoryRegion range;
    if (map.GetFlashRange(i, range) != kOk) return kOk;
    if (static_cast<uint32_t>(i) >= regionCount_) return kBadArgument;
    regions_[i] = range;
    if (blocks) regions_[i].SetBlockUnits(true);
  }
}

// --- Files ---------------------------------------------------------------------

int FileImage::LoadFile(const char* fileName, bool resize, uint32_t offset) {
  if (fileName == nullptr) {
    valid_ = false;
    return kBadArgument;
  }
  FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) {
    valid_ = false;
    return kOpenFailed;
  }
  sourceName_ = fileName;
  const int result = LoadFromFile(file, resize, offset);
  std::fclose(file);
  return result;
}

int FileImage::LoadFromFile(FILE* file, bool resize, uint32_t offset) {
  // Old contents are overwritten even if the load then fails.
  Erase();
  if (file == nullptr) {
    valid_ = false;
    return kBadArgument;
  }
  if (std::fseek(file, 0, SEEK_END) != 0) {
    valid_ = false;
    return kSeekFailed;
  }
  const long end = std::ftell(file);
  if (end < 0 || static_cast<unsigned long>(end) > UINT32_MAX) {
    valid_ = false;
    return kSeekFailed;
  }
  fileSize_ = static_cast<uint32_t>(end);
  // Counts the bytes by which the last block reaches past the end of the file.
  uint64_t shortfall = 0;
  if (resize) {
    const uint32_t available = fileSize_ > offset ? fileSize_ - offset : 0;
    int result;
    if (IsBlockAddressed()) {
      if (blockSize_ == 0) {
        valid_ = false;
        return kSectorSizeUpgrade;
      }
      // A partial block counts as a whole one: 0x1100 bytes in blocks of 0x800 make 3 blocks,
      // 0x1800 bytes, with a shortfall of 0x700.
      const uint32_t blocks = static_cast<uint32_t>((uint64_t{available} + blockSize_ - 1) / blockSize_);
      result = SetDataLength(blocks);
      if (result == kOk) shortfall = uint64_t{length_} - available;
    } else {
      result = SetDataLength(available);
    }
    if (result != kOk) {
      valid_ = false;
      return result;
    }
  }
  // Without resize the length stays as set, and the file must hold that much after the offset. A
  // resize to nothing also ends here, as it leaves the image invalid.
  if (uint64_t{fileSize_} + shortfall < uint64_t{length_} + offset || !valid_) {
    valid_ = false;
    return kBadArgument;
  }
  if (std::fseek(file, offset, SEEK_SET) != 0) {
    valid_ = false;
    return kSeekFailed;
  }
  const size_t read = length_ == 0 ? 0 : std::fread(data_.get(), 1, length_, file);
  // The shortfall may stay unread; those bytes keep the 0xFF from the allocation.
  if (read < length_ - shortfall) {
    valid_ = false;
    return kTruncatedInput;
  }
  return kOk;
}

int FileImage::SaveFile(const char* fileName, bool append) {
  if (fileName == nullptr) return kBadArgument;
  // Appending writes straight to the file, while a full save goes through the atomic writer and
  // counts only once Commit succeeds.
  if (append) {
    FILE* file = std::fopen(fileName, "ab");
    if (file == nullptr) return kOpenFailed;
    int result = SaveToFile(file);
    // Closing flushes the last bytes and can fail too; an earlier error is kept.
    if (std::fclose(file) != 0 && result == kOk) result = kShortWrite;
    return result;
  }
  platform::AtomicFileWriter writer(fileName);
  if (writer.file() == nullptr) return kOpenFailed;
  if (int result = SaveToFile(writer.file()); result != kOk) return result;
  return writer.Commit() ? kOk : kShortWrite;
}

int FileImage::SaveToFile(FILE* file) {
  if (!valid_ || file == nullptr) return kBadArgument;
  if (encrypted_) {
    // An image read from a container file keeps the container as its data
    // and has empty buffers: its data is the container to write.
    if (DumpBuffer().length == 0 && KeyBuffer().length == 0 && data_ && length_ != 0)
      return std::fwrite(data_.get(), 1, length_, file) == length_ ? kOk : kShortWrite;
    return WriteEncryptedContainer(file);
  }
  if (!data_) return kBadArgument;
  return std::fwrite(data_.get(), 1, length_, file) == length_ ? kOk : kShortWrite;
}

int FileImage::SaveDigestFile(const char* fileName) {
  if (fileName == nullptr) return kBadArgument;
  uint8_t digest[20];
  ComputeSHA1(data_ ? data_.get() : reinterpret_cast<const uint8_t*>(""), data_ ? length_ : 0, digest);
  char text[41];
  // Each call writes two digits and a NUL that the next one overwrites, which is why the buffer
  // has 41 bytes and only 40 are saved.
  for (int i = 0; i < 20; ++i) std::snprintf(text + 2 * i, 3, "%02X", digest[i]);
  platform::AtomicFileWriter writer(fileName);
  if (writer.file() == nullptr) return kOpenFailed;
  if (std::fwrite(text, 1, 40, writer.file()) != 40) return kShortWrite;
  return writer.Commit() ? kOk : kShortWrite;
}

}  // namespace QOR_CFP
