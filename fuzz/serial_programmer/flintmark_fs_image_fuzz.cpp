// Loads a file-system image made of fuzz bytes onto an in-memory device.
// Input: one byte choosing the form (bit 7 set: the bytes are the whole
// file; else an erased file of 8 + n % 25 units of 64 KiB whose allocation
// table and first bytes come from the rest), one byte of link faults and
// one of the device's file-area size in sectors. No write may leave the
// device's file area, and a refused file touches nothing.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "serial_programmer/entry/SessionNotifier.h"
#include "serial_programmer/filesystem/FileSystemTransfer.h"
#include "serial_programmer/support/MemoryBootLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t form = data[0], faults = data[1], sectors = data[2] % 16;
  data += 3;
  size -= 3;
  std::vector<uint8_t> file;
  if (form & 0x80) {
    file.assign(data, data + size);
  } else {
    file.assign(size_t{8u + form % 25u} * 0x10000, 0xFF);
    const size_t table = file.size() - flintmark::kFileSystemTableFromEnd;
    for (size_t i = 0; i < size; ++i) {
      if (i < flintmark::kAllocationTableSize) file[table + i] = data[i];
      else file[i - flintmark::kAllocationTableSize] = data[i];
    }
  }
  char path[] = "/tmp/flintmark-fs-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  const bool written = write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
  close(fd);
  if (written) {
    flintmark_test::MemoryBootLink link(faults);
    flintmark::SessionNotifier notifier;
    flintmark::FileSystemTransfer transfer(link, notifier);
    const flintmark::FileArea device{0x3F00000, 0x3F00000 + uint32_t{sectors} * 0x10000};
    const bool loaded = transfer.Load(path, device);
    if (loaded != notifier.Error().Empty()) std::abort();
    for (const auto& [address, value] : link.bytes)
      if (address < device.start || address >= device.end) std::abort();
  }
  unlink(path);
  return 0;
}
