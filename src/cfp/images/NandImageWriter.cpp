// The raw NAND image writer of FileImage: every page of the data followed by
// its spare area, with the two block markers the device's boot code reads.

#include <cstring>
#include <memory>
#include <new>

#include "cfp/images/FileImage.h"
#include "cfp/model/memory/FlashChipTables.h"
#include "cfp/model/hwversion/HWVersioning.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "platform/filesystem/AtomicFile.h"

namespace QOR_CFP {

namespace {

constexpr uint64_t kVelmoraRamThreshold = 134217728;  // 128 MiB
constexpr uint32_t kSplitHalf = 2048;

// Compares 8 bytes at a time, through memcpy because p may be unaligned, then the rest singly: 13
// bytes take one word and five single bytes. An empty range counts as blank.
bool AllBlank(const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word != ~uint64_t{0}) return false;
  }
  for (; i < n; ++i)
    if (p[i] != 0xFF) return false;
  return true;
}

// Stores the low byte first, so 0x0047 becomes 47 00. The caller must ensure that offset + 1 lies
// inside the spare area.
void PutMarker(uint8_t* spare, uint32_t offset, uint16_t value) {
  spare[offset] = static_cast<uint8_t>(value);
  spare[offset + 1] = static_cast<uint8_t>(value >> 8);
}

bool IsSplitVersion(uint32_t v) {
  return (v >= 0x20 && v <= 0x2F) || (v >= 0xD0 && v <= 0xDF) || v == 0x8D || v == 0x90 || v == 0x92 || v == 0x93;
}

// Closes the file on every path; the target is replaced only on success.
class NandOutput {
 public:
  NandOutput(const char* name, bool append) {
    if (append) {
      plain_ = std::fopen(name, "ab");
      // glibc keeps its small default buffer unless given one.
      buffer_.reset(new (std::nothrow) char[kOutputBuffer]);
      // If the buffer could not be allocated, the stream simply keeps its default one.
      if (plain_ != nullptr && buffer_) std::setvbuf(plain_, buffer_.get(), _IOFBF, kOutputBuffer);
    } else {
      atomic_ = std::make_unique<platform::AtomicFileWriter>(name);
    }
  }
  ~NandOutput() {
    if (plain_ != nullptr) std::fclose(plain_);
  }
  FILE* file() const { return atomic_ ? atomic_->file() : plain_; }
  // Call once, and only with an open file. Closing flushes the last buffered bytes, so its result
  // decides success; plain_ is cleared first so the destructor does not close the stream again.
  bool Finish() {
    if (atomic_) return atomic_->Commit();
    FILE* file = plain_;
    plain_ = nullptr;
    return std::fclose(file) == 0;
  }

 private:
  static constexpr size_t kOutputBuffer = 1 << 20;
  std::unique_ptr<platform::AtomicFileWriter> atomic_;
  FILE* plain_ = nullptr;
  // Must outlive the stream that uses it; the destructor body closes the stream before members are
  // destroyed.
  std::unique_ptr<char[]> buffer_;
};

}  // namespace

int FileImage::SaveNandImageFile(const char* fileName, bool append, const HWVersioning* hwv, Notifier* notifier) {
  return SaveNandImage(fileName, data_.get(), length_, append, hwv, notifier);
}

int FileImage::WriteNandPage(FILE* file, const uint8_t* page, const uint8_t* spare, uint32_t pageSize,
                             uint32_t spareSize, uint32_t sectorSize) const {
  // The spare area follows the page in one piece unless interleaving is on and the page holds
  // several sectors. The zero test also protects the division below.
  if (!spareInterleaved_ || sectorSize == 0 || sectorSize >= pageSize) {
    if (std::fwrite(page, 1, pageSize, file) != pageSize) return kShortWrite;
    if (spareSize != 0 && std::fwrite(spare, 1, spareSize, file) != spareSize) return kShortWrite;
    return kOk;
  }
  const uint32_t sectors = pageSize / sectorSize;
  // For example, a 2048-byte page with 512-byte sectors and 64 spare bytes is written as four runs
  // of 512 data and 16 spare bytes.
  const uint32_t share = spareSize / sectors;
  for (uint32_t s = 0; s < sectors; ++s) {
    if (std::fwrite(page + s * sectorSize, 1, sectorSize, file) != sectorSize) return kShortWrite;
    if (share != 0 && std::fwrite(spare + s * share, 1, share, file) != share) return kShortWrite;
  }
  return kOk;
}

int FileImage::SaveNandImage(const char* fileName, const uint8_t* data, uint32_t length, bool append,
                             const HWVersioning* hwv, Notifier* notifier) {
  if (fileName == nullptr || hwv == nullptr) return kBadArgument;
  NandTarget target;
  target.bootFlashId = hwv->GetBootFlashID();
  target.hasCpuVersion = hwv->FindHWVValue(2, &target.cpuVersion);
  return WriteNandImage(fileName, data, length, append, target, notifier);
}

// Checks and allocations come before the output is opened, so a refused call does not touch the
// target file. Later error returns rely on NandOutput to close it.
int FileImage::WriteNandImage(const char* fileName, const uint8_t* data, uint32_t length, bool append,
                              const NandTarget& target, Notifier* notifier) {
  if (fileName == nullptr) return kBadArgument;
  const NandFlashChip* chip = FindNandFlashChip(target.bootFlashId);
  if (chip == nullptr) return kFlashInfoUnusable;
  const uint32_t pageSize = chip->pageSize;
  const uint32_t spareSize = chip->sparePerPage;
  const uint32_t sectorSize = chip->sectorSize;
  const uint32_t pagesPerBlock = chip->pagesPerBlock;
  const uint32_t offsetA = chip->markerOffsetA;
  const uint32_t offsetB = chip->markerOffsetB;

  bool split = false;
  if (pageSize == 4096) {
    // Only 4096-byte pages depend on the CPU version, so a missing version is no error for other
    // sizes.
    if (!target.hasCpuVersion) return 85;
    split = IsSplitVersion(target.cpuVersion & 0xFF);
  }
  // The offset tests keep both bytes of each marker inside the spare area.
  if (spareSize > 256 || pageSize == 0 || pagesPerBlock == 0 || offsetA + 2 > spareSize || offsetB + 2 > spareSize)
    return kBadArgument;
  if (encrypted_ || (data == nullptr && length != 0)) return kBadArgument;

  const uint64_t blockBytes = uint64_t{pageSize} * pagesPerBlock;
  // End of the last complete page: length 5000 with 2048-byte pages gives 4096, leaving a tail of
  // 904 bytes.
  const uint64_t whole = length - length % pageSize;

  std::unique_ptr<uint8_t[]> spare(new (std::nothrow) uint8_t[spareSize + 2]);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[pageSize]);
  if (!spare || !buffer) return kOutOfMemory;
  std::memset(spare.get(), 0xFF, spareSize + 2);
  std::memset(buffer.get(), 0xFF, pageSize);
  std::unique_ptr<uint8_t[]> half;
  if (split) {
    half.reset(new (std::nothrow) uint8_t[pageSize]);
    if (!half) return kOutOfMemory;
    // The upper half stays 0xFF for the whole run; only the lower 2048 bytes are refilled.
    std::memset(half.get() + kSplitHalf, 0xFF, pageSize - kSplitHalf);
  }

  NandOutput output(fileName, append);
  FILE* file = output.file();
  if (file == nullptr) return kOpenFailed;

  // pos is the input offset, p the output page within the block, and b advances only when a block
  // written page by page is complete.
  uint64_t pos = 0;
  uint32_t p = 0;
  uint32_t b = 0;
  uint64_t counted = 0;
  while (pos < length) {
    // Takes the shortcut only at a block start and for a full block of complete pages. Both
    // markers stay 0xFFFF, and these pages are left out of counted.
    if (p == 0 && pos + blockBytes <= whole && AllBlank(data + pos, blockBytes)) {
      PutMarker(spare.get(), offsetA, 0xFFFF);
      PutMarker(spare.get(), offsetB, 0xFFFF);
      for (uint32_t i = 0; i < pagesPerBlock; ++i, pos += pageSize)
        if (int r = WriteNandPage(file, data + pos, spare.get(), pageSize, spareSize, sectorSize); r != kOk) return r;
      continue;
    }
    const bool tail = pos >= whole;
    const uint32_t bytes = tail ? static_cast<uint32_t>(length - pos) : pageSize;
    const bool blank = AllBlank(data + pos, bytes);
    // Marker A tells blank pages from used ones, and marker B singles out the first page of a
    // block. A used first page of 2048 bytes gets 47 00 and FF 00; a used later page gets 47 00
    // and FF FF.
    PutMarker(spare.get(), offsetA, blank ? 0xFFFF : (pageSize == 2048 ? 0x0047 : 0x0000));
    PutMarker(spare.get(), offsetB, p == 0 ? (pageSize == 2048 ? 0x00FF : 0x0000) : 0xFFFF);
    ++counted;
    const uint8_t* page = data + pos;
    // WriteNandPage reads a full page, which would run past the end of the data, so the tail is
    // copied into a buffer already filled with 0xFF.
    if (tail) {
      std::memcpy(buffer.get(), page, bytes);
      page = buffer.get();
    }
    int result;
    // One 4096-byte input page becomes two output pages, each with 2048 data bytes and 2048 bytes
    // of 0xFF. Marker B is reset between them because the second is no longer first in its block,
    // and p advances twice in all.
    if (split && b == 0) {
      std::memcpy(half.get(), page, kSplitHalf);
      result = WriteNandPage(file, half.get(), spare.get(), pageSize, spareSize, sectorSize);
      if (result == kOk) {
        if (p == 0) PutMarker(spare.get(), offsetB, 0xFFFF);
        std::memcpy(half.get(), page + kSplitHalf, kSplitHalf);
        result = WriteNandPage(file, half.get(), spare.get(), pageSize, spareSize, sectorSize);
      }
      ++p;
    } else {
      result = WriteNandPage(file, page, spare.get(), pageSize, spareSize, sectorSize);
    }
    if (result != kOk) return result;
    if (tail) std::memset(buffer.get(), 0xFF, pageSize);
    pos += bytes;
    ++p;
    if (p >= pagesPerBlock) {
      if (split && b == 0) {
        // A split block has used only half a block of input: 64 pages of 4096 bytes hold 131072
        // data bytes. The other half has no place in the output, so it must be blank, and skipping
        // it brings pos back to a block boundary.
        uint64_t skip = blockBytes / 2;
        if (skip > length - pos) skip = length - pos;
        if (!AllBlank(data + pos, skip)) return kFormatError;
        pos += skip;
      }
      ++b;
      p = 0;
    }
  }
  // Reached only after every page was written, so an earlier error never commits a new file.
  if (!output.Finish()) return kShortWrite;
  // Only a warning; the result stays kOk. With 2048-byte pages, 65536 counted pages are exactly at
  // the limit and stay silent, while one more logs.
  if (uint64_t{pageSize} * counted > kVelmoraRamThreshold && notifier != nullptr)
    notifier->Log(2,
                  " **** WARNING: Image data has exceeded max threshold for Velmora internal RAM. This may cause "
                  "performance issues when loading devices. **** ");
  return kOk;
}

}  // namespace QOR_CFP
