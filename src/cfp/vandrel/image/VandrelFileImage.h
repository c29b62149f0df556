#pragma once
// The radio modem's software image: a chunked little-endian file with the
// radio code version, the flash blocks to write, the radio's flash layout,
// the radio hardware ids it is made for and, for the oldest radios, a
// scrambled monitor script.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cfp/model/memory/MemoryRegion.h"

namespace QOR_CFP {

class Notifier;
class VandrelFileInput;

enum VandrelRegionKind : uint32_t {
  kVandrelRegionUnknown = 0,
  kVandrelRegionCode = 1,
  kVandrelRegionCodeplugs = 2,
  kVandrelRegionCsd = 3,
  kVandrelRegionKindlepin = 4,
};

struct VandrelFlashRegion {
  uint32_t start = 0;
  uint32_t size = 0;
  uint32_t kind = 0;
};

// One flash block of the file: its address range and its bytes.
struct VandrelBlock {
  MemoryRegion region;
  std::unique_ptr<uint8_t[]> data;
  uint32_t length = 0;
};

class VandrelFileImage {
 public:
  static constexpr uint32_t kMagicA = 0x2AB2C717u;
  static constexpr uint32_t kMagicB = 0x3BC3D828u;
  static constexpr uint32_t kConfigurationVersion = 0x01010101u;
  static constexpr uint32_t kMaxEntries = 16;
  static constexpr uint32_t kScriptKeySize = 1024;
  static constexpr uint32_t kChip4MB = 1;
  // Fixed 10-byte name marker of the flash bootstrap.
  static constexpr char kKindlepinMarker[] = "KNDLPN-BSV";

  VandrelFileImage() = default;
  virtual ~VandrelFileImage();
  VandrelFileImage(const VandrelFileImage&) = delete;
  VandrelFileImage& operator=(const VandrelFileImage&) = delete;

  // 0, 17 when the file cannot be opened, or the parse failure.
  int LoadFile(const char* path);
  int LoadFromMemory(const uint8_t* bytes, uint32_t size);
  int Load(VandrelFileInput& input);

  uint32_t GetBlockCount() const { return static_cast<uint32_t>(blocks_.size()); }
  // Null out of range.
  const VandrelBlock* GetBlock(uint32_t index) const;
  // An empty region out of range.
  MemoryRegion GetBlockRegion(uint32_t index) const;

  uint32_t GetCodeVersion() const { return codeVersion_; }
  // 2 when an output is missing.
  int GetScript(const char** text, uint32_t* length) const;
  uint32_t GetConfigurationVersion() const { return configurationVersion_; }
  // A count below the number of ids becomes 0; else all ids are copied and
  // the count becomes their number.
  void GetValueTable(uint32_t* count, uint32_t* ids) const;
  uint32_t GetRegionCount() const { return regionCount_; }
  const VandrelFlashRegion* GetRegions() const { return regions_; }
  uint32_t GetFlashChip() const { return flashChip_; }
  uint32_t GetFlashSize() const { return flashChip_ == kChip4MB ? 0x400000u : 0x800000u; }
  // Start of the first bootstrap region, 0 when none.
  uint32_t GetKindlepinStart() const;

  // SHA-1 of the block at the start of the first code region; 20 zero
  // bytes without one. Gives 0.
  int GetCodeDigest(uint8_t* digest) const;
  // 40 upper-case hex digits. 4 without a path, 17, 20.
  int WriteDigestFile(const char* path) const;
  // Flat image of the whole flash, 0xFF where no block lies. 2 for a block
  // that does not fit or has an odd length, 17, 20.
  int WriteFlashFile(const char* path, bool swap) const;
  // Flat image in memory, as WriteFlashFile writes it.
  int BuildFlashImage(std::vector<uint8_t>& flash, bool swap) const;

  // Reads at a flash address (modulo 16 MB); 0 where no block lies.
  uint8_t ReadByte(uint32_t address) const;
  uint32_t ReadBigEndian32(uint32_t address) const;

  void GetCodeVersionText(char* text, size_t size) const;
  void GetKindlepinVersion(char* text, size_t size) const;

  static uint32_t SectorOfAddress(uint32_t address);
  static uint32_t SectorSizeAt(uint32_t address);
  static const uint8_t* ScriptKey();
  // Short name of a radio hardware kind, null when unknown.
  static const char* HardwareKindName(uint32_t id);
  static const char* RegionKindName(uint32_t kind);
  static const char* ChipName(uint32_t chip);

  void Dump(Notifier& printer, int detail) const;

 private:
  void Clear();
  void SetDefaultConfiguration();
  int ParseConfiguration(const uint8_t* body, uint32_t length);
  int FirstPass(VandrelFileInput& input);
  int ReadBlocks(VandrelFileInput& input);

  std::vector<VandrelBlock> blocks_;
  uint32_t codeVersion_ = 0;
  std::unique_ptr<char[]> script_;
  uint32_t scriptLength_ = 0;
  uint32_t configurationVersion_ = 0;
  uint32_t idCount_ = 0;
  uint32_t ids_[kMaxEntries] = {};
  uint32_t regionCount_ = 0;
  VandrelFlashRegion regions_[kMaxEntries] = {};
  uint32_t flashChip_ = 0;
};

}  // namespace QOR_CFP
