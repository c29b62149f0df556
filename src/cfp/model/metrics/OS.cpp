/*
 * Keeps a normalized copy of an OS metrics record together with its kernel record and linked
 * application, answers questions from them and prints them. SetMetrics has to come first: it
 * brings the oldest layout into the common one, and SetKernelMetrics compares hardware ids against
 * that copy. Simple fields are read at fixed offsets through Word or From, while the package
 * version, HWV entries and version table are found through offsets stored in the record, so those
 * are checked against the 460-byte copy. CheckFileSystem combines the OS and application versions
 * to judge a file-system header.
 */
#include "cfp/model/metrics/OS.h"

#include <algorithm>
#include <cstring>

#include "cfp/model/metrics/FileSystemHeader.h"
#include "cfp/model/metrics/FormatVersion.h"
#include "cfp/model/hwversion/HWVClassNames.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/Mapping.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {
namespace {

// Indexed by the kind in a version table entry; kind 0 ends the table, so its slot is never
// printed.
constexpr const char* kVersionLabels[] = {
    nullptr,
    "OS API Version:        ",
    "BlockFS API Version:   ",
    "FAT FS Version:        ",
    "STP protocol version:  ",
    "USB driver version:    ",
    "WLAN radio version:    ",
    "Block map version:     ",
    "Bugdisp VEKTA key:     ",
    "STP VEKTA key:         ",
    "NVSIG VEKTA key:       ",
    "NDK ABI version:       ",
    "Bluetooth Lib Version: ",
};
// Must stay the last index of kVersionLabels, since Dump uses it as the bound before indexing.
constexpr uint16_t kLastKnownVersionKind = 12;

constexpr const char* kRadioCodeNames[] = {
    "No",      "Reserved", "Base 2",  "Base 3",  "Base 4",  "Base 5",  "Base 6", "Base 7",
    "Base 8",  "Base 9",   "Base 10", "Base 11", "Base 12", "Base 13", "Base 14",
};

uint8_t TopByte(uint32_t value) { return static_cast<uint8_t>(value >> 24); }

}  // namespace

const char* GetRadioCodeName(uint32_t index) {
  return index < sizeof kRadioCodeNames / sizeof kRadioCodeNames[0] ? kRadioCodeNames[index] : "Unknown";
}

OS::OS(const void* record, uint32_t length, size_t available) {
  if (record) SetMetrics(record, length, nullptr, available);
}

uint32_t OS::Word(size_t offset) const { return ReadLE32(metrics_ + offset); }

// Leaves set_ true with present_ false, the state in which Dump prints "Not present" instead of
// nothing.
int OS::Reset() {
  std::memset(metrics_, 0, sizeof metrics_);
  std::memset(kernel_, 0, sizeof kernel_);
  app_.Clear();
  svNumber_ = kNoSVNumber;
  set_ = true;
  present_ = false;
  return kOk;
}

// Accepting a new record leaves kernel_, app_ and svNumber_ as they were; only version 0, through
// Reset, clears them.
int OS::SetMetrics(const void* record, uint32_t length, const Mapping* mapping, size_t available) {
  const auto* in = static_cast<const uint8_t*>(record);
  if (!in || length == 0 || available < 4) return kBadArgument;
  const uint32_t version = ReadLE32(in);
  if (version == 0) return Reset();
  if (version == 1 && available >= 8 && ReadLE32(in + 4) == 1) return kAppMetricsTooNew;
  if (version == 0x10000) {
    // The first layout: no length word, offsets 8-131 follow the version.
    if (available < 128 || (length != kOwnLength && length < 128)) return kBadArgument;
    // Moving the 124 bytes from offset 4 to 8 makes room for the length word, so a field at 16 in
    // the record lands at 20, where the getters and Dump expect it. The copy ends at 131, and its
    // last word, the version at 128, is then set to 0.
    std::memset(metrics_, 0, sizeof metrics_);
    WriteLE32(metrics_, version);
    std::memcpy(metrics_ + 8, in + 4, 124);
    WriteLE32(metrics_ + 4, 128);
    WriteLE32(metrics_ + 128, 0);
  } else {
    size_t wanted = length;
    if (length == kOwnLength) wanted = available >= 8 ? ReadLE32(in + 4) : available;
    std::memset(metrics_, 0, sizeof metrics_);
    std::memcpy(metrics_, in, std::min({wanted, size_t{kCopySize}, available}));
  }
  // Start and end are rewritten in the copy before the zero test below, so that test sees the
  // unmapped addresses.
  if (mapping) {
    WriteLE32(metrics_ + 8, mapping->Unmap(GetStart()));
    WriteLE32(metrics_ + 12, mapping->Unmap(GetEnd()));
  }
  // The copy is already overwritten here, so both flags are cleared to mark it as not set.
  if (GetStart() == 0 || GetEnd() == 0) {
    set_ = false;
    present_ = false;
    return kBadAddress;
  }
  set_ = true;
  present_ = true;
  return CheckMetricsVersion();
}

// The 16 bytes cover the hardware id at offset 12. All checks come before the copy is cleared, so
// a rejected record keeps the earlier kernel metrics.
int OS::SetKernelMetrics(const void* record, uint32_t length, size_t available) {
  const auto* in = static_cast<const uint8_t*>(record);
  if (!in || length == 0 || available < 16) return kBadArgument;
  if (ReadLE32(in + 12) != GetHardwareID()) return kBadAddress;
  if (ReadLE32(in) > 0x1FFFF) return kUnsupportedLayout;
  size_t wanted = length;
  if (length == kOwnLength) wanted = ReadLE32(in + 4);
  std::memset(kernel_, 0, sizeof kernel_);
  std::memcpy(kernel_, in, std::min({wanted, size_t{kKernelSize}, available}));
  return kOk;
}

int OS::SetAppMetrics(const void* record, uint32_t length, size_t available) {
  return app_.SetMetrics(record, length, nullptr, available) ? kOk : kFailed;
}

int OS::SetAppMetricsRaw(const void* record, size_t available) {
  return app_.SetMetricsRaw(record, available) ? kOk : kFailed;
}

int OS::CheckMetricsVersion() const {
  if (!set_) return kNothingToDo;
  if (!present_) return kOk;
  return (GetMetricsVersion() >> 16) >= 4 ? kUnsupportedLayout : kOk;
}

int OS::GetHardwareIDByte(int index) const {
  if (!set_ || (index != 0 && index != 1 && index != 3)) return -1;
  return static_cast<int>((GetHardwareID() >> (8 * index)) & 0xFF);
}

uint16_t OS::GetSupportedBands() const { return ReadLE16(metrics_ + 154); }

const char* OS::GetPackageVersion() const {
  const uint32_t offset = From(0x30006, 176, 0);
  if (offset == 0 || offset >= kCopySize) return nullptr;
  // The terminator has to lie inside the copy, or callers printing the text would run past
  // metrics_.
  const auto* text = reinterpret_cast<const char*>(metrics_ + offset);
  return std::memchr(text, 0, kCopySize - offset) ? text : nullptr;
}

int OS::GetHWVCount() const {
  if (!set_ || GetMetricsVersion() < 0x30002) return -1;
  return static_cast<int>(Word(164));
}

// A count of -1 turns every index away. The 64-bit sum keeps a large table offset from wrapping
// round to a small one that would pass the bound.
const uint8_t* OS::GetHWVEntry(int i) const {
  if (i < 0 || i >= GetHWVCount()) return nullptr;
  const uint64_t at = uint64_t{Word(160)} + 4ull * static_cast<uint64_t>(i);
  return at + 4 <= kCopySize ? metrics_ + at : nullptr;
}

uint32_t OS::GetAppFSVersion() const {
  if (GetAppStart() != 0 && app_.IsPresent() && app_.GetMetricsVersion() > 0x10002) return app_.GetAppFSVersion();
  return 0;
}

bool OS::FindVersion(uint16_t kind, uint32_t& value, uint8_t& style) const {
  if (!set_ || GetMetricsVersion() < 0x3000F) return false;
  // Entries take 8 bytes: value, 16-bit kind, style. A table at 400 with 100 bytes is cut to end
  // at 460, so the last entry read is at 448, as one at 456 would end at 464.
  const uint64_t begin = Word(228), end = std::min<uint64_t>(begin + Word(232), kCopySize);
  for (uint64_t at = begin; at + 8 <= end; at += 8) {
    const uint16_t entryKind = ReadLE16(metrics_ + at + 4);
    if (entryKind == 0) return false;
    if (entryKind == kind) {
      value = ReadLE32(metrics_ + at);
      style = metrics_[at + 6];
      return true;
    }
  }
  return false;
}

int OS::CheckFileSystem(const FileSystemHeader& header) const {
  const uint32_t headerVersion = header.GetFSCodeVersion();
  // Metrics before 0x30006 carry no file-system version, and 0xFFFFFFFF says the header has none,
  // so nothing can be compared.
  if (GetMetricsVersion() < 0x30006 || headerVersion == 0xFFFFFFFFu) return kOk;
  const uint32_t osVersion = GetFSCodeVersion();
  const uint32_t appFS = GetAppFSVersion();
  // The application's part is tested first and can reject the image even when the OS part would
  // match. Only top bytes count: 0x0A000001 suits 0x0A020000.
  if ((app_.IsPresent() && osVersion >= 0x0A000000u) || appFS != 0) {
    if (TopByte(header.GetAppFSCodeVersion()) != TopByte(appFS)) return kAppFSMismatch;
  }
  const uint8_t osTop = TopByte(osVersion), headerTop = TopByte(headerVersion);
  // Accepted outright: a version 3 image on a version 4 OS, an image from 0x0A000000 up on exactly
  // 0x05010000, and equal top bytes.
  if ((headerTop == 3 && osTop == 4) || (osVersion == 0x05010000u && headerVersion >= 0x0A000000u) ||
      headerTop == osTop)
    return kOk;
  // Otherwise the header may list the OS's top byte: an image of 0x07000000 passes on an OS of
  // 0x06000000 if one compatibility byte is 6.
  for (unsigned i = 0; i < 8; ++i)
    if (header.GetCompatByte(i) == osTop) return kOk;
  return kFSIncompatible;
}

bool OS::IsCompanionDevice() const {
  const uint32_t companion = GetCompanionVersion();
  return GetHardwareID() == 0x05000F04u && companion != 0xFFFFFFFFu && companion != 0;
}

// An absent companion word reads as 0xFFFFFFFF, so any smaller size fails and out stays untouched.
// With word 0x200, base 0x1000 and size 0x800 the answer is 0x1200.
int OS::GetCompanionOffset(uint32_t base, uint32_t size, uint32_t& out) const {
  const uint32_t companion = GetCompanionVersion();
  if (size < companion) return kBadArgument;
  out = base + companion;
  return kOk;
}

void OS::Dump(Notifier* n, int level, const char* title) const {
  if (!n || !set_) return;
  n->Print("%s", title ? title : "");
  if (!present_) {
    n->Print(" * Not present *\n");
    n->Print("\n");
    return;
  }
  const uint32_t mv = GetMetricsVersion();
  // Shared by the version lines, so each Print may format only one version; a second would
  // overwrite the first.
  char text[kVersionTextSize];
  n->Print(" Version:            %s\n", FormatVersion(GetVersion(), mv > 0x30007 ? 2 : 0, text, sizeof text));
  if (level >= 1) {
    if (level >= 2) {
      n->Print("    Hardware ID:       0x%08X %s\n", GetHardwareID(), FieldText(metrics_ + 60, 64).c_str());
      if (HasBandMask()) n->Print("    Supported Bands:   0x%08X\n", static_cast<unsigned>(GetSupportedBands()));
      n->Print("    Metrics Version:   %s\n", FormatVersion(mv, 1, text, sizeof text));
      if (GetFSCodeVersion() == 0xFFFFFFFFu) n->Print("    FS Code Version:   %s\n", "unknown");
      else n->Print("    FS Code Version:   %s\n", FormatVersion(GetFSCodeVersion(), 0, text, sizeof text));
      if (mv > 0x30006 && GetFATCodeVersion() != 0)
        n->Print("    FAT Code Version:  %s\n", FormatVersion(GetFATCodeVersion(), 1, text, sizeof text));
      if (const char* package = GetPackageVersion()) n->Print("    Package Version:   \"%s\"\n", package);
      else n->Print("    Package Version:   *not supported*\n");
    }
    n->Print("    Build Date:        %s\n", FieldText(metrics_ + 36, 12).c_str());
    n->Print("    Build Time:        %s\n", FieldText(metrics_ + 48, 12).c_str());
    n->Print("    Build User:        %s\n", FieldText(metrics_ + 20, 16).c_str());
    if (HasSVNumber() != 0 && svNumber_ != kNoSVNumber) n->Print("    SV Number:         %d\n", svNumber_);
  }
  if (level >= 2) {
    n->Print("    OS Address:        0x%08X-0x%08X\n", GetStart(), GetEnd() - 1);
    if (GetAppStart() != 0) n->Print("    App Start:         0x%08X\n", GetAppStart());
    else n->Print("    App Start:         * No Application Linked *\n");
    if (GetCompanionVersion() != 0xFFFFFFFFu)
      n->Print("\n    Companion Binary:  %s\n", FormatVersion(GetCompanionVersion(), 0, text, sizeof text));
    n->Print("\n");
    // Without a start word the region's base is taken from the top four bits of the end:
    // 0x20010000 gives 0x20000000.
    const uint32_t ramStart = GetRAMStart() != 0 ? GetRAMStart() : (GetRAMEnd() & 0xF0000000u);
    n->Print("    RAM usage:         0x%08X-0x%08X\n", ramStart, GetRAMEnd());
    if (GetIRAMEnd() != 0xFFFFFFFFu) n->Print("    IRAM End:          0x%08X\n", GetIRAMEnd());
    else n->Print("    IRAM End:          no IRAM!\n");
    if (mv > 0x3000C) {
      if (GetDSPROM2Address() != 0) {
        n->Print("    DSP ROM2 Address:  0x%08X\n", GetDSPROM2Address());
        n->Print("    DSP ROM2 Size:     0x%08X\n", GetDSPROM2Size());
      } else {
        n->Print("    DSP ROM2 Address:  *not present*\n");
      }
    }
    if (mv > 0x3000D) n->Print("    OS Extended Addr:  0x%08X\n", GetOSExtendedAddress());
    if (mv > 0x3000A) n->Print("    LDR Blocks:        0x%08X\n", GetLDRBlocks());
    n->Print("\n");
    n->Print("    API Checksum:      0x%08X\n", GetAPIChecksum());
    n->Print("    JumpTable (<3):    0x%08X\n", GetJumpTableBelow3());
    n->Print("    JumpTable (>2):    0x%08X\n\n", GetJumpTableAbove2());
  }
  if (level >= 1 && mv > 0x30008) n->Print("    Radio Code:        %s radio code linked\n", GetRadioCodeName(GetRadioCode()));
  if (level >= 2) {
    if (mv > 0x30009) n->Print("    OS API Version:    %s\n", FormatVersion(GetOSAPIVersion(), 1, text, sizeof text));
    if (mv > 0x3000B) {
      const uint32_t stp = GetSTPProtocolVersion();
      n->Print("    STP Protocol Ver:  %s", FormatVersion(stp, 3, text, sizeof text));
      static constexpr const char* kTypes[] = {" (legacy OS)\n", " (factory OS)\n", " (STP ramimage)\n",
                                               " (RMA OS)\n", " (release OS)\n"};
      // The low byte picks the type name: 0x01000203 prints 1.2.3 (RMA OS).
      const uint8_t type = stp & 0xFF;
      n->Print("%s", type < 5 ? kTypes[type] : " (type unknown)\n");
    }
    if (GetHWVCount() > 0) {
      n->Print("\n    HWV:\n");
      for (int i = 0; i < GetHWVCount(); ++i) {
        const uint8_t* e = GetHWVEntry(i);
        // Class 0xFF or an entry outside the copy ends the list; *none* appears only if that is
        // the first.
        if (!e || e[0] == 0xFF) {
          if (i == 0) n->Print("        *none*");
          break;
        }
        n->Print("        %s %04X - [0x%02X - 0x%02X], 0x%02X\n", GetHWVClassName(e[0]), e[0], e[2], e[3], e[1]);
      }
    }
    if (mv > 0x3000E) {
      n->Print("\n    Version Table:\n");
      const uint64_t begin = Word(228), end = std::min<uint64_t>(begin + Word(232), kCopySize);
      for (uint64_t at = begin; at + 8 <= end; at += 8) {
        const uint32_t value = ReadLE32(metrics_ + at);
        const uint16_t kind = ReadLE16(metrics_ + at + 4);
        if (kind == 0) break;
        // An unknown kind has no label and stops the listing, whereas FindVersion steps over kinds
        // it was not asked for.
        if (kind > kLastKnownVersionKind) {
          n->Print("        %s  %d = 0x%08X\n", "Unknown version:       ", static_cast<int>(value), value);
          break;
        }
        n->Print("        %s  %s\n", kVersionLabels[kind], FormatVersion(value, metrics_[at + 6], text, sizeof text));
      }
    }
  }
  // kernel_ is all zeros until SetKernelMetrics succeeds, so a version of 0 means there is nothing
  // to print.
  const uint32_t kernelVersion = ReadLE32(kernel_);
  if (HasKernelMetrics() != 0 && kernelVersion != 0) {
    n->Print("\n");
    n->Print("    Kernel Version:        %s\n",
             FormatVersion(ReadLE32(kernel_ + 8), kernelVersion > 0x10000 ? 2 : 0, text, sizeof text));
    if (level >= 2) {
      n->Print("        Hardware ID:       0x%08X %s\n", ReadLE32(kernel_ + 12), FieldText(kernel_ + 16, 64).c_str());
      n->Print("        Metrics Version:   %s\n", FormatVersion(kernelVersion, 1, text, sizeof text));
      n->Print("        Build Date:        %s\n", FieldText(kernel_ + 96, 16).c_str());
      n->Print("        Build Time:        %s\n", FieldText(kernel_ + 112, 12).c_str());
      n->Print("        Build User:        %s\n", FieldText(kernel_ + 80, 16).c_str());
    }
  }
  if (GetAppStart() != 0 && app_.IsPresent()) app_.Dump(n, level);
  n->Print("\n");
}

}  // namespace QOR_CFP
