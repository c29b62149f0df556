// GetImageFileInfo's work on a fuzzed file: the bytes are written to a
// private file, described as a module or an OS image, and released.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "serial_programmer/images/ImageFileDescription.h"

namespace {
char path_[] = "/tmp/flintmark-info-XXXXXX";
void RemoveFile() { unlink(path_); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const int fd = mkstemp(path_);
    if (fd >= 0) close(fd);
    std::atexit(RemoveFile);
    std::freopen("/dev/null", "w", stdout);
    return std::string(path_);
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (bool keep : {false, true}) {
    ImageFileInfo* info = flintmark::DescribeImageFile(path.c_str(), keep);
    if (info) {
      volatile size_t n = 0;
      for (const char* c = info->name; *c; ++c) n = n + 1;
      for (const uint32_t* id = info->furtherHardwareIds; id && *id; ++id) n = n + 1;
    }
    flintmark::ReleaseImageFileInfo(info);
  }
  return 0;
}
