#include "foundation/streams/StringTagPacket.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "foundation/streams/DataBuffer.h"
#include "platform/core/Wipe.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr uint8_t kStringEntry = 0x01;
constexpr uint8_t kIntEntry = 0x02;

inline uint8_t* PutUInt32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
  return out + 4;
}

inline uint32_t GetUInt32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

// The number of 16-bit units before the first zero unit, at most `limit`.
// Eight bytes at a time.
uint32_t UnitsBeforeZero(const uint8_t* at, uint32_t limit) {
  constexpr uint64_t kLow = 0x0001000100010001ull;
  constexpr uint64_t kHigh = 0x8000800080008000ull;
  uint32_t units = 0;
  for (; units + 4 <= limit; units += 4) {
    uint64_t word;
    std::memcpy(&word, at + 2 * size_t{units}, sizeof word);
    // A zero lane (byte order does not matter: both bytes of a unit are in
    // one lane) sets that lane's high bit; lanes above 0x8000 alone do not.
    if (((word - kLow) & ~word & kHigh) != 0) break;
  }
  while (units < limit && (at[2 * size_t{units}] | at[2 * size_t{units} + 1]) != 0) ++units;
  return units;
}

// Sixteen-byte vectors of the compiler (SSE2 on x86-64, NEON on ARM, plain
// words elsewhere): a value of a message can be most of a megabyte.
typedef uint16_t UnitVector __attribute__((vector_size(16)));

// True when none of the 32 units at `at` is zero.
inline bool NoZeroIn32Units(const uint8_t* at) {
  UnitVector a, b, c, d;
  std::memcpy(&a, at, 16);
  std::memcpy(&b, at + 16, 16);
  std::memcpy(&c, at + 32, 16);
  std::memcpy(&d, at + 48, 16);
  const auto zero = (a == 0) | (b == 0) | (c == 0) | (d == 0);
  uint64_t lanes[2];
  std::memcpy(lanes, &zero, sizeof lanes);
  return (lanes[0] | lanes[1]) == 0;
}

#if defined(__x86_64__)
// Thirty-two-byte vectors where the processor has them: 64 units a step,
// found zero-free with three minimums and one compare.
__attribute__((target("avx2"))) uint32_t CopyUnitsWide(const uint8_t* at, uint32_t limit, char16_t* out,
                                                     uint8_t* wipe) {
  const __m256i zero = _mm256_setzero_si256();
  uint32_t units = 0;
  for (; units + 64 <= limit; units += 64) {
    const uint8_t* from = at + 2 * size_t{units};
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 96));
    const __m256i least = _mm256_min_epu16(_mm256_min_epu16(a, b), _mm256_min_epu16(c, d));
    const __m256i zeros = _mm256_cmpeq_epi16(least, zero);
    if (!_mm256_testz_si256(zeros, zeros)) break;
    auto* to = reinterpret_cast<__m256i*>(out + units);
    _mm256_storeu_si256(to, a);
    _mm256_storeu_si256(to + 1, b);
    _mm256_storeu_si256(to + 2, c);
    _mm256_storeu_si256(to + 3, d);
    if (wipe) {
      auto* cleared = reinterpret_cast<__m256i*>(wipe + 2 * size_t{units});
      _mm256_storeu_si256(cleared, zero);
      _mm256_storeu_si256(cleared + 1, zero);
      _mm256_storeu_si256(cleared + 2, zero);
      _mm256_storeu_si256(cleared + 3, zero);
    }
  }
  return units;
}

const bool kWideVectors = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

std::atomic<bool> g_acceleration{true};

// Copies a value's units up to its first zero unit (at most `limit`) into
// `out`, in one pass over the bytes, and gives their number. With `wipe`
// (the same bytes, writable) each block is zeroed once copied; `*wiped`
// tells how many units from the start are.
uint32_t CopyUnitsBeforeZero(const uint8_t* at, uint32_t limit, char16_t* out, uint8_t* wipe, uint32_t* wiped) {
  uint32_t units = 0;
  if constexpr (std::endian::native == std::endian::little) {
#if defined(__x86_64__)
    if (kWideVectors && g_acceleration.load(std::memory_order_relaxed)) units = CopyUnitsWide(at, limit, out, wipe);
#endif
    for (; units + 32 <= limit && NoZeroIn32Units(at + 2 * size_t{units}); units += 32) {
      std::memcpy(out + units, at + 2 * size_t{units}, 64);
      if (wipe) std::memset(wipe + 2 * size_t{units}, 0, 64);
    }
    *wiped = wipe ? units : 0;
    const uint32_t rest = UnitsBeforeZero(at + 2 * size_t{units}, limit - units);
    if (rest) std::memcpy(out + units, at + 2 * size_t{units}, 2 * size_t{rest});
    return units + rest;
  } else {
    units = UnitsBeforeZero(at, limit);
    for (uint32_t unit = 0; unit < units; ++unit)
      out[unit] = static_cast<char16_t>(at[2 * unit] | at[2 * unit + 1] << 8);
    *wiped = 0;
    return units;
  }
}

// Fills `value` with a field's units, in the storage it already has when
// that is large enough: what it held is overwritten or wiped, never left.
void FillValue(std::u16string& value, const uint8_t* at, uint32_t limit, uint8_t* wipe, uint32_t* wiped) {
  const size_t held = value.size();
  if (limit > value.capacity()) {
    platform::WipeString(value);
    std::u16string fresh(limit, u'\0');
    value.swap(fresh);
  } else {
    value.resize(limit);  // a longer value's new part is zero-filled
  }
  const uint32_t units = CopyUnitsBeforeZero(at, limit, value.data(), wipe, wiped);
  platform::WipeBytes(value.data() + units, (std::max(held, size_t{limit}) - units) * sizeof(char16_t));
  value.resize(units);
}

// The spare named `name`, or end: the cursor walks past the spares before
// it (they are kept for a later name or wiped at the end).
template <class Map>
typename Map::iterator SpareAtCursor(Map& spares, typename Map::iterator& cursor, std::string_view name) {
  while (cursor != spares.end() && std::string_view(cursor->first) < name) ++cursor;
  if (cursor != spares.end() && std::string_view(cursor->first) == name) return cursor;
  return spares.end();
}

// An entry's kind, name (up to its first NUL) and field (a string's byte
// length or an integer), read inside [at, end); `at` is left at what
// follows the field. False when the entry does not fit or its kind is
// unknown.
bool ReadEntryHead(const uint8_t*& at, const uint8_t* end, uint8_t* kind, std::string_view* name,
                   uint32_t* field) {
  auto has = [&](uint64_t need) { return need <= static_cast<uint64_t>(end - at); };
  if (!has(5)) return false;
  *kind = at[0];
  if (*kind != kStringEntry && *kind != kIntEntry) return false;
  const uint32_t nameSize = GetUInt32(at + 1);
  at += 5;
  if (!has(nameSize)) return false;
  const char* nameStart = reinterpret_cast<const char*>(at);
  const void* nul = std::memchr(nameStart, 0, nameSize);
  *name = std::string_view(nameStart, nul ? static_cast<const char*>(nul) - nameStart : nameSize);
  at += nameSize;
  if (!has(4)) return false;
  *field = GetUInt32(at);
  at += 4;
  return true;
}

template <class Map>
void WipeStringsOf(Map& strings) {
  for (auto& entry : strings) platform::WipeString(entry.second);
  strings.clear();
}

}  // namespace

stringtagpacket::stringtagpacket(const uint8_t* bytes, size_t length) { parse(bytes, length); }

stringtagpacket::stringtagpacket(const stringtagpacket& other) : strings_(other.strings_), ints_(other.ints_) {}

stringtagpacket& stringtagpacket::operator=(const stringtagpacket& other) {
  if (this != &other) {
    wipeStrings();
    strings_ = other.strings_;
    ints_ = other.ints_;
  }
  return *this;
}

stringtagpacket::stringtagpacket(stringtagpacket&& other) noexcept
    : strings_(std::move(other.strings_)), ints_(std::move(other.ints_)) {
  other.strings_.clear();
  other.ints_.clear();
}

stringtagpacket& stringtagpacket::operator=(stringtagpacket&& other) noexcept {
  if (this != &other) {
    wipeStrings();
    strings_.swap(other.strings_);
    ints_.swap(other.ints_);
    other.ints_.clear();
  }
  return *this;
}

stringtagpacket::~stringtagpacket() { wipeStrings(); }

void stringtagpacket::wipeStrings() {
  for (auto& entry : strings_) platform::WipeString(entry.second);
  strings_.clear();
}

void stringtagpacket::wipeValuesInPlace() {
  for (auto& entry : strings_) platform::WipeBytes(entry.second.data(), entry.second.capacity() * sizeof(char16_t));
}

void stringtagpacket::clear() {
  wipeStrings();
  ints_.clear();
}

void stringtagpacket::setString(std::string_view name, std::u16string_view value) {
  auto found = strings_.find(name);
  if (found == strings_.end()) {
    strings_.emplace(std::string(name), std::u16string(value));
    return;
  }
  platform::WipeString(found->second);  // also the tail a shorter value leaves
  found->second.assign(value);
}

void stringtagpacket::takeString(std::string_view name, std::u16string&& value) {
  auto found = strings_.find(name);
  if (found == strings_.end()) {
    strings_.emplace(std::string(name), std::move(value));
    return;
  }
  platform::WipeString(found->second);
  found->second.swap(value);
}

void stringtagpacket::setInt(std::string_view name, int32_t value) {
  auto found = ints_.lower_bound(name);
  if (found != ints_.end() && found->first == name) {
    found->second = value;
    return;
  }
  ints_.emplace_hint(found, name, value);
}

bool stringtagpacket::getString(std::string_view name, std::u16string* out) const {
  auto found = strings_.find(name);
  if (found == strings_.end()) return false;
  *out = found->second;
  return true;
}

const std::u16string* stringtagpacket::findString(std::string_view name) const {
  auto found = strings_.find(name);
  return found == strings_.end() ? nullptr : &found->second;
}

bool stringtagpacket::extractString(std::string_view name, std::u16string* out) {
  auto found = strings_.find(name);
  if (found == strings_.end()) return false;
  auto node = strings_.extract(found);
  out->swap(node.mapped());
  platform::WipeString(node.mapped());  // what *out held
  return true;
}

bool stringtagpacket::getInt(std::string_view name, int32_t* out) const {
  auto found = ints_.find(name);
  if (found == ints_.end()) return false;
  *out = found->second;
  return true;
}

namespace {

// Visits the entries of `base` and `top` in name order; where both hold a
// name, the entry of `top` stands in for the one of `base`.
template <class Map, class Visit>
void ForEachMerged(const Map& base, const Map* top, Visit&& visit) {
  auto b = base.begin();
  if (top != nullptr) {
    for (auto t = top->begin(); t != top->end(); ++t) {
      for (; b != base.end() && b->first < t->first; ++b) visit(*b);
      if (b != base.end() && !(t->first < b->first)) ++b;
      visit(*t);
    }
  }
  for (; b != base.end(); ++b) visit(*b);
}

}  // namespace

size_t stringtagpacket::sizeOf(const stringtagpacket* overrides) const {
  uint64_t total = 4;
  ForEachMerged(strings_, overrides ? &overrides->strings_ : nullptr, [&](const auto& entry) {
    total += 12 + entry.first.size() + 2 * uint64_t{entry.second.size()};
  });
  ForEachMerged(ints_, overrides ? &overrides->ints_ : nullptr,
                [&](const auto& entry) { total += 10 + entry.first.size(); });
  if (total > UINT32_MAX) return 0;
  return static_cast<size_t>(5 + total);
}

void stringtagpacket::writeTo(uint8_t* out, const stringtagpacket* overrides) const {
  // One pass over the entries; the total and the count go in once known.
  uint8_t* const header = out;
  uint32_t count = 0;
  out += 9;
  ForEachMerged(strings_, overrides ? &overrides->strings_ : nullptr, [&](const auto& entry) {
    const auto& [name, value] = entry;
    ++count;
    *out++ = kStringEntry;
    out = PutUInt32(out, static_cast<uint32_t>(name.size() + 1));
    std::memcpy(out, name.data(), name.size());
    out += name.size();
    *out++ = 0;
    out = PutUInt32(out, static_cast<uint32_t>(2 * value.size() + 2));
    if constexpr (std::endian::native == std::endian::little) {
      if (!value.empty()) std::memcpy(out, value.data(), 2 * value.size());
      out += 2 * value.size();
    } else {
      for (char16_t unit : value) {
        *out++ = static_cast<uint8_t>(unit);
        *out++ = static_cast<uint8_t>(unit >> 8);
      }
    }
    *out++ = 0;
    *out++ = 0;
  });
  ForEachMerged(ints_, overrides ? &overrides->ints_ : nullptr, [&](const auto& entry) {
    const auto& [name, value] = entry;
    ++count;
    *out++ = kIntEntry;
    out = PutUInt32(out, static_cast<uint32_t>(name.size() + 1));
    std::memcpy(out, name.data(), name.size());
    out += name.size();
    *out++ = 0;
    out = PutUInt32(out, static_cast<uint32_t>(value));
  });
  header[0] = 0x01;
  PutUInt32(header + 1, static_cast<uint32_t>(out - header - 5));
  PutUInt32(header + 5, count);
}

size_t stringtagpacket::serializedSize() const { return sizeOf(nullptr); }
void stringtagpacket::serializeTo(uint8_t* out) const { writeTo(out, nullptr); }
size_t stringtagpacket::serializedSizeWith(const stringtagpacket& overrides) const { return sizeOf(&overrides); }
void stringtagpacket::serializeToWith(uint8_t* out, const stringtagpacket& overrides) const {
  writeTo(out, &overrides);
}

void stringtagpacket::serialize(CDataBuffer& sink) const {
  const size_t size = serializedSize();
  if (size == 0) {
    sink.failed = true;
    return;
  }
  std::vector<uint8_t> bytes(size);
  serializeTo(bytes.data());
  sink.Append(bytes.data(), static_cast<uint32_t>(size));
  platform::WipeBytes(bytes.data(), bytes.size());
}

void SetStringTagPacketAccelerationEnabled(bool enabled) { g_acceleration.store(enabled); }

bool stringtagpacket::parse(const uint8_t* bytes, size_t length) { return parseFrom(bytes, length, nullptr); }

bool stringtagpacket::parseAndWipe(uint8_t* bytes, size_t length) { return parseFrom(bytes, length, bytes); }

bool stringtagpacket::refillInPlace(const uint8_t* bytes, size_t length, uint8_t* wipe) {
  const size_t held = strings_.size() + ints_.size();
  if (held == 0 || bytes == nullptr || length < 9 || bytes[0] > 1) return false;
  const uint32_t total = GetUInt32(bytes + 1);
  if (total > length - 5 || total < 4 || GetUInt32(bytes + 5) != held) return false;
  const uint8_t* const end = bytes + 5 + total;
  // Checked first, touching nothing: every entry whole and of a known
  // kind, its name the next held one of its kind.
  struct Entry {
    const uint8_t* value;
    uint32_t field;
    bool isString;
  };
  auto read = [&](const uint8_t*& at, Entry* entry, std::string_view* name) {
    uint8_t kind = 0;
    if (!ReadEntryHead(at, end, &kind, name, &entry->field)) return false;
    entry->value = at;
    entry->isString = kind == kStringEntry;
    if (entry->isString) {
      if (entry->field > static_cast<uint64_t>(end - at)) return false;
      at += entry->field;
    }
    return true;
  };
  {
    const uint8_t* at = bytes + 9;
    auto s = strings_.begin();
    auto i = ints_.begin();
    for (size_t n = 0; n < held; ++n) {
      Entry entry{};
      std::string_view name;
      if (!read(at, &entry, &name)) return false;
      if (entry.isString ? (s == strings_.end() || s++->first != name) : (i == ints_.end() || i++->first != name))
        return false;
    }
  }
  size_t wiped = 0;
  auto wipeTo = [&](size_t upTo) {
    if (wipe != nullptr && upTo > wiped) {
      std::memset(wipe + wiped, 0, upTo - wiped);
      wiped = upTo;
    }
  };
  const uint8_t* at = bytes + 9;
  auto s = strings_.begin();
  auto i = ints_.begin();
  try {
    for (size_t n = 0; n < held; ++n) {
      Entry entry{};
      std::string_view name;
      read(at, &entry, &name);
      if (!entry.isString) {
        (i++)->second = static_cast<int32_t>(entry.field);
        continue;
      }
      const size_t fieldStart = static_cast<size_t>(entry.value - bytes);
      wipeTo(fieldStart);
      uint32_t wipedUnits = 0;
      FillValue((s++)->second, entry.value, entry.field / 2, wipe ? wipe + fieldStart : nullptr, &wipedUnits);
      if (wipedUnits) wiped = fieldStart + 2 * size_t{wipedUnits};
    }
  } catch (...) {
    // Out of memory for a grown value: nothing of the old values stays.
    clear();
    wipeTo(length);
    throw;
  }
  wipeTo(length);
  return true;
}

bool stringtagpacket::parseFrom(const uint8_t* bytes, size_t length, uint8_t* wipe) {
  if (refillInPlace(bytes, length, wipe)) return true;
  // What the packet held is spare storage: an entry parsed under a name it
  // held takes over that node and that value's storage. The rest is wiped
  // at the end, whatever happens.
  struct Spares {
    StringMap strings;
    IntMap ints;
    ~Spares() { WipeStringsOf(strings); }
  } spares;
  spares.strings.swap(strings_);
  spares.ints.swap(ints_);
  // Entries come in name order (as every packet writes them), so the spare
  // of each is found by walking the spares alongside, and the entry goes
  // in at the end; names out of order take the searching path.
  auto spareString = spares.strings.begin();
  auto spareInt = spares.ints.begin();
  // With `wipe` every byte is zeroed once read: bytes [0, wiped) are.
  size_t wiped = 0;
  auto wipeTo = [&](size_t upTo) {
    if (wipe != nullptr && upTo > wiped) {
      std::memset(wipe + wiped, 0, upTo - wiped);
      wiped = upTo;
    }
  };
  struct WipeRest {
    decltype(wipeTo)& to;
    size_t length;
    ~WipeRest() { to(length); }
  } wipeRest{wipeTo, bytes ? length : 0};

  if (bytes == nullptr || length < 5 || bytes[0] > 1) return false;
  const uint32_t total = GetUInt32(bytes + 1);
  if (total > length - 5) return false;
  // Entries are read only inside the declared total, which fits the buffer.
  const uint8_t* const end = bytes + 5 + total;
  if (total < 4) return false;
  const int32_t count = static_cast<int32_t>(GetUInt32(bytes + 5));
  const uint8_t* at = bytes + 9;
  auto has = [&](uint64_t need) { return need <= static_cast<uint64_t>(end - at); };
  for (int32_t i = 0; i < count; ++i) {
    uint8_t kind = 0;
    std::string_view name;
    uint32_t field = 0;
    if (!ReadEntryHead(at, end, &kind, &name, &field)) return false;
    if (kind == kIntEntry) {
      const int32_t value = static_cast<int32_t>(field);
      if (ints_.empty() || std::string_view(ints_.rbegin()->first) < name) {
        // In wire order: a new last entry, its spare (if any) at the cursor.
        auto spare = SpareAtCursor(spares.ints, spareInt, name);
        if (spare != spares.ints.end()) {
          ++spareInt;
          auto node = spares.ints.extract(spare);
          node.mapped() = value;
          ints_.insert(ints_.end(), std::move(node));
        } else {
          ints_.emplace_hint(ints_.end(), std::string(name), value);
        }
      } else if (auto found = ints_.find(name); found != ints_.end()) {
        found->second = value;
      } else if (auto spare = spares.ints.find(name); spare != spares.ints.end()) {
        if (spare == spareInt) ++spareInt;
        auto node = spares.ints.extract(spare);
        node.mapped() = value;
        ints_.insert(std::move(node));
      } else {
        ints_.emplace(std::string(name), value);
      }
      continue;
    }
    if (!has(field)) return false;
    // The entry's node is found (or its name copied) while the name is
    // still there: a wiping parse zeroes it with the bytes before the value.
    const bool inOrder = strings_.empty() || std::string_view(strings_.rbegin()->first) < name;
    auto found = inOrder ? strings_.end() : strings_.find(name);
    StringMap::node_type node;
    std::string fresh;
    if (found == strings_.end()) {
      auto spare = inOrder ? SpareAtCursor(spares.strings, spareString, name) : spares.strings.find(name);
      if (spare != spares.strings.end()) {
        if (spare == spareString) ++spareString;
        node = spares.strings.extract(spare);
      } else {
        fresh.assign(name);
      }
    }
    // A new last entry goes in at the end without a search.
    const auto where = inOrder || found != strings_.end() ? strings_.end() : strings_.lower_bound(name);
    // The value ends at its first NUL unit (or with the field).
    const size_t fieldStart = static_cast<size_t>(at - bytes);
    wipeTo(fieldStart);
    uint8_t* const fieldWipe = wipe ? wipe + fieldStart : nullptr;
    uint32_t wipedUnits = 0;
    if (found != strings_.end()) {
      FillValue(found->second, at, field / 2, fieldWipe, &wipedUnits);
    } else if (node) {
      FillValue(node.mapped(), at, field / 2, fieldWipe, &wipedUnits);
      strings_.insert(where, std::move(node));
    } else {
      std::u16string value;
      FillValue(value, at, field / 2, fieldWipe, &wipedUnits);
      try {
        strings_.emplace_hint(where, std::move(fresh), std::move(value));
      } catch (...) {
        platform::WipeString(value);
        throw;
      }
    }
    if (wipedUnits) wiped = fieldStart + 2 * size_t{wipedUnits};
    at += field;
  }
  return true;
}
