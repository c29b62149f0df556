/*
 * Builds, reads and completes the byte record of a module group, with the record itself as the
 * only storage. The entry getters decode it afresh through Walk on each call, and the adders write
 * behind the existing content through Append. Finish pads the record and sets the check value, so
 * it has to run after the last add, as loaderWriteModuleGroup makes sure. The functions at the end
 * move such records between the device and group objects.
 */
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

#include <cstring>
#include <new>

#include "programmers/morrowkit/MorrowkitCommands.h"
#include "programmers/morrowkit/MorrowkitFrame.h"
#include "programmers/morrowkit/MorrowkitPort.h"
#include "programmers/morrowkit/groups/LocaleCodes.h"

using namespace morrowkit;

namespace {

// Three little-endian 32-bit numbers: the magic at 0, the check value at 4 and the flags at 8. The
// NUL-terminated group name starts at 12, and the entries follow it.
constexpr size_t kHeaderSize = 12;

// The order carries meaning: Walk reads a locale code for types from kNameIn up and takes anything
// above kCopyright as unknown. A new type has to fit both tests.
enum : uint16_t {
  kModule = 0,
  kDependency = 1,
  kProperty = 2,
  kNameIn = 3,
  kDescription = 4,
  kVersion = 5,
  kVendor = 6,
  kCopyright = 7,
};

uint32_t Little32(const uint8_t* p) {
  // The top byte is widened to unsigned first, since shifting a value of 128 or more by 24 would
  // overflow an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Writes the low byte first whatever the host's byte order: kGroupMagic is stored as AB 76 D2 7A.
void PutLittle32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The text at `at` when its NUL lies before `end`; `at` moves past it.
const char* TextAt(const std::vector<uint8_t>& record, size_t end, size_t* at) {
  // Also covers a record shorter than its header, where the subtraction below would wrap around.
  if (*at >= end) return nullptr;
  const void* nul = std::memchr(record.data() + *at, 0, end - *at);
  if (!nul) return nullptr;
  const char* text = reinterpret_cast<const char*>(record.data() + *at);
  *at = static_cast<size_t>(static_cast<const uint8_t*>(nul) - record.data()) + 1;
  return text;
}

}  // namespace

MorrowkitModuleGroup* MorrowkitModuleGroup::Create(const char* name, uint32_t flags) {
  MorrowkitModuleGroup* group = new (std::nothrow) MorrowkitModuleGroup;
  if (!group) return nullptr;
  if (!name) name = "";
  size_t length = std::strlen(name);
  try {
    // Zero filling supplies the name's NUL and leaves the check value at 0 until Finish. The name
    // "Suite" takes 12 + 5 + 1 = 18 bytes.
    group->record_.assign(kHeaderSize + length + 1, 0);
  } catch (const std::bad_alloc&) {
    delete group;
    return nullptr;
  }
  PutLittle32(group->record_.data(), kGroupMagic);
  PutLittle32(group->record_.data() + 8, flags);
  std::memcpy(group->record_.data() + kHeaderSize, name, length);
  group->content_ = group->record_.size();
  return group;
}

MorrowkitModuleGroup* MorrowkitModuleGroup::FromRecord(std::vector<uint8_t> record) {
  MorrowkitModuleGroup* group = new (std::nothrow) MorrowkitModuleGroup;
  if (!group) return nullptr;
  group->record_ = std::move(record);
  group->content_ = group->record_.size();
  // Padding after the last entry is dropped before anything is added.
  size_t end = group->EntriesEnd();
  // Finish adds at most three bytes, so only a gap of one to three bytes, all 0xFF, counts as
  // padding. In a 20-byte record whose entries end at 18, content_ becomes 18. A longer gap or
  // other bytes are kept, and new entries go behind them.
  if (end < group->content_ && group->content_ - end < 4) {
    bool padding = true;
    for (size_t i = end; i < group->content_; ++i) padding = padding && group->record_[i] == 0xFF;
    if (padding) group->content_ = end;
  }
  return group;
}

// The destructor is private, so this is how outside code frees a group. Texts obtained from it end
// with it.
void MorrowkitModuleGroup::Destroy() { delete this; }

uint32_t MorrowkitModuleGroup::GetFlags() const {
  return record_.size() >= kHeaderSize ? Little32(record_.data() + 8) : 0;
}

const char* MorrowkitModuleGroup::GetName() const {
  size_t at = kHeaderSize;
  const char* name = TextAt(record_, record_.size(), &at);
  return name ? name : "";
}

// Hands `visit` each entry together with the offset just past it, which EntriesEnd uses to find
// the end of the content.
template <typename Visit>
void MorrowkitModuleGroup::Walk(Visit visit) const {
  const size_t end = record_.size();
  size_t at = kHeaderSize;
  // Without the name's NUL there is no telling where the first entry starts.
  if (!TextAt(record_, end, &at)) return;
  while (at + 2 <= end) {
    Entry entry{static_cast<uint16_t>(record_[at] | (record_[at + 1] << 8)), 0, nullptr, nullptr};
    at += 2;
    // An unknown type carries no length, so only its two bytes are skipped and the next pair is
    // tried as a type. Three bytes of padding cost one such step, and the single byte left ends
    // the loop.
    if (entry.type > kCopyright) continue;  // unknown, or padding 0xFF 0xFF
    if (entry.type >= kNameIn) {
      if (end - at < 4) return;
      entry.locale = Little32(record_.data() + at);
      at += 4;
    }
    entry.text = TextAt(record_, end, &at);
    if (!entry.text) return;
    if (entry.type == kProperty) {
      entry.value = TextAt(record_, end, &at);
      if (!entry.value) return;
    }
    if (!visit(entry, at)) return;
  }
}

size_t MorrowkitModuleGroup::EntriesEnd() const {
  size_t last = kHeaderSize;
  // `last` moves past the name only when its NUL is found. For a record shorter than the header it
  // stays 12, beyond the record's size, which is why FromRecord tests for less than content_.
  TextAt(record_, record_.size(), &last);
  Walk([&](const Entry&, size_t after) {
    last = after;
    return true;
  });
  return last;
}

const char* MorrowkitModuleGroup::Indexed(uint16_t type, uint32_t index) const {
  const char* found = nullptr;
  uint32_t seen = 0;
  Walk([&](const Entry& e, size_t) {
    if (e.type != type) return true;
    // Only entries of the wanted type are counted: with module A, dependency B and module C,
    // module index 1 is C.
    if (seen++ == index) found = e.text;
    return found == nullptr;
  });
  return found;
}

const char* MorrowkitModuleGroup::InLanguage(uint16_t type, uint32_t language) const {
  const uint32_t code = LocaleCode(language);
  const char* exact = nullptr;
  const char* fallback = nullptr;
  Walk([&](const Entry& e, size_t) {
    if (e.type != type) return true;
    // The first exact match ends the walk. A language the table lacks has code 0, so for it the
    // first default entry is the exact match.
    if (e.locale == code) {
      exact = e.text;
      return false;
    }
    // The walk goes on in search of an exact match, so among several default entries the last one
    // is the fallback.
    if (e.locale == 0) fallback = e.text;
    return true;
  });
  return exact ? exact : fallback;
}

// `locale` must be given exactly for the types from kNameIn up, or Walk would misread the entry
// and those after it. The texts must not point into this group's own record, which may move while
// it grows.
bool MorrowkitModuleGroup::Append(uint16_t type, const uint32_t* locale, const char* text, const char* value) {
  if (!text || (type == kProperty && !value)) return false;
  size_t length = std::strlen(text) + 1, valueLength = value ? std::strlen(value) + 1 : 0;
  try {
    // Cuts off padding from the device or an earlier Finish, so that entries stay adjacent.
    record_.resize(content_);
    record_.push_back(static_cast<uint8_t>(type));
    record_.push_back(static_cast<uint8_t>(type >> 8));
    if (locale) {
      record_.resize(record_.size() + 4);
      PutLittle32(record_.data() + record_.size() - 4, *locale);
    }
    record_.insert(record_.end(), text, text + length);
    if (value) record_.insert(record_.end(), value, value + valueLength);
  } catch (const std::bad_alloc&) {
    // Drops the half-written entry; shrinking needs no memory, so this cannot fail in turn.
    record_.resize(content_);
    return false;
  }
  content_ = record_.size();
  return true;
}

const char* MorrowkitModuleGroup::GetModule(uint32_t index) const { return Indexed(kModule, index); }
bool MorrowkitModuleGroup::AddModule(const char* text) { return Append(kModule, nullptr, text); }
const char* MorrowkitModuleGroup::GetDependency(uint32_t index) const { return Indexed(kDependency, index); }
bool MorrowkitModuleGroup::AddDependency(const char* text) { return Append(kDependency, nullptr, text); }

const char* MorrowkitModuleGroup::GetNameIn(uint32_t language) const { return InLanguage(kNameIn, language); }
bool MorrowkitModuleGroup::AddNameIn(uint32_t language, const char* text) {
  // A language outside the table is stored under code 0 and so becomes a default entry, as in the
  // other localised adders.
  uint32_t code = LocaleCode(language);
  return Append(kNameIn, &code, text);
}
const char* MorrowkitModuleGroup::GetDescription(uint32_t language) const {
  return InLanguage(kDescription, language);
}
bool MorrowkitModuleGroup::AddDescription(uint32_t language, const char* text) {
  uint32_t code = LocaleCode(language);
  return Append(kDescription, &code, text);
}
const char* MorrowkitModuleGroup::GetVersion(uint32_t language) const { return InLanguage(kVersion, language); }
bool MorrowkitModuleGroup::AddVersion(uint32_t language, const char* text) {
  uint32_t code = LocaleCode(language);
  return Append(kVersion, &code, text);
}
const char* MorrowkitModuleGroup::GetVendor(uint32_t language) const { return InLanguage(kVendor, language); }
bool MorrowkitModuleGroup::AddVendor(uint32_t language, const char* text) {
  uint32_t code = LocaleCode(language);
  return Append(kVendor, &code, text);
}
const char* MorrowkitModuleGroup::GetCopyright(uint32_t language) const { return InLanguage(kCopyright, language); }
bool MorrowkitModuleGroup::AddCopyright(uint32_t language, const char* text) {
  uint32_t code = LocaleCode(language);
  return Append(kCopyright, &code, text);
}

const char* MorrowkitModuleGroup::GetProperty(const char* key) const {
  if (!key) return nullptr;
  const char* found = nullptr;
  Walk([&](const Entry& e, size_t) {
    // For duplicate keys the first entry wins. Walk passes on a property only with its value, so a
    // non-null `found` can serve as the stop sign.
    if (e.type == kProperty && std::strcmp(e.text, key) == 0) found = e.value;
    return found == nullptr;
  });
  return found;
}

bool MorrowkitModuleGroup::GetPropertyAt(uint32_t index, const char** key, const char** value) const {
  uint32_t seen = 0;
  bool found = false;
  Walk([&](const Entry& e, size_t) {
    // `seen` advances on properties alone, because the type test comes first. When the index is
    // too high, the outputs are left untouched.
    if (e.type != kProperty || seen++ != index) return true;
    *key = e.text;
    *value = e.value;
    found = true;
    return false;
  });
  return found;
}

bool MorrowkitModuleGroup::AddProperty(const char* key, const char* value) {
  return Append(kProperty, nullptr, key, value);
}

const uint8_t* MorrowkitModuleGroup::Finish(uint32_t* size) {
  // Starting from the bare content makes repeated calls give the same bytes: 18 bytes of content
  // become 20 each time.
  record_.resize(content_);
  while (record_.size() % 4) record_.push_back(0xFF);
  // A device record shorter than the header has no room for a check value and goes out without
  // one.
  if (record_.size() >= kHeaderSize)
    PutLittle32(record_.data() + 4, CheckValue(kCheckValueStart, record_.data() + kHeaderSize,
                                               record_.size() - kHeaderSize));
  *size = static_cast<uint32_t>(record_.size());
  return record_.data();
}

int loaderNewModuleGroup(const char* name, uint32_t flags, MorrowkitModuleGroup** group) {
  *group = MorrowkitModuleGroup::Create(name, flags);
  return *group ? kOk : kOutOfMemory;
}

int loaderGetModuleGroup(uint16_t handle, MorrowkitModuleGroup** group) {
  *group = nullptr;
  std::vector<uint8_t> record;
  // This overload fetches the raw bytes; the one being defined wraps them in an object that the
  // caller frees with Destroy.
  int rc = loaderGetModuleGroup(handle, &record);
  if (rc != kOk) return rc;
  // The device's record is used as it is; a damaged one is only reported.
  if (record.size() < kHeaderSize || Little32(record.data()) != kGroupMagic)
    MorrowkitLog("Module group %u: record has no group magic", handle);
  else if (Little32(record.data() + 4) != CheckValue(kCheckValueStart, record.data() + kHeaderSize,
                                                     record.size() - kHeaderSize))
    MorrowkitLog("Module group %u: record check value does not match", handle);
  *group = MorrowkitModuleGroup::FromRecord(std::move(record));
  return *group ? kOk : kOutOfMemory;
}

int loaderWriteModuleGroup(MorrowkitModuleGroup* group) {
  if (!group) return kOutOfMemory;
  uint32_t size = 0;
  const uint8_t* record = group->Finish(&size);
  return loaderWriteModuleGroup(record, size);
}
