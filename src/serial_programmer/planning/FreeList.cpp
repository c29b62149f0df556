#include "serial_programmer/planning/FreeList.h"

namespace flintmark {

void FreeList::Reset(uint64_t start, uint64_t end) {
  ranges_.clear();
  if (end > start) ranges_.push_back({start, end});
}

bool FreeList::Reserve(uint64_t start, uint64_t size) {
  const uint64_t end = start + size;
  for (size_t i = 0; i < ranges_.size(); ++i) {
    Range& r = ranges_[i];
    if (start < r.start || end > r.end) continue;
    const Range after{end, r.end};
    r.end = start;
    if (r.end == r.start) {
      ranges_.erase(ranges_.begin() + static_cast<long>(i));
      if (after.end > after.start) ranges_.insert(ranges_.begin() + static_cast<long>(i), after);
    } else if (after.end > after.start) {
      ranges_.insert(ranges_.begin() + static_cast<long>(i) + 1, after);
    }
    return true;
  }
  return false;
}

bool FreeList::Allocate(uint64_t size, uint64_t* start) {
  long chosen = -1;
  for (size_t i = 0; i < ranges_.size(); ++i) {
    const uint64_t length = ranges_[i].end - ranges_[i].start;
    if (length == size) {
      chosen = static_cast<long>(i);
      break;
    }
    if (length > size && chosen < 0) chosen = static_cast<long>(i);
  }
  if (chosen < 0) return false;
  *start = ranges_[static_cast<size_t>(chosen)].start;
  return Reserve(*start, size);
}

}  // namespace flintmark
