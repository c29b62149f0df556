/*
 * Picks the RAM range by case from the two OS descriptions. An N without a range leaves the
 * default range, whatever S holds.
 */
#include "serial_programmer/planning/RamLayout.h"

namespace flintmark {

RamLayout ComputeRamLayout(const OsRamWords* s, const OsRamWords* n, uint64_t ramSize, bool answered) {
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  RamLayout r;
  r.ramSize = ramSize;
  // Sums in 64 bits: a range may end at the top of the space.
  if (n && n->rangeSize != kNone) {
    const uint64_t nEnd = uint64_t{n->rangeStart} + n->rangeSize;
    if (s && s->rangeSize == kNone) {
      r.start = n->rangeStart;
      r.end = nEnd;
      r.layoutChanges = true;
      if (answered) r.start = r.end > r.ramSize ? r.end - r.ramSize : 0;
    } else if (s) {
      r.start = s->dataAddress;
      r.end = uint64_t{s->rangeStart} + s->rangeSize;
      if (n->rangeStart != s->rangeStart || n->rangeSize != s->rangeSize) {
        // Without a told RAM size, the length of S's range stands in for it. S from 0x1000 to
        // 0x9000 and N ending at 0xA000 give 0x2000 to 0xA000.
        if (!answered) r.ramSize = r.end > r.start ? r.end - r.start : 0;
        r.end = nEnd;
        r.start = r.end > r.ramSize ? r.end - r.ramSize : 0;
        r.layoutChanges = true;
      }
    } else if (!answered) {
      r.start = n->rangeStart;
      r.end = nEnd;
      r.layoutChanges = true;
    } else {
      r.end = nEnd;
      r.start = r.end > r.ramSize ? r.end - r.ramSize : 0;
    }
  } else if (!n && s && s->rangeSize != kNone) {
    // No OS is being loaded, so the range S already uses stays and the layout doesn't change.
    r.start = s->dataAddress;
    r.end = uint64_t{s->rangeStart} + s->rangeSize;
  }
  return r;
}

}  // namespace flintmark
