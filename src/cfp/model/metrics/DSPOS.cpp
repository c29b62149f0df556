/*
 * Holds zero-padded copies of two little-endian records, the DSP OS metrics and its kernel
 * metrics, and prints them. SetMetrics and SetKernelMetrics check their input first and replace a
 * copy only once it is accepted, so a rejected record leaves the earlier one in place. Word reads
 * fields from the metrics copy at fixed offsets, and Dump prints nothing until set_ is true.
 */
#include "cfp/model/metrics/DSPOS.h"

#include <algorithm>
#include <cstring>

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/metrics/OS.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {
namespace {

// Bits 31-24, 23-16, bit 15 and bits 14-0, as the DSP OS prints versions.
void PrintSplit(Notifier& n, const char* format, uint32_t v) {
  n.Print(format, static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 15) & 1),
          static_cast<int>(v & 0x7FFF));
}

// With 0xFFFFFFFF the record's own length word at offset 4 decides, if 8 bytes are there to hold
// it. The smallest bound wins: a length word of 60 with 100 bytes available and a limit of 44
// copies 44.
size_t CopyLength(const uint8_t* in, uint32_t length, size_t available, size_t limit) {
  size_t wanted = length;
  if (length == 0xFFFFFFFFu) wanted = available >= 8 ? ReadLE32(in + 4) : available;
  return std::min({wanted, limit, available});
}

}  // namespace

DSPOS::DSPOS(const void* record, uint32_t length, size_t available) {
  if (record) SetMetrics(record, length, available);
}

uint32_t DSPOS::Word(size_t offset) const { return ReadLE32(metrics_ + offset); }

int DSPOS::Reset() {
  std::memset(metrics_, 0, sizeof metrics_);
  std::memset(kernel_, 0, sizeof kernel_);
  kernelSet_ = false;
  set_ = true;
  present_ = false;
  return kOk;
}

int DSPOS::SetMetrics(const void* record, uint32_t length, size_t available) {
  const auto* in = static_cast<const uint8_t*>(record);
  if (!in || length == 0 || available < 4) return kBadArgument;
  const uint32_t version = ReadLE32(in);
  // Version 0 takes the Reset path, which clears the kernel copy too; the normal path below leaves
  // that copy alone.
  if (version == 0) return Reset();
  if (version < 0x10000) return kFormatError;
  // Clearing first keeps bytes of a longer earlier record from showing behind a shorter one.
  std::memset(metrics_, 0, sizeof metrics_);
  std::memcpy(metrics_, in, CopyLength(in, length, available, kCopySize));
  set_ = true;
  present_ = true;
  return kOk;
}

int DSPOS::SetKernelMetrics(const void* record, uint32_t length, size_t available) {
  const auto* in = static_cast<const uint8_t*>(record);
  if (!in || length == 0 || available == 0) return kBadArgument;
  std::memset(kernel_, 0, sizeof kernel_);
  std::memcpy(kernel_, in, CopyLength(in, length, available, kKernelSize));
  kernelSet_ = true;
  return kOk;
}

uint32_t DSPOS::GetHardwareID() const { return kernelSet_ ? ReadLE32(kernel_ + 12) : 0; }

void DSPOS::Dump(Notifier* n, int level) const {
  if (!n || !set_) return;
  n->Print("DSPOS");
  if (!present_) {
    n->Print(" * Not present *\n");
    n->Print("\n");
    return;
  }
  PrintSplit(*n, " Version:         %d.%d.%d.%d\n", GetVersion());
  if (level >= 2) {
    const uint32_t mv = GetMetricsVersion();
    n->Print("    Metrics Version:   %d.%d\n", static_cast<int>(mv >> 16), static_cast<int>(mv & 0xFFFF));
    // Each test here mirrors the minimum version in the getter, so a field the record lacks is
    // left out, not printed as 0.
    if (mv > 0x10000) n->Print("    DSP OS Address:    0x%08X-0x%08X\n", GetStart(), GetEnd());
    if (mv > 0x10002) n->Print("    Overflow code:     0x%08X-0x%08X\n", GetOverflowStart(), GetOverflowEnd());
    if (mv > 0x10001) n->Print("    Overlay Table:     0x%08X\n", GetOverlayTable());
    if (mv > 0x10003) n->Print("    LDR Blocks:        0x%08X\n", GetLDRBlocks());
    if (mv > 0x10004) n->Print("    Radio Code:        %s radio code linked\n", GetRadioCodeName(GetRadioCode()));
    if (kernelSet_) {
      const uint32_t kv = ReadLE32(kernel_);
      n->Print("\n");
      PrintSplit(*n, "    Kernel Version:        %d.%d.%d.%d\n", ReadLE32(kernel_ + 8));
      n->Print("        Hardware ID:       0x%08X %s\n", ReadLE32(kernel_ + 12), FieldText(kernel_ + 16, 64).c_str());
      n->Print("        Metrics Version:   %d.%d\n", static_cast<int>(kv >> 16), static_cast<int>(kv & 0xFFFF));
      n->Print("        Build Date:        %s\n", FieldText(kernel_ + 96, 16).c_str());
      n->Print("        Build Time:        %s\n", FieldText(kernel_ + 112, 12).c_str());
      n->Print("        Build User:        %s\n", FieldText(kernel_ + 80, 16).c_str());
    }
  }
  n->Print("\n");
}

}  // namespace QOR_CFP
