#pragma once
// A signed image of the device operating system, linked for a fixed device
// address: its header points to the OS metrics, which may name kernel
// metrics, an embedded application, the DSP's LDR blocks and a code
// signature table. The metrics keep device addresses; DeviceToData is the
// one (bounds-checked) way from a device address to the image bytes.

#include <cstdint>
#include <memory>

#include "cfp/images/signed/SignedFileImage.h"
#include "cfp/model/metrics/OS.h"

namespace QOR_CFP {

class OSFileImage : public SignedFileImage {
 public:
  static constexpr uint32_t kTag = 0xD7A82D1F;
  static constexpr uint32_t kExtendedTag = 0xD7EE2D1F;
  static constexpr uint32_t kMinimumLength = 560;

  int LoadFromMemory(const uint8_t* bytes, uint32_t length) override;
  // LoadFromMemory that takes `bytes` as the data instead of copying them.
  int LoadFromBuffer(std::unique_ptr<uint8_t[]>& bytes, uint32_t length);
  using SignedFileImage::LoadFile;
  int LoadFile(const char* fileName) override;
  // Parses the metrics of `bytes`, or of the own data when null.
  virtual int ParseMetrics(const uint8_t* bytes, uint32_t length);
  // The LDR block list at `list` (at most `available` bytes): 0 when its
  // last block ends exactly at the list's total length, else 88.
  virtual int CheckLdrBlocks(const uint8_t* list, uint32_t available) const;
  virtual uint32_t GetCodeSignatureCount() const;
  virtual bool GetCodeSignatureEntry(uint32_t index, uint32_t* value, const uint8_t** data) const;
  int SetRegionsFromMap(const MemoryMap& map) override;

  // The image bytes of a device address with `bytes` of room after it, or
  // null when they are not all inside the image.
  const uint8_t* DeviceToData(uint32_t address, uint32_t bytes = 1) const;
  void Print(Notifier* notifier, int verbosity);
  const OS& GetOS() const { return os_; }
  uint32_t GetMetricsOffset() const { return metricsOffset_; }

 private:
  int Load(const uint8_t* bytes, uint32_t length, std::unique_ptr<uint8_t[]>* owned);
  int FinishLoad();
  int CheckLdrAndDspRom() const;

  OS os_;
  uint32_t metricsOffset_ = 0xFFFFFFFFu;
};

}  // namespace QOR_CFP
