// Arbitrary bytes as a package folder's "cache.info": read as the cached
// scan and the cleaning read it, then rewritten and read back.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/profile/Profile.h"

// Writes the input to one profile file that is reused by each run, reads two keys from it, then
// sets one key and reads it back. Whatever the file held before, a write that reports success must
// be visible to the next read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string made;
  static const std::string path = [] {
    char pattern[] = "/tmp/cache-info-fuzz-XXXXXX";
    const char* created = mkdtemp(pattern);
    made = created ? created : "";
    // Registered after made was constructed, so at exit it runs before that string is destroyed.
    std::atexit([] {
      std::error_code ignored;
      if (!made.empty()) std::filesystem::remove_all(made, ignored);
    });
    return (created ? made : std::string("/nonexistent")) + "/cache.info";
  }();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  char value[261];
  win::GetPrivateProfileStringA("Source", "path", "", value, sizeof value, path.c_str());
  win::GetPrivateProfileStringA("Source", "subpath", "", value, sizeof value, path.c_str());
  // A refused write is accepted; only a reported success is held to the comparison.
  if (win::WritePrivateProfileStringA("Source", "subpath", "pkg\\a", path.c_str())) {
    win::GetPrivateProfileStringA("Source", "subpath", "", value, sizeof value, path.c_str());
    if (std::strcmp(value, "pkg\\a") != 0) __builtin_trap();
  }
  return 0;
}
