#pragma once
// An index from names to small numbers (positions in the caller's own
// table) that allocates nothing per entry: open addressing over a
// power-of-two array of (hash, number) slots. The caller keeps the names;
// lookups ask it whether the number found holds the name sought.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "serial_programmer/registry/ModuleName.h"

namespace flintmark {

class NameIndex {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // FNV-1a, exact or on the lowered letters.
  static uint32_t Hash(std::string_view name) {
    uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return h;
  }
  static uint32_t HashIgnoringCase(std::string_view name) {
    uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<uint8_t>(LowerAscii(c))) * 16777619u;
    return h;
  }
  static uint32_t HashNumber(uint32_t n) { return n * 2654435761u; }

  void Clear() {
    slots_.clear();
    used_ = 0;
  }
  size_t Size() const { return used_; }
  void Reserve(size_t entries) {
    if (entries * 2 > slots_.size()) Grow(entries * 2);
  }

  // The number whose name `matches` accepts, or kNone.
  template <class Matches>
  uint32_t Find(uint32_t hash, Matches matches) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.value == kNone) return kNone;
      if (s.hash == hash && matches(s.value)) return s.value;
    }
  }

  // A hint: the slot a lookup of `hash` starts at is wanted soon.
  void Prefetch(uint32_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }

  // Gives the name `value`; an entry already holding the name takes the
  // new number.
  template <class Matches>
  void Set(uint32_t hash, uint32_t value, Matches matches) {
    if ((used_ + 1) * 2 > slots_.size()) Grow(slots_.empty() ? 16 : slots_.size() * 2);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.value == kNone) {
        s = Slot{hash, value};
        ++used_;
        return;
      }
      if (s.hash == hash && matches(s.value)) {
        s.value = value;
        return;
      }
    }
  }

  // Removes the entry of the name, moving later entries of its run back
  // so no lookup stops short.
  template <class Matches>
  void Erase(uint32_t hash, Matches matches) {
    if (slots_.empty()) return;
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    for (;; i = (i + 1) & mask) {
      if (slots_[i].value == kNone) return;
      if (slots_[i].hash == hash && matches(slots_[i].value)) break;
    }
    for (size_t j = (i + 1) & mask;; j = (j + 1) & mask) {
      if (slots_[j].value == kNone) break;
      const size_t home = slots_[j].hash & mask;
      // Slot j may move to the hole at i when its home does not lie in (i, j].
      if (((j - home) & mask) >= ((j - i) & mask)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
    --used_;
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t value = kNone;
  };
  void Grow(size_t atLeast) {
    size_t size = 16;
    while (size < atLeast) size *= 2;
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(size, Slot{});
    const size_t mask = size - 1;
    for (const Slot& s : old) {
      if (s.value == kNone) continue;
      size_t i = s.hash & mask;
      while (slots_[i].value != kNone) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace flintmark
