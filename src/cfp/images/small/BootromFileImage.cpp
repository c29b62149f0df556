/*
 * Loads a bootrom image, undoes a halfword swap where one is detected, and finds the metrics that
 * describe it. LoadFromMemory copies the bytes, unswaps the copy and then calls Parse; LoadFile
 * goes straight to Parse and does no unswapping. Parse locates the header, turns its addresses
 * into data offsets and hands the metrics to bootrom_, with separate tables if they lie elsewhere
 * in the data. SetRegionsFromMap needs a loaded image, because it uses the hardware ID from the
 * metrics and the data length.
 */
#include "cfp/images/small/BootromFileImage.h"

#include <vector>

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

namespace {

// Swaps the two 16-bit halves of each whole word.
void SwapHalves(std::vector<uint8_t>& bytes) {
  // Bytes 11 22 33 44 become 33 44 11 22; a tail of one to three bytes stays as it is.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::swap(bytes[i], bytes[i + 2]);
    std::swap(bytes[i + 1], bytes[i + 3]);
  }
}

}  // namespace

int BootromFileImage::LoadFromMemory(const uint8_t* bytes, uint32_t toCopy, uint32_t length) {
  // Parse reads this flag to decide how to treat the tables, so a value from an earlier load must
  // not survive.
  swapped_ = false;
  bootrom_ = Bootrom();
  if (bytes == nullptr) {
    SetValid(false);
    return kFailed;
  }
  // The image's own buffer cannot be the source, since the length of that same storage is set
  // before the copy.
  if (GetData() != nullptr && bytes == GetData()) return kFormatError;
  if (length < 1024) {
    SetValid(false);
    return kFormatError;
  }
  if (int result = SetDataLength(length); result != kOk) {
    SetValid(false);
    return result;
  }
  CopyIn(bytes, toCopy < length ? toCopy : length);
  if (IsSwappedBootromImage(bytes, toCopy < length ? toCopy : length, true)) {
    if (!UnswapBootromImage(GetData(), GetDataLength(), GetDataLength())) {
      SetValid(false);
      return kFormatError;
    }
    swapped_ = true;
  }
  // A plain boot image ends here without Parse, so bootrom_ stays as reset above and holds no
  // metrics.
  if (IsPlainBootromImage(bytes, toCopy < length ? toCopy : length, false)) return kOk;
  if (int result = Parse(); result != kOk) {
    SetValid(false);
    return result;
  }
  if (swapped_) {
    const uint8_t* table = nullptr;
    uint32_t tableBytes = 0;
    if (bootrom_.GetMemoryConfigTable(&table, &tableBytes) != kOk) {
      SetValid(false);
      return kFormatError;
    }
    // Each HWV entry takes two bytes. With a size of 0x10000, 10 entries and a 100-byte table, 120
    // bytes are stored behind the image proper and 0xFF88 bytes remain. The 64-bit sum and the
    // test against the size keep the subtraction from wrapping.
    const uint64_t stored = 2ull * static_cast<uint32_t>(bootrom_.GetHWVCount(nullptr, true)) + tableBytes;
    const uint32_t size = bootrom_.GetBootromSize();
    if (stored > size) {
      SetValid(false);
      return kFormatError;
    }
    Truncate(static_cast<uint32_t>(size - stored));
  }
  return kOk;
}

int BootromFileImage::LoadFile(const char* fileName) {
  swapped_ = false;
  int result = FileImage::LoadFile(fileName, true, 0);
  if (result == kOk) result = Parse();
  if (result != kOk) SetValid(false);
  return result;
}

int BootromFileImage::Parse() {
  SetValid(false);
  bootrom_ = Bootrom();
  const uint8_t* data = GetData();
  const uint32_t length = GetDataLength();
  if (data == nullptr) return kFormatError;
  uint32_t position = 0;
  // The 64 bytes cover a header at offset 52 and its three words, tag, start and metrics address:
  // 52 + 12 = 64. The fallback header at offset 32 needs 44 bytes for the same reason.
  if (!FindBootromMetrics(data, length, &position) || position >= length || length - position < 64)
    return kFormatError;
  uint32_t header;
  if (uint64_t{position} + 64 <= length && ReadLE32(data + position + 52) == kHeaderTag)
    header = position + 52;
  else if (length >= 44 && ReadLE32(data + 32) == kHeaderTag)
    header = 32;
  else
    return kFormatError;
  const uint32_t start = ReadLE32(data + header + 4);
  const uint32_t metricsOffset = ReadLE32(data + header + 8) - start;
  shift_.SetShift(position - start);
  const uint32_t after = length - position;
  // A metrics address below the start has wrapped to a large offset and normally fails here too;
  // passing means that the metrics begin inside the data.
  if (metricsOffset >= after) return kFormatError;
  const uint32_t at = position + metricsOffset;
  const uint32_t available = length - at;
  if (available < 4) return kFormatError;
  const uint8_t* metrics = data + at;
  const uint32_t version = ReadLE32(metrics);
  const uint32_t total = available >= 168 ? ReadLE32(metrics + 164) : 0;
  // The separate tables are used only if the version, a nonzero total within the data and bit 0 of
  // byte 132 all agree; otherwise the metrics are parsed in place.
  const bool external = version >= 0x4000E && total != 0 && total <= length && available > 132 &&
                        (metrics[132] & 1) != 0 && available >= 156;
  if (!external) {
    bootrom_.SetMetrics(metrics, available);
  } else {
    const uint64_t hwvCount = ReadLE32(metrics + 144);
    const uint64_t mctCount = ReadLE32(metrics + 152);
    const uint64_t mctBytes = 4 * mctCount;
    const uint64_t hwvBytes = 2 * hwvCount;
    if (mctBytes + hwvBytes > total) return kFormatError;
    // The tables are laid out backwards from total, an offset from the start of the data: HWV
    // first, then MCT. A total of 1000 with 10 MCT words and 5 HWV entries puts MCT at 960 and HWV
    // at 950.
    const uint64_t mctStart = total - mctBytes;
    const uint64_t hwvStart = mctStart - hwvBytes;
    std::vector<uint8_t> hwv(data + hwvStart, data + mctStart);
    std::vector<uint8_t> mct(data + mctStart, data + total);
    // The halves are exchanged in local copies, so the image data keeps its bytes.
    if (swapped_) {
      SwapHalves(hwv);
      SwapHalves(mct);
    }
    bootrom_.SetMetricsWithHWV(metrics, available, mct.data(), static_cast<uint32_t>(mct.size()), hwv.data(),
                               static_cast<uint32_t>(hwv.size()));
  }
  if (!bootrom_.HasMetrics()) return kFormatError;
  SetValid(true);
  return kOk;
}

int BootromFileImage::SetRegionsFromMap(const MemoryMap& map) {
  MemoryRegion region;
  if (int result = map.GetBootRegion(region, bootrom_.GetHardwareID()); result != kOk) return result;
  const uint64_t bytes = region.GetLengthBytes(map);
  if (bytes < GetDataLength()) return kImageLargerThanRegion;
  // The full size of the boot region is kept before the region is cut down to the data length.
  bootRegionLength_ = static_cast<uint32_t>(bytes);
  region.SetLengthBytes(GetDataLength(), map);
  // Validity is saved because the region calls may change it; it comes back only if both succeed.
  const bool valid = IsValid();
  int result = SetRegionCount(1);
  if (result == kOk) result = SetRegion(0, region);
  SetValid(valid && result == kOk);
  return IsRegionValid(0) && IsValid() ? kOk : kNothingToDo;
}

void BootromFileImage::Print(Notifier* notifier, int verbosity) const {
  if (IsValid()) bootrom_.Dump(notifier, verbosity);
}

}  // namespace QOR_CFP
