#pragma once
// File-system image files for tests, of any length: up to 64 MiB erased
// (0xFF) with data and an allocation entry where a test puts them; longer
// ones sparse, as only their length matters.

#include <cstdint>
#include <string>
#include <vector>

namespace flintmark_test {

class FileSystemImageFile {
 public:
  // An image of `length` bytes covering [0x4000000 − length, 0x4000000);
  // up to 64 MiB it is held in memory and erased, beyond it is written as
  // a sparse file of that length.
  explicit FileSystemImageFile(uint64_t length);

  uint32_t Start() const { return start_; }
  // A committed allocation entry (index 0 unless given) with this file
  // area; the OS/apps area fills the rest up to the fixed-use sectors.
  void SetEntry(uint32_t fileStart, uint32_t fileEnd, int index = 0, uint32_t status = 0xFFFFFFFE);
  // Bytes at a device address inside the image.
  void Put(uint32_t address, const std::vector<uint8_t>& bytes);
  void Fill(uint32_t address, uint32_t length, uint8_t value);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // False when the file cannot be written.
  bool Write(const std::string& path) const;

 private:
  uint64_t length_;
  uint32_t start_;
  std::vector<uint8_t> bytes_;
};

}  // namespace flintmark_test
