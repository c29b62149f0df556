/*
 * Edits a list of up to sixteen part names directly in the image bytes, with the count stored in
 * front of the entries. Loading checks only the length and the magic, so the methods that touch
 * the table test for themselves that it lies within the data. Entries in use are kept together at
 * the front, which lets AddPart write at the count and makes RemovePart close the gap.
 * SetRegionsFromMap chooses where the list goes and thereby what GetRegionContent delivers for
 * region 0.
 */
#include "cfp/images/small/SwPartListFileImage.h"

#include <cstring>

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

namespace {
constexpr uint32_t kCountOffset = 44;
// The count word and sixteen 16-byte entries span offsets 44 to 303, which makes the 260 bytes of
// kTableLength.
constexpr uint32_t kEntries = 48;
constexpr uint32_t kEntrySize = 16;
constexpr int kPartListNotValid = 63;
}  // namespace

int SwPartListFileImage::Validate() {
  SetValid(false);
  const uint32_t length = GetDataLength();
  // 44 bytes hold the magic but not the count at offset 44, so a valid image may have no table at
  // all.
  if (GetData() == nullptr || length < 44 || length > kMaxLength) return kFormatError;
  if (ReadLE32(GetData()) != kMagic) return kFormatError;
  SetValid(true);
  return kOk;
}

int SwPartListFileImage::LoadFile(const char* fileName) {
  int result = FileImage::LoadFile(fileName, true, 0);
  if (result == kOk) result = Validate();
  if (result != kOk) SetValid(false);
  return result;
}

int SwPartListFileImage::LoadFromMemory(const uint8_t* bytes, uint32_t length) {
  SetValid(false);
  if (bytes == nullptr) return kFailed;
  if (length <= 43) return kFormatError;
  // Longer input is cut to 8192 bytes here, whereas LoadFile refuses a longer file through
  // Validate.
  const uint32_t kept = length < kMaxLength ? length : kMaxLength;
  if (int result = SetDataLength(kept); result != kOk) return result;
  CopyIn(bytes, kept);
  return Validate();
}

int SwPartListFileImage::CreateEmpty() {
  if (int result = SetDataLength(kCreatedLength); result != kOk) return result;
  uint8_t* data = GetData();
  // The 0xFF fill also marks the entries as free, because GetPart takes a first word of 0xFFFFFFFF
  // as no entry.
  std::memset(data, 0xFF, kCreatedLength);
  WriteLE32(data, kMagic);
  WriteLE32(data + kCountOffset, 0);
  WriteLE32(data + 320, kCreatedLength);
  WriteLE32(data + 324, 5);
  WriteLE32(data + 328, 0x13131313);
  SetValid(true);
  return kOk;
}

void SwPartListFileImage::SetCount(uint32_t count) { WriteLE32(GetData() + kCountOffset, count); }

void SwPartListFileImage::ClearParts() {
  if (!HasTable()) return;
  std::memset(GetData() + kEntries, 0xFF, kEntrySize * kMaxParts);
  SetCount(0);
}

uint32_t SwPartListFileImage::GetPartCount() const {
  if (GetData() == nullptr || GetDataLength() < kEntries) return 0;
  // The stored count is returned unchecked and may exceed kMaxParts in a loaded image, so callers
  // compare it themselves.
  return ReadLE32(GetData() + kCountOffset);
}

std::optional<std::string> SwPartListFileImage::GetPart(uint32_t n) const {
  if (n >= kMaxParts || GetData() == nullptr) return std::nullopt;
  const uint64_t at = kEntries + uint64_t{n} * kEntrySize;
  if (at + kEntrySize > GetDataLength()) return std::nullopt;
  const uint8_t* entry = GetData() + at;
  if (ReadLE32(entry) == 0xFFFFFFFFu) return std::nullopt;
  return FieldText(entry, kEntrySize);
}

bool SwPartListFileImage::AddPart(const char* name) {
  if (name == nullptr || !IsValid() || !HasTable()) return false;
  const uint32_t count = GetPartCount();
  if (count >= kMaxParts) return false;
  const size_t length = std::strlen(name);
  // A 16-character name fills its entry without a NUL, but the last entry takes at most 15 so that
  // it keeps one.
  if (length > (count == kMaxParts - 1 ? kEntrySize - 1 : kEntrySize)) return false;
  uint8_t* entry = GetData() + kEntries + count * kEntrySize;
  std::memcpy(entry, name, length);
  if (length < kEntrySize) entry[length] = 0;
  SetCount(count + 1);
  return true;
}

int SwPartListFileImage::RemovePart(uint32_t n) {
  if (!IsValid()) return kPartListNotValid;
  const uint32_t count = GetPartCount();
  if (!HasTable() || count > kMaxParts || n >= count) return kBadArgument;
  uint8_t* entries = GetData() + kEntries;
  // Removing entry 1 of 4 moves entries 2 and 3 down, then entry 3 is filled with 0xFF as free.
  std::memmove(entries + n * kEntrySize, entries + (n + 1) * kEntrySize, (count - n - 1) * kEntrySize);
  std::memset(entries + (count - 1) * kEntrySize, 0xFF, kEntrySize);
  SetCount(count - 1);
  // An emptied list is no longer valid, and AddPart refuses it until it is made valid again.
  // ClearParts leaves the validity alone.
  if (count - 1 == 0) SetValid(false);
  return kOk;
}

int SwPartListFileImage::GetRegionContent(uint32_t index, uint8_t* whole, uint32_t bufferLength, uint8_t* table,
                                          uint32_t* tableLength) const {
  if (index > 1) return kBadArgument;
  // Kind 0 delivers the whole image through whole; kind 1 delivers just the count and entries
  // through table. Each uses its own output pointer, and the other may be null.
  if (content_[index] == 0) {
    if (whole == nullptr || bufferLength < GetDataLength() || GetData() == nullptr) return kFailed;
    std::memcpy(whole, GetData(), GetDataLength());
    return kOk;
  }
  if (table == nullptr || bufferLength < 276 || !HasTable()) return kFailed;
  std::memcpy(table, GetData() + kCountOffset, kTableLength);
  if (tableLength != nullptr) *tableLength = kTableLength;
  return kOk;
}

int SwPartListFileImage::SetRegionsFromMap(const MemoryMap& map) {
  MemoryRegion region;
  int kind;
  // The password sector is preferred and receives the whole image; without one, OSNV region 0
  // receives the part table only.
  if (map.GetPasswordSector(region) == kOk) {
    region.SetLength(GetDataLength());
    kind = 0;
  } else {
    if (map.GetOSNVRegion(0, region) != kOk) return kFailed;
    kind = 1;
  }
  const bool valid = IsValid();
  int result = SetRegionCount(1);
  if (result == kOk) result = SetRegion(0, region);
  // This keeps GetRegionContent in step with the region chosen above.
  content_[0] = kind;
  SetValid(valid && result == kOk);
  return IsRegionValid(0) && IsValid() ? kOk : kNothingToDo;
}

void SwPartListFileImage::Print(Notifier* notifier, int verbosity) const {
  if (!IsValid() || verbosity < 2 || notifier == nullptr) return;
  notifier->Print("SW Part List\n");
  const uint32_t count = GetPartCount();
  // The second bound matters for a loaded count above 16; free entries are skipped but keep their
  // number.
  for (uint32_t i = 0; i < count && i < kMaxParts; ++i)
    if (auto part = GetPart(i)) notifier->Print("    (%02d):              %-16.16s\n", static_cast<int>(i + 1), part->c_str());
  notifier->Print("\n");
}

}  // namespace QOR_CFP
