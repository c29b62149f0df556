/*
 * Loads a signed DSP OS image, finds its metrics and kernel metrics from addresses in the header,
 * and places it in the map's region. Parse takes the length from the image's data length even when
 * it reads a caller's buffer, so that length must be set beforehand. Both loaders wrap their steps
 * in a lambda, so every early return still passes through the one SetValid that follows.
 */
#include "cfp/images/osext/DSPOSFileImage.h"

#include "cfp/images/osext/OSExtFileImage.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

int DSPOSFileImage::Parse(const uint8_t* bytes) {
  SetValid(false);
  const uint32_t length = GetDataLength();
  const bool own = bytes == nullptr;
  if (own) {
    if (length < 16 || length < kMinimumFileSize) return kFormatError;
    bytes = GetData();
  }
  // The header words lie at 12 to 23.
  if (bytes == nullptr || length < 24) return kFormatError;
  if (ReadLE32(bytes + 12) != kMagic) return kFormatError;
  const uint32_t start = ReadLE32(bytes + 16);
  // The metrics follow the first size bytes: start 0x1000 and a metrics address of 0x9000 put them
  // at offset 0x8000.
  const uint32_t size = ReadLE32(bytes + 20) - start;
  size_ = size;
  // The sum is made in 64 bits so that a size near the 32-bit limit cannot wrap.
  if (size > length || uint64_t{size} + DSPOS::kCopySize > length) return kFormatError;
  if (own && length < uint64_t{size} + 16) return kFormatError;
  if (int result = metrics_.SetMetrics(bytes + size, DSPOS::kOwnLength, length - size); result != kOk) return result;
  if (metrics_.HasMetrics() && metrics_.IsPresent()) {
    // HasKernelMetrics yields a device address, turned into an offset here. One below the start
    // wraps to a large number, which the bounds test then judges.
    const uint32_t kernel = metrics_.HasKernelMetrics() - start;
    if (kernel > length || uint64_t{kernel} + DSPOS::kKernelSize > length) return kFormatError;
    if (int result = metrics_.SetKernelMetrics(bytes + kernel, DSPOS::kOwnLength, length - kernel); result != kOk)
      return result;
  }
  SetValid(true);
  return kOk;
}

int DSPOSFileImage::LoadFile(const char* fileName) {
  const int result = [&]() -> int {
    if (int loaded = FileImage::LoadFile(fileName, true, 0); loaded != kOk) return loaded;
    // The file must be a whole number of 16-bit units.
    if (GetDataLength() % 2 != 0) return kFormatError;
    if (int parsed = Parse(nullptr); parsed != kOk) return parsed;
    if (int set = SetRegionCount(1); set != kOk) return set;
    SetRegionLength(0, GetDataLength());
    if (int fixed = FixTrailerCrc(); fixed != kOk) return fixed;
    if (int located = VerifySignature(Any, true); located != kOk) return located;
    // Overflow code must lie outside the DSP OS's own address range.
    if (metrics_.GetMetricsVersion() >= 0x10003 && metrics_.GetOverflowSize() != 0) {
      // Both limits count as inside. With the OS at 0x1000 to 0x2000, overflow code starting at
      // 0x1800 is refused, while 0x100 bytes at 0x3000 pass.
      const uint32_t first = metrics_.GetStart();
      const uint32_t last = metrics_.GetEnd();
      const uint32_t overflow = metrics_.GetOverflowStart();
      const uint32_t overflowEnd = overflow + metrics_.GetOverflowSize();
      if ((overflow >= first && overflow <= last) || (overflowEnd >= first && overflowEnd <= last))
        return kFormatError;
    }
    return kOk;
  }();
  SetValid(result == kOk);
  return result;
}

int DSPOSFileImage::LoadFromMemory(const uint8_t* bytes, uint32_t length) {
  const int result = [&]() -> int {
    if (bytes == nullptr) return kFailed;
    // Must come before Parse, which measures the caller's bytes by this length.
    if (int set = SetDataLength(length); set != kOk) return set;
    if (int parsed = Parse(bytes); parsed != kOk) return parsed;
    if (int set = SetDataLength(length); set != kOk) return set;
    CopyIn(bytes, length);
    SetSourceName("memory");
    // Works on the image's own data, so it has to follow CopyIn.
    if (int fixed = FixTrailerCrc(); fixed != kOk) return fixed;
    return VerifySignature(Any, true);
  }();
  SetValid(result == kOk);
  return result;
}

int DSPOSFileImage::SetRegionsFromMap(const MemoryMap& map) {
  MemoryRegion region;
  const int found = map.GetDSPOSRegion(region);
  // The lookup result is passed along with the region, leaving a failed lookup for
  // PlaceInOwnRegion to handle.
  return PlaceInOwnRegion(*this, map, found, region);
}

void DSPOSFileImage::Dump(Notifier* notifier, int level) {
  if (!IsValid()) return;
  metrics_.Dump(notifier, level);
  PrintSignatureStatus(notifier, level, "DSP OS");
}

}  // namespace QOR_CFP
