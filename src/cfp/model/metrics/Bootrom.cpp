/*
 * Holds a private copy of a bootrom's metrics block, answers questions from it and checks OS, DSP
 * OS and RAM images against it. Both setters go through CopyBlock, then load the optional memory
 * configuration table, and set metricsSet_ once that has succeeded; Refuse ends a failure after
 * the copy. The checks share the hardware id, the band mask and the hardware version (class,
 * value) entries, which come from a configuration table first and then from the block's own list.
 * The free functions at the end work on raw image files: they find the metrics offset and
 * recognise or undo byte swapping.
 */
#include "cfp/model/metrics/Bootrom.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "cfp/model/metrics/DSPOS.h"
#include "cfp/model/hwversion/HWV.h"
#include "cfp/model/hwversion/HWVClassNames.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/metrics/OS.h"
#include "cfp/model/metrics/RamImageMetrics.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {
namespace {

// The highest fixed field read is the word at 176, which ends at 180.
constexpr size_t kCopyMinimum = 180;
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Hardware-id comparisons ignore byte 2.
constexpr uint32_t kCompareMask = 0xFF00FFFFu;

// Formats a check message into the 1024-byte buffer and logs it as an error.
template <class... Args>
void LogError(Notifier* notifier, const char* format, Args... args) {
  if (!notifier) return;
  char text[1024];
  // Longer messages are cut to 1023 characters plus the terminating zero.
  std::snprintf(text, sizeof text, format, args...);
  notifier->Log(kLogError, text);
}

}  // namespace

// The result code is dropped here, so a caller has to ask HasMetrics whether the block was
// accepted.
Bootrom::Bootrom(const void* block, uint32_t size) {
  if (block) SetMetrics(block, size);
}

// Reads without a range check. The fixed offsets fit once a block is copied, but metrics_ must not
// be empty, so callers test HasMetrics or metrics_.empty() first.
uint32_t Bootrom::Word(size_t offset) const { return ReadLE32(metrics_.data() + offset); }

// The length the block states, not the size of metrics_, which is padded. Offsets stored in the
// block are checked against this value.
uint32_t Bootrom::Length() const { return metrics_.empty() ? 0 : Word(4); }

// The caller must have made sure that block is not null and holds 8 bytes. On success metricsSet_
// still has its earlier value, so the caller must set it or go through Refuse.
int Bootrom::CopyBlock(const void* block, uint32_t size) {
  const auto* in = static_cast<const uint8_t*>(block);
  const uint32_t length = ReadLE32(in + 4);
  // Refused before anything is changed, so earlier metrics survive a bad length word.
  if (length > size || length < kMinimumSize) return kFailed;
  metrics_.clear();
  table_ = MemoryConfigTable();
  externalTable_ = false;
  try {
    // A 128-byte block gets 181 bytes and a 200-byte block 201. The zeros make absent fields read
    // as 0 and end a text that fills the block to its last byte.
    metrics_.assign(std::max<size_t>(length, kCopyMinimum) + 1, 0);
  } catch (const std::bad_alloc&) {
    metricsSet_ = false;
    return kOutOfMemory;
  }
  std::memcpy(metrics_.data(), in, length);
  return kOk;
}

int Bootrom::SetMetrics(const void* block, uint32_t size) {
  if (!block || size < kMinimumSize) return kBadArgument;
  if (const int result = CopyBlock(block, size)) return result;
  if (Word(0) > 0x40000) {
    // 64-bit values keep the sums below from wrapping. With offset 180 and length 220, 10 words
    // end at 220 and are accepted, while 11 end at 224 and are refused.
    const uint64_t offset = Word(148), words = Word(152), length = Length();
    if (offset + 4 <= length && Word(offset) == kMCTMagic) {
      // A refused block leaves no metrics behind, not the previous flag
      // over the new copy.
      if (offset < 129 || offset + 4 * words > length) return Refuse(kFailed);
      if (const int result = table_.Load(metrics_.data() + offset, static_cast<uint32_t>(4 * words), Word(12)))
        return Refuse(result);
      externalTable_ = true;
    }
  }
  // Set before the device check, which depends on HasMetrics. An unsupported layout is thus
  // reported through the result, but the metrics stay readable.
  metricsSet_ = true;
  return CheckSupportedDevice();
}

int Bootrom::SetMetricsWithHWV(const void* block, uint32_t size, const void* table, uint32_t tableBytes,
                               const void* hwvList, uint32_t hwvBytes) {
  if (!block || size < kMinimumSize || !table || !hwvList) return kBadArgument;
  if (const int result = CopyBlock(block, size)) return result;
  const uint64_t length = Length();
  if (Word(0) >= 0x40000) {
    // The block itself says where the list belongs and how many two-byte entries it has: a count
    // of 5 copies 10 bytes. The caller's list may be longer, but not shorter.
    const uint64_t offset = Word(140), bytes = 2ull * Word(144);
    if (offset < 129 || offset + bytes > length || bytes > hwvBytes) return Refuse(kFailed);
    std::memcpy(metrics_.data() + offset, hwvList, bytes);
  }
  const auto* tableIn = static_cast<const uint8_t*>(table);
  // Table data without the magic word is passed over without an error, and the metrics then count
  // as present without a table.
  if (Word(0) > 0x40000 && tableBytes >= 4 && ReadLE32(tableIn) == kMCTMagic) {
    const uint64_t offset = Word(148), bytes = 4ull * Word(152);
    if (offset < 129 || offset + bytes > length || bytes > tableBytes) return Refuse(kFailed);
    // The table is also written into the copy, so that the block matches what table_ was loaded
    // from.
    std::memcpy(metrics_.data() + offset, tableIn, bytes);
    if (const int result = table_.Load(tableIn, static_cast<uint32_t>(bytes), Word(12))) return Refuse(result);
    externalTable_ = true;
  }
  metricsSet_ = true;
  return CheckSupportedDevice();
}

// Changes just the flags; the copied bytes stay in metrics_. The result is handed back so that
// callers can return it directly.
int Bootrom::Refuse(int result) {
  metricsSet_ = false;
  externalTable_ = false;
  return result;
}

int Bootrom::SetHWIDOverride(uint32_t id, uint32_t mask) {
  // Two zeros remove the override and two non-zero values set it. A mixed pair leaves the earlier
  // override in place.
  if ((id == 0) != (mask == 0)) return kFailed;
  overrideId_ = id;
  overrideMask_ = mask;
  return kOk;
}

bool Bootrom::HasMetrics() const { return metricsSet_ && (!externalTable_ || table_.IsValid()); }
uint32_t Bootrom::GetMetricsVersion() const { return HasMetrics() ? Word(0) : kNone; }
uint32_t Bootrom::GetVersion() const { return HasMetrics() ? Word(8) : kNone; }
uint32_t Bootrom::GetHardwareID() const { return HasMetrics() ? Word(12) : kNone; }

const char* Bootrom::GetDeviceString() const {
  return HasMetrics() ? reinterpret_cast<const char*>(metrics_.data() + 16) : nullptr;
}
const char* Bootrom::GetBuildUser() const {
  return HasMetrics() ? reinterpret_cast<const char*>(metrics_.data() + 80) : nullptr;
}
const char* Bootrom::GetBuildDate() const {
  return HasMetrics() ? reinterpret_cast<const char*>(metrics_.data() + 96) : nullptr;
}
const char* Bootrom::GetBuildTime() const {
  return HasMetrics() ? reinterpret_cast<const char*>(metrics_.data() + 112) : nullptr;
}

bool Bootrom::IsSecure() const { return metrics_.empty() || Word(124) == 0; }

bool Bootrom::IsSecurityEnabled() const {
  if (metrics_.empty()) return true;
  return Word(0) >= 0x20001 && IsSecure();
}

// Bit 0 of the word at 132 has this meaning from 0x4000E on; GetSupportedOptions gives out the
// whole word only from 0x60006 on.
bool Bootrom::IsExternalMCTEnabled() const { return HasMetrics() && Word(0) >= 0x4000E && (Word(132) & 1); }

uint32_t Bootrom::GetSupportedOptions() const { return HasMetrics() && Word(0) > 0x60005 ? Word(132) : 0; }

uint32_t Bootrom::GetDrivers() const {
  if (!HasMetrics()) return kNone;
  // Metrics older than 0x40005 have no drivers word, so a fixed 1 stands in for it.
  return Word(0) < 0x40005 ? 1 : Word(156);
}

uint32_t Bootrom::GetProcessor() const { return HasMetrics() && Word(0) > 0x60006 ? Word(172) : kNone; }

int Bootrom::GetFlashID(uint32_t& flashId) const {
  if (!HasMetrics()) return kFailed;
  // Both failure returns leave flashId untouched.
  if (Word(0) < 0x60011) return kFieldNotInMetrics;
  flashId = Word(176);
  return kOk;
}

uint32_t Bootrom::GetLDRBlocks() const { return HasMetrics() && Word(0) > 0x40007 ? Word(160) : kNone; }

uint32_t Bootrom::GetBootromSize() const { return HasMetrics() && Word(0) > 0x4000C ? Word(164) : kNone; }

// Bit 31 of the hardware id says that a band mask exists.
bool Bootrom::HasBandMask() const { return !HasMetrics() || (Word(12) & 0x80000000u) != 0; }

bool Bootrom::IsBandMaskValid() const {
  if (metrics_.empty()) return false;
  // A device without a band mask has nothing to be wrong, so it counts as valid. With one, neither
  // no bits nor all 16 bits set is accepted.
  if (!(Word(12) & 0x80000000u)) return true;
  const uint16_t mask = GetSupportedBands();
  return mask != 0 && mask != 0xFFFF;
}

uint16_t Bootrom::GetSupportedBands() const { return metrics_.empty() ? 0 : ReadLE16(metrics_.data() + 130); }

int Bootrom::GetMemoryConfigTable(const uint8_t** table, uint32_t* bytes) const {
  if (!table || !bytes) return kBadArgument;
  if (HasMetrics() && Word(0) > 0x40000 && table_.IsValid() && externalTable_) {
    *table = table_.GetData();
    *bytes = 4 * Word(152);
    return kOk;
  }
  *table = nullptr;
  *bytes = 0;
  return kRegionNotFound;
}

int Bootrom::GetHWVCount(const MemoryConfigTable* table, bool metricsOnly) const {
  if (!HasMetrics() || Word(0) < 0x40000) return -1;
  // Summed in 64 bits and capped, because the block's count is a full 32-bit word. -1 means no
  // list at all, unlike an empty list, which gives 0.
  int64_t count = Word(144);
  if (!metricsOnly) count += TableOr(table).CountEntries(MCT_HWV_ENTRY);
  return static_cast<int>(std::min<int64_t>(count, INT32_MAX));
}

const uint8_t* Bootrom::GetHWVEntry(int n, const MemoryConfigTable* table, bool metricsOnly) const {
  if (n < 0 || n >= GetHWVCount(table, metricsOnly)) return nullptr;
  if (!metricsOnly) {
    const MemoryConfigTable& t = TableOr(table);
    // Each table entry passed lowers n, so what remains indexes the block's own list. With 3 table
    // entries and n = 5, n ends at 2 and the result lies 4 bytes into that list. The + 2 steps
    // over the entry header to the class and value bytes.
    for (const uint8_t* e = t.FindEntry(MCT_HWV_ENTRY); e; e = t.FindEntry(MCT_HWV_ENTRY, e), --n)
      if (n == 0) return e + 2;
  }
  const uint64_t at = uint64_t{Word(140)} + 2ull * static_cast<uint64_t>(n);
  // The count comes from the block and may promise more than it holds; null marks such an entry.
  return at + 2 <= Length() ? metrics_.data() + at : nullptr;
}

int Bootrom::CheckSupportedDevice() const {
  if (!HasMetrics()) return kNothingToDo;
  // Byte 11 is the top byte of the little-endian word at 8, the major number of the bootrom
  // version. Metrics version 6.x is the newest accepted. Byte 129 is looked at only when the id
  // announces a band mask.
  if ((Word(0) >> 16) > 6 || metrics_[11] > 5 || ((Word(12) & 0x80000000u) && metrics_[129] > 1))
    return kUnsupportedLayout;
  return kOk;
}

// Works in two passes: first the device's values against the required ranges, then the presence of
// the required and forbidden classes. A requirement entry is class, flags, lowest and highest
// value. A value outside its ranges is therefore reported before a missing or forbidden class.
// Without device entries the first pass does nothing, and a required class then fails as missing.
int Bootrom::CheckHWV(const HWVInterface* requirements, const MemoryConfigTable* table, Notifier* notifier) const {
  if (!requirements) return kFailed;
  const int deviceCount = GetHWVCount(table, false);
  const int requirementCount = requirements->Count();
  for (int i = 0; i < deviceCount; ++i) {
    const uint8_t* device = GetHWVEntry(i, table, false);
    if (!device) return kFailed;
    if (device[0] == kHWVEndClass) break;
    if (device[0] == 0) continue;
    const uint8_t* last = nullptr;
    bool admitted = false;
    for (int j = 0; j < requirementCount && !admitted; ++j) {
      const uint8_t* r = requirements->Entry(j);
      if (!r) return kFailed;
      if (r[0] == kHWVEndClass) break;
      // Several requirements of one class are alternatives: one matching range is enough. A class
      // with no requirement is accepted.
      if (r[0] != device[0]) continue;
      last = r;
      admitted = device[1] >= r[2] && device[1] <= r[3];
    }
    if (last && !admitted) {
      LogError(notifier,
               "HWV class version mismatch. Class Name: '%s' (ID=%04X).  Bootrom value is 0x%02X. Valid range is "
               "0x%02X-0x%02X\n",
               GetHWVClassName(device[0]), device[0], device[1], last[2], last[3]);
      // Above or below is judged by the last range seen. A value of 5 against 1-3 and then 7-9 is
      // reported as below the range, because 5 < 7.
      return device[1] < last[2] ? kHWVValueBelowRange : kHWVValueAboveRange;
    }
  }
  for (int j = 0; j < requirementCount; ++j) {
    const uint8_t* r = requirements->Entry(j);
    if (!r) return kFailed;
    if (r[0] == kHWVEndClass) break;
    if (r[0] == 0) continue;
    bool found = false;
    for (int i = 0; i < deviceCount && !found; ++i) {
      const uint8_t* device = GetHWVEntry(i, table, false);
      if (!device) return kFailed;
      if (device[0] == kHWVEndClass) break;
      // Presence is decided by class alone, since the values were settled in the first pass.
      found = device[0] == r[0];
    }
    if (found && (r[1] & kHWVForbidden)) {
      LogError(notifier, "HWV class is not allowed but was found in bootrom. Class Name: '%s' (ID=%04X).\n",
               GetHWVClassName(r[0]), r[0]);
      return kHWVClassForbidden;
    }
    if (!found && (r[1] & kHWVRequired)) {
      LogError(notifier,
               "HWV class required but not found in bootrom. Class Name: '%s' (ID=%04X). Valid range is "
               "0x%02X-0x%02X\n",
               GetHWVClassName(r[0]), r[0], r[2], r[3]);
      return kHWVClassMissing;
    }
  }
  return kOk;
}

int Bootrom::CheckOS(const OS* os, const MemoryConfigTable* table, bool skipHWV, Notifier* notifier) const {
  if (!HasMetrics() || !os || !os->HasMetrics() || !os->IsPresent()) return kNothingToDo;
  const uint32_t bootromVersion = Word(0), osVersion = os->GetMetricsVersion();
  uint32_t id = Word(12);
  // Bit n of the mask selects OS type n, so mask 0x8 applies the override to type 3. The remainder
  // keeps the shift below 32, beyond which it would be undefined; type 35 therefore shares bit 3.
  if (overrideId_ != 0 && (overrideMask_ >> ((os->GetSTPProtocolVersion() & 0xFF) % 32)) & 1) id = overrideId_;
  if (osVersion < 0x20000 && bootromVersion >= 0x40000) return kOSMetricsTooOld;
  // Only a table passed in is searched here, not the embedded one. Its first entry of class 0x11
  // decides: value 1 flips bit 26 of the id, any other value leaves it alone. This must come
  // before the id comparisons below, which use the adjusted id.
  if (table && bootromVersion >= 0x40003) {
    for (const uint8_t* e = table->FindEntry(MCT_HWV_ENTRY); e; e = table->FindEntry(MCT_HWV_ENTRY, e)) {
      if (e[2] != 0x11) continue;
      if (e[3] == 1) id ^= 0x04000000u;
      break;
    }
  }
  if (osVersion < 0x30005 && bootromVersion >= 0x40002 && id != 0x505) return kOSTooOldForHardware;
  const uint32_t osId = os->GetHardwareID();
  if (bootromVersion < 0x30000) {
    // For bootrom metrics below 3.0 the whole id must match, byte 2 included, and bands and
    // hardware versions are not looked at.
    if (osId == id) return kOk;
    LogError(notifier, "Hardware ID does not match. OS is: 0x%08X, Bootrom is: 0x%08X", osId, id);
    return kHardwareIdMismatch;
  }
  // 0x80010203 and 0x80FF0203 count as equal here, because byte 2 is masked out.
  if ((osId ^ id) & kCompareMask) {
    LogError(notifier, "Hardware ID Mismatch. OS Hardware ID: 0x%08X, Bootrom Hardware ID: 0x%08X", osId, id);
    return kHardwareIdMismatch;
  }
  const uint16_t bootromBands = GetSupportedBands();
  if (osVersion >= 0x30000) {
    // One common band is enough: masks 0x0006 and 0x0004 pass, 0x0002 and 0x0004 do not.
    if (bootromBands & os->GetSupportedBands()) {
      if (skipHWV) return kOk;
      const HWVAdapter<OS> requirements(*os);
      return CheckHWV(&requirements, table, notifier);
    }
    LogError(notifier, "Supported network frequencies mask value does not match. OS is %i, Bootrom is: %i",
             static_cast<int>(os->GetSupportedBands()), static_cast<int>(bootromBands));
    return kBandMaskMismatch;
  }
  // An OS with metrics below 3.0 is matched to the bands through its id instead. The two ids
  // differ only in byte 2, which the masked comparison above ignored.
  if ((bootromBands == 3 && osId == 0x10103) || (bootromBands == 4 && osId == 0x20103)) return kOk;
  return kHardwareIdMismatch;
}

int Bootrom::CheckHardwareID(const DSPOS* dspos) const {
  if (!HasMetrics() || !dspos || !dspos->HasMetrics() || !dspos->IsPresent()) return kNothingToDo;
  // Compares the id from the metrics; the override does not apply here.
  return (Word(12) ^ dspos->GetHardwareID()) & kCompareMask ? kHardwareIdMismatch : kOk;
}

int Bootrom::CheckRamImage(const RamImageMetrics* image, const MemoryConfigTable* table, Notifier* notifier) const {
  if (!HasMetrics() || !image || !image->HasMetrics() || !image->IsPresent()) return kNothingToDo;
  // Images up to format 0x10008 and bootroms before 0x40000 pass without a hardware version check.
  if (image->GetFormatVersion() <= 0x10008 || Word(0) < 0x40000) return kOk;
  const HWVAdapter<RamImageMetrics> source(*image);
  FilteredHWV filtered;
  // The image's requirements are first narrowed to those for this hardware id, then checked as for
  // an OS. The four mismatch codes are translated so that the caller can tell a RAM image failure
  // from an OS failure; other results pass through.
  if (const int result = filtered.Filter(Word(12), &source)) return result;
  switch (const int result = CheckHWV(&filtered, table, notifier)) {
    case kHWVClassForbidden: return kRamImageHWVForbidden;
    case kHWVClassMissing: return kRamImageHWVMissing;
    case kHWVValueBelowRange: return kRamImageHWVBelowRange;
    case kHWVValueAboveRange: return kRamImageHWVAboveRange;
    default: return result;
  }
}

// Level 0 gives the version line, level 1 adds identity, build data and hardware versions, and
// level 2 adds the fields that depend on the metrics version. Words are read directly because
// HasMetrics was tested first.
void Bootrom::Dump(Notifier* n, int level) const {
  if (!n || !HasMetrics()) return;
  const uint32_t mv = Word(0), version = Word(8);
  n->Print("Bootrom");
  n->Print(" Version:       %d.%d.%d.%d\n", static_cast<int>(version >> 24), static_cast<int>((version >> 16) & 0xFF),
           static_cast<int>((version >> 8) & 0xFF), static_cast<int>(version & 0xFF));
  if (level >= 1) {
    n->Print("    Hardware ID:       0x%08X %s\n", Word(12), FieldText(metrics_.data() + 16, 64).c_str());
    n->Print("    HW ID Override:");
    if (overrideId_ != 0) n->Print("    0x%08X\n", overrideId_);
    else n->Print("    None\n");
    if (level >= 2 && (Word(12) & 0x80000000u)) {
      n->Print("    Supported Bands:   0x%04X", static_cast<unsigned>(GetSupportedBands()));
      if (!IsBandMaskValid()) n->Print("                    ***** WARNING *****");
      n->Print("\n");
    }
    if (level >= 2) n->Print("    Metrics Version:   %d.%d\n", static_cast<int>(mv >> 16), static_cast<int>(mv & 0xFFFF));
    n->Print("    Build Date:        %s\n", FieldText(metrics_.data() + 96, 16).c_str());
    n->Print("    Build Time:        %s\n", FieldText(metrics_.data() + 112, 12).c_str());
    n->Print("    Build User:        %s\n", FieldText(metrics_.data() + 80, 16).c_str());
    n->Print(IsSecure() ? "    Security:          Enabled\n" : "    Security:          Disabled\n");
  }
  if (level >= 2) {
    if (mv > 0x60005) n->Print("    Supported Options: 0x%08X\n", Word(132));
    if (mv >= 0x40005) n->Print("    Drivers:           0x%08X\n", Word(156));
    if (mv > 0x60006) n->Print("    Processor:         0x%08x\n", Word(172));
    uint32_t flashId = 0;
    if (mv > 0x60010 && GetFlashID(flashId) == kOk) n->Print("    FlashID:           0x%08x\n", flashId);
    if (mv > 0x40007) n->Print("    LDR Blocks:        0x%08X\n", Word(160));
    if (mv > 0x4000C) n->Print("    Bootrom Size:      0x%08X\n", Word(164));
    if (mv < 0x4000E || !(Word(132) & 1)) n->Print("    External MCT/HWV:  Disabled\n");
    else n->Print("    External MCT/HWV:  Enabled\n");
  }
  if (level >= 1 && mv >= 0x40000 && GetHWVCount() > 0) {
    n->Print("    HWV:\n");
    for (int i = 0, count = GetHWVCount(); i < count; ++i) {
      const uint8_t* e = GetHWVEntry(i);
      if (!e || e[0] == kHWVEndClass) {
        if (i == 0) n->Print("        *none*\n");
        break;
      }
      n->Print("        %s %04X - 0x%02X\n", GetHWVClassName(e[0]), e[0], e[1]);
    }
  }
  n->Print("\n");
  table_.Dump(n, level);
}

// Tries the known layouts in order, and the first conclusive one decides. The offset found is not
// in general checked against the image size, so the caller must do that before reading metrics
// there.
bool FindBootromMetrics(const void* image, size_t size, uint32_t* outOffset) {
  if (!outOffset) return false;
  *outOffset = 0;
  if (!image) return true;
  const auto* p = static_cast<const uint8_t*>(image);
  auto word = [p](uint64_t at) { return ReadLE32(p + at); };
  auto inside = [size](uint64_t at, uint64_t bytes) { return at + bytes <= size; };

  // 1. A tagged header with an image-entry table.
  if (size >= 176 && word(4) == 0x54494D48u && word(0) >= 0x30101) {
    const bool wide = word(0) > 0x30200;
    if (!wide || size >= 184) {
      const uint64_t count = word(44), entrySize = wide ? 64 : 60;
      // The end of the entry table plus the extra size in word 52. With 3 wide entries and 256 in
      // word 52 this is 256 + 192 + 56 = 504, and a metrics offset below 504 is refused.
      const uint64_t sum = uint64_t{word(52)} + count * entrySize + 56;
      if (sum % 4 != 0) return false;
      for (uint64_t i = 0, at = 56; i < count && inside(at, 12); ++i, at += entrySize) {
        const uint32_t kind = word(at);
        if ((kind == 0x4F424D49u || kind == 0x4F424D50u) && word(at + 4) == 0xFFFFFFFFu) {
          if (word(at + 8) < sum) return false;
          *outOffset = word(at + 8);
          return true;
        }
      }
      return false;
    }
  }
  // 2. A pair of headers, the second at 0x2000 or 0x2800.
  auto pairAt = [&](uint64_t at, uint32_t first, uint32_t second) {
    return inside(at, 8) && word(at) == first && word(at + 4) == second;
  };
  if (pairAt(0, 0x844BDCD1u, 0x73D71034u)) {
    // If neither place holds the second header, the search goes on with the layouts below.
    for (uint64_t second : {uint64_t{0x2000}, uint64_t{0x2800}}) {
      if (pairAt(second, 0x844BDCD1u, 0x73D71034u)) {
        if (!inside(second + 20, 4)) return false;
        *outOffset = word(second + 20);
        return true;
      }
    }
  }
  // 3. A key table that gives the page size.
  if (pairAt(0, 0x060D0B26u, 0x73D71034u)) {
    if (!inside(8, 12)) return false;
    const uint32_t kind = word(8);
    if (kind != 1 && kind != 2) return false;
    const uint32_t key = kind == 1 ? 348 : 196;
    uint64_t page = 512;
    // Pairs of key and value start at 48; 1018 of them end at 8192. The first pair with the key
    // decides, and without one the page stays 512.
    for (uint64_t i = 0, at = 48; i < 1018 && inside(at, 8); ++i, at += 8) {
      if (word(at) == key) {
        const uint32_t value = word(at + 4);
        if (value == 4 || value == 5 || value == 8) page = 2048;
        break;
      }
    }
    // The header lies at a page number and the metrics one page after it. Page 4 of 2048 bytes
    // puts the header at 8192 and the metrics at 10240.
    const uint64_t c = uint64_t{word(16)} * page;
    if (c > size || !pairAt(c & ~uint64_t{3}, 0x5FE85DDFu, 0x5264CEBCu)) return false;
    const uint64_t offset = c + page;
    // Tested before the cast, which would otherwise cut the offset to 32 bits.
    if (offset > 0xFFFFFFFFu) return false;
    *outOffset = static_cast<uint32_t>(offset);
    return true;
  }
  // 4. A mini-bootrom.
  if (size > 51 && std::memcmp(p + 32, " Mini-bootrom   ", 16) == 0) {
    if (word(48) % 4 != 0) return false;
    *outOffset = word(48);
    return true;
  }
  // 5. A halfword-swapped bootrom.
  if (IsSwappedBootromImage(image, size, false)) *outOffset = 2048;
  // With no match the offset is still 0, which tells the caller to take the image start.
  return true;
}

namespace {

// Swaps the bytes within each 16-bit half: 0x11223344 becomes 0x22114433.
uint32_t SwapHalves(uint32_t v, bool swapped) {
  return swapped ? ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu) : v;
}

}  // namespace

bool IsSwappedBootromImage(const void* image, size_t size, bool swapped) {
  return image && size >= 264 && SwapHalves(ReadLE32(static_cast<const uint8_t*>(image) + 260), swapped) == 0xB1000000u;
}

bool IsPlainBootromImage(const void* image, size_t size, bool swapped) {
  return image && size >= 8 && SwapHalves(ReadLE32(static_cast<const uint8_t*>(image) + 4), swapped) == 0xE91972B1u;
}

bool UnswapBootromImage(void* image, size_t capacity, size_t length) {
  if (!image || length < 2045) return false;
  // Rounds the part after 2048 up to whole words: length 4096 gives 2048 bytes, but 2049 gives 4.
  // The buffer may thus need up to 3 bytes more than length, which the capacity test covers.
  const uint64_t n = (uint64_t{length} - 2045) & ~uint64_t{3};
  if (2048 + n > capacity) return false;
  auto* p = static_cast<uint8_t*>(image);
  for (size_t i = 0; i < 2048; i += 2) std::swap(p[i], p[i + 1]);
  for (uint64_t at = 2048; at < 2048 + n; at += 4) {
    // Bytes 0 1 2 3 become 2 3 0 1: the halves change places but keep their own byte order, unlike
    // the first 2048 bytes. A second run with the same length restores the image.
    std::swap(p[at], p[at + 2]);
    std::swap(p[at + 1], p[at + 3]);
  }
  return true;
}

}  // namespace QOR_CFP
