/*
 * Builds an application image from a header of tag, start address and metrics address, and leaves
 * checking of the metrics to App. LoadFile has the base class read the bytes before ParseHeader
 * looks at them, while LoadFromMemory parses the caller's bytes first and copies only the length
 * the metrics give. Both then set one region that begins at the start address.
 */
#include "cfp/images/small/AppFileImage.h"

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

int AppFileImage::ParseHeader(const uint8_t* bytes, uint32_t available) {
  SetValid(false);
  const bool own = bytes == nullptr;
  if (own) {
    bytes = GetData();
    available = GetDataLength();
    if (bytes == nullptr || available < 1024) return kFormatError;
  }
  if (available < 12 || ReadLE32(bytes) != kTag) return kFormatError;
  if (int result = SetRegionCount(1); result != kOk) return result;
  SetValid(false);
  start_ = ReadLE32(bytes + 4);
  // Both header words are device addresses: start 0x10000 and metrics 0x10400 give offset 0x400. A
  // metrics address below the start wraps to a huge value, which the range test refuses.
  metricsOffset_ = ReadLE32(bytes + 8) - start_;
  if (metricsOffset_ >= available) return kFormatError;
  shift_.SetShift(start_);
  app_.Clear();
  if (!app_.SetMetrics(bytes + metricsOffset_, App::kOwnLength, nullptr, available - metricsOffset_))
    return kFormatError;
  // Own data must be exactly as long as the program, but a caller's block may run on past it.
  if (own && app_.GetEnd() - app_.GetStart() != available) return kFormatError;
  if (!app_.IsPresent()) return kFormatError;
  SetValid(true);
  return kOk;
}

int AppFileImage::LoadFile(const char* fileName) {
  int result = FileImage::LoadFile(fileName, true, 0);
  if (result == kOk && GetDataLength() % 4 != 0) result = kFormatError;
  if (result == kOk) result = ParseHeader(nullptr, 0);
  if (result == kOk) result = SetRegion(0, MemoryRegion(start_, GetDataLength()));
  if (result == kOk && app_.GetEnd() - app_.GetStart() != GetDataLength()) result = kFormatError;
  SetValid(result == kOk);
  return result;
}

int AppFileImage::LoadFromMemory(const uint8_t* bytes, uint32_t limit) {
  SetValid(false);
  if (bytes == nullptr) return kFailed;
  SetSourceName("memory");
  int result = ParseHeader(bytes, limit);
  const uint32_t length = app_.GetEnd() - app_.GetStart();
  // The limit is checked before the allocation the length asks for.
  if (result == kOk && (limit < length || length == 0)) result = kFormatError;
  // The end is the last byte, not one past it: start 0x1000 and length 0x100 end at 0x10FF.
  if (result == kOk) result = SetRegion(0, MemoryRegion(start_, MemoryRegion::End{start_ + length - 1}));
  if (result == kOk) result = SetDataLength(length);
  if (result == kOk) CopyIn(bytes, length);
  SetValid(result == kOk);
  return result;
}

void AppFileImage::Print(Notifier* notifier, int verbosity) const { app_.Dump(notifier, verbosity); }

}  // namespace QOR_CFP
