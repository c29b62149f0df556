#pragma once
// An OS image file: the exact bytes of the device OS as they will lie in
// flash, ending with the module trailer (usually after a module record).
// A scrambled variant carries a 16-byte "SCRM" block after the trailer
// whose key the device uses to descramble the middle of the image; the
// library never unscrambles it.

#include <cstdint>
#include <memory>
#include <string>

#include "serial_programmer/images/ImageFile.h"
#include "serial_programmer/images/ImageFileBytes.h"
#include "serial_programmer/chain/ModuleTrailer.h"
#include "serial_programmer/images/ImageVersion.h"
#include "serial_programmer/registry/AddressMapping.h"

namespace flintmark {

inline constexpr uint32_t kOsHardwareRecordSize = 78;
inline constexpr uint32_t kFurtherHardwareIds = 4;
inline constexpr uint32_t kMaxThunkBlocks = 5;
inline constexpr uint32_t kScrambleBlockSize = 16;
// Written to standard output when the OS name cannot be read or is wrong.
inline constexpr const char* kSectionOverlapText = "\n\nNOT A VAILD OS: POSSIBLE SECTION OVERLAP!\n";

// The record an OS without one of its own stands for.
void BuiltInOsHardwareRecord(uint8_t out[kOsHardwareRecordSize]);

class OsImage : public ImageFile {
 public:
  // False when the bytes are no OS image.
  bool Open(std::shared_ptr<FileBytes> bytes);

  const ModuleLoadResult& LoadResult() const override { return result_; }
  const std::string& Name() const override { return name_; }
  void AddExports(ExportRegistry& exports) override;
  bool ResolveImports(const ExportRegistry&) override { return true; }
  // Only at its own base; the data address all ones only when the trailer
  // says so. The OS ends its group.
  bool Place(const ModulePlacement& placement) override;
  bool Write(BootLink& link, LinkProgress* progress) override;
  void AddImports(ApiRegistry& apis) override;

  bool IsScrambled() const { return scrambled_; }
  // 78 bytes: "WHMR", id, name (50-byte field), "QRMR", four further ids.
  const uint8_t* HardwareRecord() const { return hardware_; }
  uint32_t HardwareId() const { return LoadWord(hardware_ + 4); }
  uint32_t FurtherHardwareId(int i) const { return LoadWord(hardware_ + 62 + 4 * i); }
  std::string HardwareName() const;
  // 0 to 5 blocks, and only 0 unless the record is longer than 32 bytes;
  // the base moves down by the blocks' size.
  bool SetThunkBlocks(uint32_t blocks);
  // All ones without a long record.
  uint32_t GetThunkBlocks() const;

  uint64_t Version() const { return version_; }
  uint32_t Base() const { return LoadWord(trailer_ + trailer_offsets::kBase); }
  // From the base to the end of the trailer.
  uint32_t DeviceSize() const;
  const uint8_t* Trailer() const { return trailer_; }
  uint32_t TrailerWord(uint32_t offset) const { return LoadWord(trailer_ + offset); }
  uint32_t ImageLength() const { return length_; }
  bool HasRecord() const { return recordLength_ != 0; }
  uint32_t RecordLength() const { return recordLength_; }

 private:
  bool CheckTrailer(uint32_t length) const;
  bool ReadName();
  bool WriteChunks(BootLink& link, uint32_t from, uint32_t to, uint32_t chunk, LinkProgress* progress);

  std::shared_ptr<FileBytes> bytes_;
  AddressMapping mapping_;
  uint32_t length_ = 0;      // L: the image without the "SCRM" block
  uint32_t fileBase_ = 0;    // where the image's bytes lie
  uint8_t trailer_[kTrailerSize] = {};
  uint8_t record_[kRecordSize] = {};
  uint32_t recordLength_ = 0;
  uint32_t recordOffset_ = 0;
  uint8_t hardware_[kOsHardwareRecordSize] = {};
  uint64_t version_ = 0;
  bool scrambled_ = false;
  uint16_t scrambleKey_ = 0;
  uint16_t scrambleChunk_ = 0;
  uint32_t scrambleStart_ = 0;
  uint32_t scrambleEnd_ = 0;
  std::string name_;
  ModuleLoadResult result_;
};

}  // namespace flintmark
