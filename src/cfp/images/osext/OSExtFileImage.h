#pragma once
// The OS extension image: a 12-byte header (magic, version, records
// length R), R bytes of typed records, then the signature trailer. Its
// records are carried, not interpreted.

#include <cstdint>

#include "cfp/images/signed/SignedFileImage.h"

namespace QOR_CFP {

class OSExtFileImage : public SignedFileImage {
 public:
  static constexpr uint32_t kMagic = 0xE83764D9;
  static constexpr uint32_t kHeaderSize = 12;
  // What follows the records in an image given in memory.
  static constexpr uint32_t kTailSize = 184;

  OSExtFileImage() = default;
  ~OSExtFileImage() override = default;

  using SignedFileImage::LoadFile;
  int LoadFile(const char* fileName) override;
  int LoadFromMemory(const uint8_t* bytes, uint32_t length) override;
  int SetRegionsFromMap(const MemoryMap& map) override;
  // The version of the file last loaded by LoadFile; 0 before.
  uint32_t GetVersion() const { return version_; }
  int WriteFile(const char* fileName);
  void Dump(Notifier* notifier, int level) const;

 private:
  uint32_t version_ = 0;
};

// Whether the device holds an OS extension, as the engine learnt it.
class OSExt {
 public:
  OSExt() = default;
  virtual ~OSExt() = default;

  bool HasMetrics() const { return metrics_; }
  bool IsPresent() const { return present_; }
  void SetMetrics(bool read) { metrics_ = read; }
  void SetPresent(bool present) { present_ = present; }
  void Dump(Notifier* notifier, int level) const;

 private:
  bool metrics_ = false;
  bool present_ = false;
};

// Places a one-region image in `region` (the map's region of its kind, or
// the map's error): 2 without a region, 86 when the image is larger, 5
// when the region or the image is not valid.
int PlaceInOwnRegion(FileImage& image, const MemoryMap& map, int regionResult, MemoryRegion region);

}  // namespace QOR_CFP
