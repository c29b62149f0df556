/*
 * Prepares an image and writes it out in one of two forms, chosen by length. Up to 64 MiB the
 * bytes are held, and SetEntry, Put and Fill change them at device addresses counted from start_.
 * Beyond that bytes_ stays empty, which tells Write to make a file by length alone, so the editing
 * calls need a held image.
 */
#include "serial_programmer/support/FileSystemImageFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "serial_programmer/flash/AllocationTable.h"
#include "serial_programmer/flash/FlashGeometry.h"

namespace flintmark_test {

namespace {
constexpr uint64_t kHeld = 64ull << 20;
}

FileSystemImageFile::FileSystemImageFile(uint64_t length)
    : length_(length), start_(static_cast<uint32_t>(flintmark::kAddressSpaceTop - length)) {
  if (length <= kHeld) bytes_.assign(length, 0xFF);
}

void FileSystemImageFile::SetEntry(uint32_t fileStart, uint32_t fileEnd, int index, uint32_t status) {
  flintmark::AllocationEntry entry;
  entry.magic = flintmark::kAllocationMagic;
  entry.fileStart = fileStart;
  entry.fileEnd = fileEnd;
  entry.osStart = fileEnd;
  entry.osEnd = flintmark::kAddressSpaceTop - 0x10000;
  entry.status = status;
  uint8_t bytes[flintmark::kAllocationEntrySize];
  flintmark::EncodeAllocationEntry(entry, bytes);
  Put(flintmark::kAllocationTableAddress + static_cast<uint32_t>(index) * flintmark::kAllocationEntrySize,
      std::vector<uint8_t>(bytes, bytes + sizeof bytes));
}

void FileSystemImageFile::Put(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::memcpy(bytes_.data() + (address - start_), bytes.data(), bytes.size());
}

void FileSystemImageFile::Fill(uint32_t address, uint32_t length, uint8_t value) {
  std::memset(bytes_.data() + (address - start_), value, length);
}

bool FileSystemImageFile::Write(const std::string& path) const {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  if (bytes_.empty()) {
    // Growing the truncated file leaves a hole that reads as zeros, not 0xFF.
    ok = ::ftruncate(fd, static_cast<off_t>(length_)) == 0;
  } else {
    size_t done = 0;
    while (ok && done < bytes_.size()) {
      const ssize_t n = ::write(fd, bytes_.data() + done, bytes_.size() - done);
      // A write may take only part of the buffer, so the loop resumes from done; zero or an error
      // ends it.
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
  }
  // close is called first so that the descriptor is released even after a failed write.
  return ::close(fd) == 0 && ok;
}

}  // namespace flintmark_test
