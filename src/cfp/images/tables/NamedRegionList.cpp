/*
 * Keeps owned heap copies of named regions, one per name, where an append clears the sorted flag
 * and the next indexed read sorts in place and sets it again.
 */
#include "cfp/images/tables/NamedRegionList.h"

#include <algorithm>
#include <new>

#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

int NamedRegionList::Add(const NamedMemoryRegion& region) {
  // Copied before the old entry goes, so a failed allocation here leaves the list as it was.
  std::unique_ptr<NamedMemoryRegion> entry(new (std::nothrow) NamedMemoryRegion(region));
  if (!entry) return kOutOfMemory;
  Remove(region.GetName());
  try {
    entries_.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  sorted_ = false;
  return kOk;
}

int NamedRegionList::Remove(const std::string& name) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->GetName() == name; });
  // Erasing keeps the order of the rest, so the sorted flag still holds; an unknown name also
  // gives kOk.
  if (it != entries_.end()) entries_.erase(it);
  return kOk;
}

const NamedMemoryRegion* NamedRegionList::Find(const std::string& name) const {
  for (const auto& entry : entries_)
    if (entry->GetName() == name) return entry.get();
  return nullptr;
}

const NamedMemoryRegion* NamedRegionList::GetSorted(uint32_t index) {
  if (!sorted_) {
    // std::string compares bytes as unsigned char: byte-wise ascending.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const auto& a, const auto& b) { return a->GetName() < b->GetName(); });
    sorted_ = true;
  }
  return index < entries_.size() ? entries_[index].get() : nullptr;
}

}  // namespace QOR_CFP
