/*
 * Looks up device addresses in the stored copies, taking the first copy that holds the whole range
 * asked for. Text and Word give the same guarantee for strings and words.
 */
#include "serial_programmer/chain/DeviceCopies.h"

#include <cstring>

#include "serial_programmer/chain/ModuleTrailer.h"

namespace flintmark {

std::vector<uint8_t>& DeviceCopies::Add(uint32_t address, std::vector<uint8_t> bytes) {
  copies_.push_back(Copy{address, std::move(bytes)});
  return copies_.back().bytes;
}

const uint8_t* DeviceCopies::Find(uint32_t address, uint32_t length) const {
  for (const Copy& c : copies_) {
    if (address < c.address) continue;
    const uint64_t offset = uint64_t{address} - c.address;
    // The 64-bit sum cannot wrap, so a huge length fails the test. A range spanning two adjacent
    // copies is not found.
    if (offset + length <= c.bytes.size()) return c.bytes.data() + offset;
  }
  return nullptr;
}

uint8_t* DeviceCopies::FindMutable(uint32_t address, uint32_t length) {
  return const_cast<uint8_t*>(static_cast<const DeviceCopies*>(this)->Find(address, length));
}

const char* DeviceCopies::Text(uint32_t address) const {
  for (const Copy& c : copies_) {
    if (address < c.address || uint64_t{address} - c.address >= c.bytes.size()) continue;
    const uint8_t* start = c.bytes.data() + (address - c.address);
    const size_t left = c.bytes.size() - (address - c.address);
    // Without a zero byte before the copy's end, the text is not handed out.
    if (std::memchr(start, 0, left)) return reinterpret_cast<const char*>(start);
  }
  return nullptr;
}

bool DeviceCopies::Word(uint32_t address, uint32_t* value) const {
  const uint8_t* p = Find(address, 4);
  if (p) *value = LoadWord(p);
  return p != nullptr;
}

}  // namespace flintmark
