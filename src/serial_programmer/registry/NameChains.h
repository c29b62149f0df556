#pragma once
// The entries of a list grouped by name without regard to case, each group
// in list order, so finding the first entry of a name that is still wanted
// walks the entries of that name rather than the whole list. Entries are
// numbers the caller gives; `nameOf(number)` tells their names.

#include <cstdint>
#include <string_view>
#include <vector>

#include "serial_programmer/registry/ModuleName.h"
#include "serial_programmer/registry/NameIndex.h"

namespace flintmark {

class NameChains {
 public:
  static constexpr uint32_t kNone = NameIndex::kNone;

  void Clear() {
    index_.Clear();
    chains_.clear();
    links_.clear();
  }
  void Reserve(size_t entries) {
    index_.Reserve(entries);
    chains_.reserve(entries);
    links_.reserve(entries);
  }

  // The entry comes after (or before) every entry of its name.
  template <class NameOf>
  void Append(uint32_t entry, std::string_view name, NameOf nameOf) {
    Chain& c = ChainOf(name, nameOf);
    const auto link = static_cast<uint32_t>(links_.size());
    links_.push_back(Link{entry, kNone});
    if (c.head == kNone)
      c.head = link;
    else
      links_[c.tail].next = link;
    c.tail = link;
  }
  template <class NameOf>
  void Prepend(uint32_t entry, std::string_view name, NameOf nameOf) {
    Chain& c = ChainOf(name, nameOf);
    const auto link = static_cast<uint32_t>(links_.size());
    links_.push_back(Link{entry, c.head});
    c.head = link;
    if (c.tail == kNone) c.tail = link;
  }

  // The first entry of the name that `wanted` accepts, or kNone.
  template <class NameOf, class Wanted>
  uint32_t Find(std::string_view name, NameOf nameOf, Wanted wanted) const {
    const uint32_t chain = index_.Find(NameIndex::HashIgnoringCase(name), [&](uint32_t c) {
      return SameNameIgnoringCase(nameOf(links_[chains_[c].head].entry), name);
    });
    if (chain == kNone) return kNone;
    for (uint32_t l = chains_[chain].head; l != kNone; l = links_[l].next)
      if (wanted(links_[l].entry)) return links_[l].entry;
    return kNone;
  }
  // Calls `visit` for every entry of the name, in order.
  template <class NameOf, class Visit>
  void ForEach(std::string_view name, NameOf nameOf, Visit visit) const {
    Find(name, nameOf, [&](uint32_t entry) {
      visit(entry);
      return false;
    });
  }

 private:
  struct Link {
    uint32_t entry;
    uint32_t next;
  };
  struct Chain {
    uint32_t head = kNone;
    uint32_t tail = kNone;
  };
  template <class NameOf>
  Chain& ChainOf(std::string_view name, NameOf nameOf) {
    const uint32_t hash = NameIndex::HashIgnoringCase(name);
    uint32_t chain = index_.Find(
        hash, [&](uint32_t c) { return SameNameIgnoringCase(nameOf(links_[chains_[c].head].entry), name); });
    if (chain == kNone) {
      chain = static_cast<uint32_t>(chains_.size());
      chains_.emplace_back();
      index_.Set(hash, chain, [](uint32_t) { return false; });
    }
    return chains_[chain];
  }

  NameIndex index_;
  std::vector<Chain> chains_;
  std::vector<Link> links_;
};

}  // namespace flintmark
