/*
 * Keeps a zero-filled copy of an application's metrics record, at most 112 bytes, and decodes
 * fields from it by byte offset on demand. SetMetrics fills the copy and, given a mapping,
 * rewrites the device addresses in place; SetMetricsRaw takes the same path without a mapping. The
 * getters and Dump read little-endian words from that copy. The metrics version at offset 0
 * decides which of the later fields count as given.
 */
#include "cfp/model/metrics/App.h"

#include <algorithm>
#include <cstring>

#include "cfp/model/metrics/FormatVersion.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/Mapping.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

// The offset is not range-checked: offset + 4 must stay within the 112 bytes.
uint32_t App::Word(size_t offset) const { return ReadLE32(metrics_ + offset); }

void App::Clear() {
  std::memset(metrics_, 0, sizeof metrics_);
  present_ = false;
}

bool App::SetMetrics(const void* record, uint32_t length, const Mapping* mapping, size_t available) {
  const auto* in = static_cast<const uint8_t*>(record);
  // A refusal here leaves the earlier metrics and the present flag as they were.
  if (!in || length == 0 || available < 4) return false;
  if (ReadLE32(in) == 0) {
    Clear();
    return true;
  }
  size_t wanted = length;
  // Without 8 bytes there is no length word to read, so what is available sets the limit. A record
  // claiming 84 bytes with 80 available is cut to n = 80; the IRAM start at 80 then stays 0.
  if (length == kOwnLength) wanted = available >= 8 ? ReadLE32(in + 4) : available;
  const size_t n = std::min({wanted, size_t{kCopySize}, available});
  // Zeroing first makes fields beyond a short record read as 0 instead of keeping old values. The
  // record must therefore not point into metrics_ itself.
  Clear();
  std::memcpy(metrics_, in, n);
  if (mapping) {
    auto unmap = [this, mapping](size_t offset) { WriteLE32(metrics_ + offset, mapping->Unmap(Word(offset))); };
    unmap(8);
    unmap(12);
    if (Word(72) != 0) unmap(72);
    // Shorter records have no RAM or IRAM start; 0 means "not given".
    if (n >= 77 && Word(76) != 0) unmap(76);
    if (n >= 81 && Word(80) != 0) unmap(80);
  }
  present_ = true;
  return true;
}

bool App::SetMetricsRaw(const void* record, size_t available) {
  return SetMetrics(record, kOwnLength, nullptr, available);
}

int App::GetVersionStyle() const { return GetMetricsVersion() >= 0x10007 ? int{metrics_[108]} : int{kFieldNotInMetrics}; }

// Just the major half counts: 0x1FFFF passes, 0x20000 is too new.
int App::CheckMetricsVersion() const { return (GetMetricsVersion() >> 16) > 1 ? kAppMetricsTooNew : kOk; }

void App::Dump(Notifier* n, int level) const {
  if (!n || !present_ || level == 0) return;
  const uint32_t mv = GetMetricsVersion();
  char text[kVersionTextSize];
  n->Print("App:\n");
  n->Print("    Version:           %s (0x%08X)\n", FormatVersion(GetVersion(), GetVersionStyle(), text, sizeof text),
           GetVersion());
  if (level < 2) {
    n->Print("\n");
    return;
  }
  n->Print("    Metrics Version:   %d.%d\n", static_cast<int>(mv >> 16), static_cast<int>(mv & 0xFFFF));
  n->Print("    Build Date:        %s\n", FieldText(metrics_ + 48, 12).c_str());
  n->Print("    Build Time:        %s\n", FieldText(metrics_ + 60, 12).c_str());
  n->Print("    Build User:        %s\n", FieldText(metrics_ + 32, 16).c_str());
  // The end is exclusive, so 0x1000 and 0x2000 print as 0x1000-0x1FFF.
  n->Print("    Memory Map:        0x%08X-0x%08X\n", GetStart(), GetEnd() - 1);
  n->Print("    App c_main:        0x%08X\n", GetCMain());
  n->Print("    API Checksum:      0x%08X\n", GetAPIChecksum());
  // These version limits mirror those in the getters, so a field the record lacks is left out
  // instead of shown as 0.
  if (mv > 0x10001) {
    n->Print("    JumpTable (<3):    0x%08X\n", GetJumpTableBelow3());
    n->Print("    JumpTable (>2):    0x%08X\n", GetJumpTableAbove2());
  }
  if (mv > 0x10002) {
    const uint32_t fs = GetAppFSVersion();
    n->Print("    AppFSVersion:      %d.%d.%d.%d\n", static_cast<int>(fs >> 24), static_cast<int>((fs >> 16) & 0xFF),
             static_cast<int>((fs >> 8) & 0xFF), static_cast<int>(fs & 0xFF));
  }
  if (mv > 0x10005) n->Print("    AppFSSize:         0x%X\n", GetAppFSSize());
  if (mv > 0x10003) {
    const uint32_t api = GetOSAPIVersion();
    n->Print("    OS API Version:    %d.%d\n", static_cast<int>(api >> 16), static_cast<int>(api & 0xFFFF));
  }
  if (GetRAMStart() != 0) n->Print("    RAM Map:           0x%08X-0x%08X\n", GetRAMStart(), GetRAMEnd());
  else n->Print("    RAM Map:           ?-0x%08X\n", GetRAMEnd());
  // With no start given, an IRAM end exactly 4 above the RAM end means that IRAM is unused.
  if (GetIRAMStart() != 0) n->Print("    IRAM Map:          0x%08X-0x%08X\n", GetIRAMStart(), GetIRAMEnd());
  else if (GetIRAMEnd() == GetRAMEnd() + 4) n->Print("    IRAM Map:          Unused\n");
  else n->Print("    IRAM Map:          ?-0x%08X\n", GetIRAMEnd());
  if (mv > 0x10004) {
    n->Print("    App Type:          ");
    switch (GetAppType()) {
      case 1: n->Print("JVM\n"); break;
      case 2: n->Print("OS Test App\n"); break;
      case 3: n->Print("Remote Control App\n"); break;
      case 4: n->Print("Dongle Application\n"); break;
      default: n->Print("unknown (%d)\n", static_cast<int>(GetAppType())); break;
    }
  }
  n->Print("\n");
}

}  // namespace QOR_CFP
