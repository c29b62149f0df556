/*
 * Keeps a list of address ranges with pointers to their bytes and walks it from the front, so
 * where ranges overlap the one added first wins. Word and text access share one range search, and
 * a failed call leaves its output argument untouched. The bytes are borrowed: they have to stay in
 * place while the mapping, or a string_view taken from it, is in use.
 */
#include "serial_programmer/registry/AddressMapping.h"

#include <cstring>

namespace flintmark {

void AddressMapping::Add(uint32_t address, uint32_t size, uint8_t* data) {
  if (size == 0 || data == nullptr) return;
  // A range cannot run past the top of the 32-bit space.
  const uint64_t end = uint64_t{address} + size;
  // Address 0xFFFFFFF0 with size 0x20 is cut to 0x10.
  if (end > uint64_t{1} << 32) size = static_cast<uint32_t>((uint64_t{1} << 32) - address);
  ranges_.push_back({address, size, data});
}

const AddressMapping::Range* AddressMapping::Find(uint32_t address) const {
  for (const Range& r : ranges_)
    if (address >= r.address && uint64_t{address} - r.address < r.size) return &r;
  return nullptr;
}

uint8_t* AddressMapping::Translate(uint32_t address, uint32_t length) const {
  const Range* r = Find(address);
  if (!r) return nullptr;
  const uint64_t offset = uint64_t{address} - r->address;
  // Summed in 64 bits so a huge length cannot wrap. A range of 16 bytes gives 4 bytes at offset 12
  // but not at 13.
  if (offset + length > r->size) return nullptr;
  return r->data + offset;
}

bool AddressMapping::ReadWord(uint32_t address, uint32_t* value) const {
  const uint8_t* p = Translate(address, 4);
  if (!p) return false;
  *value = LoadWord(p);
  return true;
}

bool AddressMapping::WriteWord(uint32_t address, uint32_t value) const {
  uint8_t* p = Translate(address, 4);
  if (!p) return false;
  StoreWord(p, value);
  return true;
}

bool AddressMapping::ReadText(uint32_t address, std::string_view* text) const {
  const Range* r = Find(address);
  if (!r) return false;
  const uint64_t offset = uint64_t{address} - r->address;
  const uint8_t* start = r->data + offset;
  const void* end = std::memchr(start, 0, r->size - offset);
  if (!end) return false;
  *text = std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(static_cast<const uint8_t*>(end) - start));
  return true;
}

bool AddressMapping::ReadText(uint32_t address, std::string* text) const {
  std::string_view found;
  if (!ReadText(address, &found)) return false;
  text->assign(found);
  return true;
}

bool AddressMapping::AddressOf(const uint8_t* pointer, uint32_t* address) const {
  for (const Range& r : ranges_) {
    // Compared as integers, since the language does not define an order for pointers into
    // unrelated arrays.
    const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t start = reinterpret_cast<uintptr_t>(r.data);
    if (p >= start && p - start < r.size) {
      *address = r.address + static_cast<uint32_t>(p - start);
      return true;
    }
  }
  return false;
}

}  // namespace flintmark
