// Arbitrary bytes as a hardware-version description: parse, check, build
// the table and report.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "FuzzNotifier.h"
#include "cfp/model/hwversion/HWVersioning.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The description is read by path: an in-memory file keeps the disk out.
  static const int fd = memfd_create("description", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  QOR_CFP::HWVersioning hwv;
  hwv.LoadFile(path);
  FuzzNotifier notifier;
  hwv.Dump(&notifier, 2);
  uint32_t words = 0;
  std::unique_ptr<uint32_t[]> table = hwv.BuildMCT(&words);
  if (table != nullptr && words < 3) __builtin_trap();
  uint32_t value = 0;
  hwv.FindHWVValue(2, &value);
  (void)hwv.GetPrgName(0);
  (void)hwv.GetBootFlashID();
  return 0;
}
