/*
 * Keeps one resource's free space as ranges and carves reservations and allocations out of them
 * through one splitting step. Nothing gives space back except Reset.
 */
#include "serial_programmer/planning/FreeList.h"

namespace flintmark {

void FreeList::Reset(uint64_t start, uint64_t end) {
  ranges_.clear();
  if (end > start) ranges_.push_back({start, end});
}

void FreeList::Take(size_t i, uint64_t start, uint64_t end) {
  Range& r = ranges_[i];
  if (start == r.start) {
    r.start = end;
    if (r.start == r.end) ranges_.erase(ranges_.begin() + static_cast<long>(i));
  } else if (end == r.end) {
    r.end = start;
  } else {
    // A cut in the middle leaves two pieces: taking [4, 6) from [0, 10) leaves [0, 4) and inserts
    // [6, 10) after it, keeping address order. The old end must be saved before r.end changes.
    const Range after{end, r.end};
    r.end = start;
    ranges_.insert(ranges_.begin() + static_cast<long>(i) + 1, after);
  }
}

bool FreeList::Reserve(uint64_t start, uint64_t size) {
  const uint64_t end = start + size;
  for (size_t i = 0; i < ranges_.size(); ++i) {
    const Range& r = ranges_[i];
    if (start < r.start || end > r.end) continue;
    Take(i, start, end);
    return true;
  }
  return false;
}

bool FreeList::Allocate(uint64_t size, uint64_t* start) {
  long chosen = -1;
  for (size_t i = 0; i < ranges_.size(); ++i) {
    const uint64_t length = ranges_[i].end - ranges_[i].start;
    // For size 4 among lengths 10 and 4, the second range is used up and the 10 stays whole.
    if (length == size) {
      chosen = static_cast<long>(i);
      break;
    }
    if (length > size && chosen < 0) chosen = static_cast<long>(i);
  }
  if (chosen < 0) return false;
  *start = ranges_[static_cast<size_t>(chosen)].start;
  Take(static_cast<size_t>(chosen), *start, *start + size);
  return true;
}

}  // namespace flintmark
