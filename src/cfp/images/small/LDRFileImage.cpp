/*
 * Measures and loads a stream of LDR blocks by following each block's size and flags until the one
 * marked as last. WalkLdrBlocks does the bounds checks for both load paths. LoadFromMemory walks
 * the caller's bytes first and copies only the part used, so bytes after the last block are
 * dropped, while LoadFile refuses them.
 */
#include "cfp/images/small/LDRFileImage.h"

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

int WalkLdrBlocks(const uint8_t* bytes, uint32_t limit, uint32_t* blockCount, uint32_t* used) {
  if (bytes == nullptr) return kFailed;
  uint64_t at = 0;
  uint32_t count = 0;
  while (at + 10 <= limit) {
    const uint32_t size = ReadLE32(bytes + at + 4);
    const uint16_t flags = ReadLE16(bytes + at + 8);
    // A block with flags bit 0 set has no data bytes, whatever its size says. Size 5 at offset 0
    // ends at 15 and is padded to 16. The 64-bit sum keeps a huge size from wrapping past the
    // limit test, which looks at the unpadded end.
    uint64_t end = at + 10 + ((flags & 1) != 0 ? 0 : uint64_t{size});
    if (end > limit) break;
    ++count;
    end = (end + 3) & ~uint64_t{3};
    if ((flags & 0x8000) != 0) {
      if (blockCount != nullptr) *blockCount = count;
      if (used != nullptr) *used = end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end);
      return kOk;
    }
    at = end;
  }
  return kBadLdrBlocks;
}

int LDRFileImage::ParseBlocks(const uint8_t* bytes, uint32_t limit, uint32_t* used) {
  return WalkLdrBlocks(bytes, limit, &blockCount_, used);
}

int LDRFileImage::LoadFromMemory(const uint8_t* bytes, uint32_t limit) {
  SetValid(false);
  if (bytes == nullptr) return kFailed;
  uint32_t used = 0;
  int result = ParseBlocks(bytes, limit, &used);
  if (used > limit) used = limit;  // padding of the last block beyond the bytes
  if (result == kOk) result = SetDataLength(used);
  if (result == kOk) CopyIn(bytes, used);
  SetValid(result == kOk && used != 0);
  return result;
}

int LDRFileImage::LoadFile(const char* fileName) {
  int result = FileImage::LoadFile(fileName, true, 0);
  uint32_t used = 0;
  if (result == kOk) result = ParseBlocks(GetData(), GetDataLength(), &used);
  // The padding counts here, so a file that stops before the padded end is refused.
  if (result == kOk && used != GetDataLength()) result = kBadLdrBlocks;
  if (result != kOk) SetValid(false);
  return result;
}

void LDRFileImage::Print(Notifier* notifier) const {
  if (!IsValid() || notifier == nullptr) return;
  notifier->Print("\n");
  notifier->Print("LDR Append Chunk: %i blocks\n", static_cast<int>(blockCount_));
}

}  // namespace QOR_CFP
