#pragma once
// A boot link with no port: every memory write is recorded with the write
// key in force and lands in a sparse flash of 0xFF bytes. A write can be
// made to fail from a given call on.

#include <cstdint>
#include <map>
#include <vector>

#include "serial_programmer/link/BootLink.h"

namespace flintmark_test {

class RecordingBootLink : public flintmark::BootLink {
 public:
  struct Write {
    uint32_t address;
    std::vector<uint8_t> bytes;
    uint16_t key;
  };

  RecordingBootLink() : BootLink(1, flintmark::kSessionSpeed, nullptr, false) {}

  bool WriteMemory(uint32_t address, uint32_t length, const uint8_t* data, flintmark::LinkProgress*) override {
    if (failFromWrite_ >= 0 && static_cast<int>(writes_.size()) >= failFromWrite_) return false;
    writes_.push_back({address, std::vector<uint8_t>(data, data + length), key_});
    for (uint32_t i = 0; i < length; ++i) flash_[address + i] = data[i];
    return true;
  }
  bool SetWriteKey(uint16_t key) override {
    key_ = key;
    return true;
  }
  bool ReadMemory(uint32_t address, uint32_t length, uint8_t* buffer, flintmark::LinkProgress*) override {
    for (uint32_t i = 0; i < length; ++i) buffer[i] = Byte(address + i);
    return true;
  }

  uint8_t Byte(uint32_t address) const {
    auto it = flash_.find(address);
    return it == flash_.end() ? 0xFF : it->second;
  }
  uint32_t Word(uint32_t address) const {
    return uint32_t{Byte(address)} | uint32_t{Byte(address + 1)} << 8 | uint32_t{Byte(address + 2)} << 16 |
           uint32_t{Byte(address + 3)} << 24;
  }
  std::vector<uint8_t> Bytes(uint32_t address, uint32_t length) const {
    std::vector<uint8_t> out(length);
    for (uint32_t i = 0; i < length; ++i) out[i] = Byte(address + i);
    return out;
  }
  const std::vector<Write>& Writes() const { return writes_; }
  void FailFromWrite(int index) { failFromWrite_ = index; }

 private:
  std::map<uint32_t, uint8_t> flash_;
  std::vector<Write> writes_;
  uint16_t key_ = 0;
  int failFromWrite_ = -1;
};

}  // namespace flintmark_test
