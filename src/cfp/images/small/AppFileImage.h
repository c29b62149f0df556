#pragma once
// An application image (also found linked into OS images): header tag,
// start address and metrics address, then the program with its metrics.
// The metrics keep device addresses; GetMapping's Unmap turns a device
// address into a data offset of this image.

#include <cstdint>

#include "cfp/images/FileImage.h"
#include "cfp/images/SimpleShift.h"
#include "cfp/model/metrics/App.h"

namespace QOR_CFP {

class AppFileImage : public FileImage {
 public:
  static constexpr uint32_t kTag = 0xD7CC2D1F;

  // Parses the header and metrics of `bytes` (at most `available` of
  // them), or of the own data when `bytes` is null.
  int ParseHeader(const uint8_t* bytes, uint32_t available);
  using FileImage::LoadFile;
  int LoadFile(const char* fileName);
  int LoadFromMemory(const uint8_t* bytes, uint32_t limit);
  void Print(Notifier* notifier, int verbosity) const;

  const App& GetApp() const { return app_; }
  const SimpleShift& GetMapping() const { return shift_; }
  uint32_t GetMetricsOffset() const { return metricsOffset_; }
  uint32_t GetStartAddress() const { return start_; }

 private:
  SimpleShift shift_;
  App app_;
  uint32_t metricsOffset_ = 0xFFFFFFFFu;
  uint32_t start_ = 0;
};

}  // namespace QOR_CFP
