/*
 * Keeps pointers into the source's entries, not copies, so those bytes must outlive the filtered
 * list. Filter drops the earlier result before it starts, and Entry answers null outside the kept
 * range.
 */
#include "cfp/model/hwversion/HWV.h"

#include <cstddef>

#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

int FilteredHWV::Filter(uint32_t hardwareId, const HWVInterface* source) {
  kept_.clear();
  hardwareId_ = hardwareId;
  if (!source) return kFailed;
  for (int i = 0, n = source->Count(); i < n; ++i) {
    const uint8_t* entry = source->Entry(i);
    if (!entry || entry[0] == kHWVEndClass) break;
    if (entry[0] == 0) return kFailed;
    if (entry[0] == 0x0E || entry[0] == 0x01) kept_.push_back(entry);
  }
  return kOk;
}

const uint8_t* FilteredHWV::Entry(int i) const {
  return i >= 0 && i < Count() ? kept_[static_cast<size_t>(i)] : nullptr;
}

}  // namespace QOR_CFP
