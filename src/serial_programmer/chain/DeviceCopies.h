#pragma once
// Copies of device memory ranges with their device addresses: a pointer
// read from one of them is followed only when the bytes it names lie
// wholly inside a copy.

#include <cstdint>
#include <vector>

namespace flintmark {

class DeviceCopies {
 public:
  // Adds a copy; returns its bytes (valid until the next Add or Clear).
  std::vector<uint8_t>& Add(uint32_t address, std::vector<uint8_t> bytes);
  void Clear() { copies_.clear(); }
  // The bytes [address, address + length) when one copy holds them all.
  const uint8_t* Find(uint32_t address, uint32_t length) const;
  uint8_t* FindMutable(uint32_t address, uint32_t length);
  // A zero-terminated text that ends inside the copy it starts in.
  const char* Text(uint32_t address) const;
  bool Word(uint32_t address, uint32_t* value) const;

 private:
  struct Copy {
    uint32_t address;
    std::vector<uint8_t> bytes;
  };
  std::vector<Copy> copies_;
};

}  // namespace flintmark
