/*
 * Loads a signed RAM image, locating its metrics through the load address in its header, and
 * prints what they say. Both loaders go through ParseHeader, then the trailer CRC step and the
 * signature check, and the image ends up valid only if every step succeeds. The last two steps
 * come once the bytes are the image's own data.
 */
#include "cfp/images/os/RamImageFileImage.h"

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

int RamImageFileImage::ParseHeader(const uint8_t* bytes, uint32_t length) {
  SetValid(false);
  metrics_.Reset();
  if (bytes == nullptr) {
    bytes = GetData();
    length = GetDataLength();
    if (bytes == nullptr || length < 1024) return kFormatError;
  }
  // Sixteen bytes cover the tag at 4, the load address at 8 and the metrics address at 12.
  if (length < 16 || ReadLE32(bytes + 4) != kTag) return kFormatError;
  loadAddress_ = ReadLE32(bytes + 8);
  // Load address 0x20000000 and metrics at 0x20000400 give offset 0x400. A metrics address below
  // the load address wraps and is usually caught by the length test that follows.
  metricsOffset_ = ReadLE32(bytes + 12) - loadAddress_;
  if (metricsOffset_ >= length) return kFormatError;
  if (int result = metrics_.SetMetrics(bytes + metricsOffset_, 0xFFFFFFFFu, length - metricsOffset_); result != kOk)
    return result;
  if (int result = SetRegionCount(1); result != kOk) return result;
  SetRegionLength(0, length);
  // Provisional when called from a loader, which sets the flag again from its final result.
  SetValid(true);
  return kOk;
}

int RamImageFileImage::LoadFromMemory(const uint8_t* bytes, uint32_t length) {
  SetValid(false);
  if (bytes == nullptr) return kFailed;
  SetSourceName("memory");
  // Parsing the caller's bytes first means a buffer with a bad header is never copied.
  int result = ParseHeader(bytes, length);
  if (result == kOk && length < kMinimumLength) result = kFormatError;
  if (result == kOk) result = SetDataLength(length);
  if (result == kOk) {
    CopyIn(bytes, length);
    result = FixTrailerCrc();
  }
  if (result == kOk) result = VerifySignature(Any, true);
  SetValid(result == kOk);
  return result;
}

int RamImageFileImage::LoadFile(const char* fileName) {
  int result = FileImage::LoadFile(fileName, true, 0);
  if (result == kOk && GetDataLength() % 4 != 0) result = kFormatError;
  // The null argument selects the data just read, for which the 1024-byte minimum applies.
  if (result == kOk) result = ParseHeader(nullptr, 0);
  if (result == kOk) result = FixTrailerCrc();
  if (result == kOk) result = VerifySignature(Any, true);
  SetValid(result == kOk);
  return result;
}

void RamImageFileImage::Print(Notifier* notifier, int verbosity) {
  if (!IsValid() || notifier == nullptr) return;
  const uint32_t format = metrics_.GetFormatVersion();
  // The upper half is the major number and the lower half the minor one, so 0x10005 prints as 1.5.
  notifier->Print("RamImage (Format Version %d.%d)\n", static_cast<int>(format >> 16), static_cast<int>(format & 0xFFFF));
  if (verbosity < 2) {
    notifier->Print("\n");
    return;
  }
  const uint32_t protocol = metrics_.GetProtocolVersion();
  notifier->Print("    BootImageProtocol  %d.%d\n", static_cast<int>(protocol >> 16), static_cast<int>(protocol & 0xFFFF));
  static const char* const kTypes[] = {"insecure", "secure", "non-image", "BRL", "EDW", "STP",
                                       "ASIC",     "vandrel", "RMA",      "desktop", "fix"};
  const uint32_t type = metrics_.GetImageType();
  // Types count from 1, so type 2 picks index 1, "secure"; 0 and values above 11 never index the
  // table.
  notifier->Print("    Image Type:        %s\n", type >= 1 && type <= 11 ? kTypes[type - 1] : "unknown");
  switch (metrics_.GetTransportType()) {
    case 2:
      notifier->Print("    Transport Type:    USB\n");
      break;
    case 1:
      notifier->Print("    Transport Type:    serial\n");
      break;
    default:
      notifier->Print("    Transport Type:    none\n");
      break;
  }
  // Each line needs a newer format than the one before: 0x10005 prints the RAM size and AuthType
  // but not the CFP version.
  if (format > 0x10003) notifier->Print("    RAM Size:          0x%X\n", metrics_.GetRAMSize());
  if (format > 0x10004) notifier->Print("    AuthType:          0x%X\n", metrics_.GetAuthType());
  if (format > 0x10005) notifier->Print("    CFP Version:       0x%X\n", metrics_.GetCFPVersion());
  if (format > 0x10006) notifier->Print("    Vandrel tunnel:    %d\n", metrics_.HasTunnel() ? 1 : 0);
  if (format > 0x10007) notifier->Print("    BlockMap Version:  0x%X\n", metrics_.GetBlockMapVersion());
  PrintSignatureStatus(notifier, verbosity, "RamImage");
}

}  // namespace QOR_CFP
