#pragma once
// Ordered free [start, end) ranges of one resource (flash sectors, RAM,
// thunk space): an exact range can be reserved, and a size allocated from
// the first range of exactly that size, else the first large enough.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flintmark {

class FreeList {
 public:
  struct Range {
    uint64_t start;
    uint64_t end;
  };
  FreeList() = default;
  FreeList(uint64_t start, uint64_t end) { Reset(start, end); }
  void Reset(uint64_t start, uint64_t end);

  // Takes [start, start + size) out of the one free range holding it.
  bool Reserve(uint64_t start, uint64_t size);
  // Takes `size` from the lower part of the chosen range.
  bool Allocate(uint64_t size, uint64_t* start);
  const std::vector<Range>& Ranges() const { return ranges_; }

 private:
  // Takes [start, end) out of range i, which holds it.
  void Take(size_t i, uint64_t start, uint64_t end);
  std::vector<Range> ranges_;
};

}  // namespace flintmark
