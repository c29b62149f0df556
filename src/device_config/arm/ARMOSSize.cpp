#include "device_config/arm/ARMOSSize.h"

#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/model/metrics/OS.h"
#include "logging/clogger/CLogger.h"

namespace {
constexpr const char* kLogTag = "ARMBootrom";
}

uint32_t getSplitOSSize(const QOR_CFP::OS* metrics, const QOR_CFP::PlantFileImage* imageSet) {
  if (!metrics || !metrics->HasMetrics()) return 0;
  // One less than the span, as the package cache has always stored it; an
  // end not above the start is broken metrics, not a 4 GB OS.
  const uint32_t start = metrics->GetStart(), end = metrics->GetEnd();
  uint32_t size = end > start ? end - start - 1 : 0;
  if (imageSet) {
    const QOR_CFP::LDRFileImage& ldr = imageSet->GetLDRImage();
    if (ldr.IsValid() && ldr.GetDataLength() != 0) {
      LOG_PRINT(kLogTag, 20, "Split OS size computation: OS size is %i, LDRFileImage data length is %i",
                static_cast<int>(size), static_cast<int>(ldr.GetDataLength()));
      size += ldr.GetDataLength();
    }
  }
  return size;
}

uint32_t getOSFileSize(const QOR_CFP::PlantFileImage* imageSet) {
  if (!imageSet) return 0;
  const QOR_CFP::OSFileImage& os = imageSet->GetOSImage();
  const uint32_t length = os.IsValid() ? os.GetDataLength() : 0;
  if (length == 0) LOG_PRINT(kLogTag, 20, "OS file size is 0 KB");
  return length;
}
