#pragma once
// The named flash partitions the RAM loader reports, unique by name (exact
// byte comparison), kept in the order added until a sorted read.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cfp/model/memory/MemoryRegion.h"

namespace QOR_CFP {

class NamedMemoryRegion : public MemoryRegion {
 public:
  NamedMemoryRegion(const MemoryRegion& region, std::string name) : MemoryRegion(region), name_(std::move(name)) {}
  const std::string& GetName() const { return name_; }

 private:
  std::string name_;
};

class NamedRegionList {
 public:
  // Replaces an entry of the same name; 0, or 3 when memory runs out.
  int Add(const NamedMemoryRegion& region);
  int Remove(const std::string& name);
  const NamedMemoryRegion* Find(const std::string& name) const;
  bool Contains(const std::string& name) const { return Find(name) != nullptr; }
  // Entry n in name order (sorting first when needed); null out of range.
  const NamedMemoryRegion* GetSorted(uint32_t index);
  uint32_t GetCount() const { return static_cast<uint32_t>(entries_.size()); }
  void Clear() { entries_.clear(); }

 private:
  std::vector<std::unique_ptr<NamedMemoryRegion>> entries_;
  bool sorted_ = true;
};

}  // namespace QOR_CFP
