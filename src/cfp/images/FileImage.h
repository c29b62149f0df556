#pragma once
// Base of every device image the engine loads, writes, reads back, verifies
// or saves: the image bytes, the device memory regions they fill (laid back
// to back in region order), the NAND block size of block-addressed images
// and the valid flag that every failed load clears. Operations answer the
// engine's result codes and never throw.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cfp/images/FileImageEncryption.h"
#include "cfp/model/memory/MemoryRegion.h"

namespace QOR_CFP {

class HWVersioning;
class MemoryMap;
class Notifier;

// What the raw NAND writer needs of the device's hardware versioning: the
// boot NAND's flash id and the CPU version (hardware-version class 2).
struct NandTarget {
  uint32_t bootFlashId = 0;
  bool hasCpuVersion = false;
  uint32_t cpuVersion = 0;
};

class FileImage : public FileImageEncryption {
 public:
  FileImage();
  ~FileImage() override;

  // Raw NAND image of the own data (page data and spare area).
  virtual int SaveNandImageFile(const char* fileName, bool append, const HWVersioning* hwv, Notifier* notifier);
  virtual int SaveNandImage(const char* fileName, const uint8_t* data, uint32_t length, bool append,
                            const HWVersioning* hwv, Notifier* notifier);
  // SaveNandImage for a device described by its boot flash id and CPU
  // version.
  int WriteNandImage(const char* fileName, const uint8_t* data, uint32_t length, bool append,
                     const NandTarget& target, Notifier* notifier);
  virtual int LoadFile(const char* fileName, bool resize, uint32_t offset);
  virtual int LoadFromFile(FILE* file, bool resize, uint32_t offset);
  // A new file replaces the old one only once it is completely written;
  // appending writes at the end of the existing file.
  virtual int SaveFile(const char* fileName, bool append);
  virtual int SaveToFile(FILE* file);
  // SHA-1 of the data as 40 upper-case hexadecimal digits, no line end.
  virtual int SaveDigestFile(const char* fileName);
  virtual int SetRegionsFromMap(const MemoryMap& map);
  virtual uint32_t GetDataLength() const { return length_; }
  virtual uint8_t* GetData() const { return data_.get(); }

  int AllocateData();
  int SetDataLength(uint32_t count);
  // SetDataLength with the data starting as the first `available` bytes
  // (0xFF after them) instead of all 0xFF.
  int SetDataLengthFrom(uint32_t count, const void* bytes, uint32_t available);
  // SetDataLengthFrom for `count` bytes at `offset` in `owned`, which holds
  // at least offset + count bytes: the buffer itself becomes the data (and
  // is emptied), so a large image is not copied into fresh memory.
  int AdoptDataFrom(std::unique_ptr<uint8_t[]>& owned, uint32_t count, uint32_t offset);
  void FreeData();
  void Truncate(uint32_t length);
  void Erase();
  void Zero();
  bool IsBlank() const;
  bool IsEncrypted() const { return encrypted_; }
  void SetEncrypted(bool encrypted) { encrypted_ = encrypted; }
  void SetSpareInterleaved(bool interleaved) { spareInterleaved_ = interleaved; }
  bool IsSpareInterleaved() const { return spareInterleaved_; }
  int SetBlockSize(uint32_t size);
  uint32_t GetBlockSize() const { return blockSize_; }
  bool IsBlockAddressed() const;
  bool IsValid() const { return valid_; }
  void SetValid(bool valid) { valid_ = valid; }
  uint32_t GetFileSize() const { return fileSize_; }
  // The file last loaded ("memory" for bytes given in memory), for reports.
  const std::string& GetSourceName() const { return sourceName_; }
  void SetSourceName(std::string name) { sourceName_ = std::move(name); }

  int SetRegionCount(uint32_t count);
  uint32_t GetRegionCount() const { return regionCount_; }
  int GetRegion(uint32_t index, MemoryRegion& region) const;
  int SetRegion(uint32_t index, const MemoryRegion& region);
  void SetRegionLength(uint32_t index, uint32_t length);
  bool IsRegionValid(uint32_t index) const;
  uint32_t GetRegionLength(uint32_t index) const;
  // Null out of range or past the data.
  uint8_t* GetRegionData(uint32_t index) const;
  bool IsRegionStartAligned(uint32_t index, const MemoryMap& map) const;
  bool IsRegionEndAligned(uint32_t index, const MemoryMap& map) const;
  bool IsRegionStartAlignedTo(uint32_t index, uint32_t alignment) const;
  bool IsRegionEndAlignedTo(uint32_t index, uint32_t alignment) const;
  int ValidateRegions(const MemoryMap& map, char* buffer, uint32_t size, bool nonSecure) const;
  int ValidateSecureRegions(const MemoryMap& map, char* buffer, uint32_t size) const;

 protected:
  // Copies bytes into the data from offset 0 (at most the length).
  void CopyIn(const void* bytes, uint32_t count);
  int AllocateFrom(const void* bytes, uint32_t available);

 private:
  int WriteNandPage(FILE* file, const uint8_t* page, const uint8_t* spare, uint32_t pageSize, uint32_t spareSize,
                    uint32_t sectorSize) const;

  uint32_t fileSize_ = 0;
  std::unique_ptr<uint8_t[]> data_;
  uint32_t length_ = 0;
  std::unique_ptr<MemoryRegion[]> regions_;
  uint32_t regionCount_ = 0;
  uint32_t blockSize_ = 0;
  bool spareInterleaved_ = false;
  bool encrypted_ = false;
  bool valid_ = false;
  std::string sourceName_;
};

}  // namespace QOR_CFP
