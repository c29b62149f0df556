#pragma once
// The device's file-system sectors: a dump read back from the device, a
// dump file (a 40-byte header, then the sectors or the encrypted dump
// container), or the part of a factory image set. Places its sectors in the
// memory map's fixed file-system regions and converts a dump to a larger
// device sector size.

#include <cstdint>
#include <memory>

#include "cfp/images/FileImage.h"
#include "cfp/model/metrics/FileSystemHeader.h"

namespace QOR_CFP {

class FileSystemImage : public FileImage, public FileSystemHeader {
 public:
  static constexpr uint32_t kDefaultSectorSize = 0x10000;

  FileSystemImage() = default;
  ~FileSystemImage() override = default;

  // Validity of the image data; the header has its own (HeaderValid).
  using FileImage::IsValid;
  using FileImage::SetValid;
  bool HeaderValid() const { return FileSystemHeader::IsValid(); }

  int LoadDumpFile(const char* fileName);
  // raw: the bytes are bare 64 KiB sectors without a header.
  int LoadDumpFromMemory(const uint8_t* bytes, uint32_t length, bool raw);
  // LoadDumpFromMemory that takes the sectors in `bytes` as the data
  // instead of copying them.
  int LoadDumpFromBuffer(std::unique_ptr<uint8_t[]>& bytes, uint32_t length, bool raw);
  int SaveDumpFile(const char* fileName);
  int SetRegionsFromMap(const MemoryMap& map) override;
  // Copies this dump into `target` with the map's (larger) FS sector size,
  // each sector padded with 0xFF.
  int UpgradeSectorSize(const MemoryMap& map, FileSystemImage& target) const;
  void Print(Notifier* notifier, int verbosity) const;

 private:
  // Header fields from a stored header of the given version, with the
  // defaults for the fields older versions lack.
  int LoadDump(const uint8_t* bytes, uint32_t length, bool raw, std::unique_ptr<uint8_t[]>* owned);
  void ReadHeaderFields(const uint8_t* header, uint32_t version);
  // The sector-count check and the container detection after a load.
  int CheckLoadedData();
};

}  // namespace QOR_CFP
