// Arbitrary text as a search-path text: every key read as text and as a
// number, the load mask made, and the cache folder of its "PATH".

#include <cstddef>
#include <cstdint>
#include <string>

#include "packages/providers/FileSharePackageProvider.h"
#include "packages/providers/SearchPath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  static const char* const kKeys[] = {"TYPE", "PATH", "SUBPATH", "LOAD", "HWID", "PIN", "LangID", "VendorID",
                                      "CurPlatformVer", "CurAppsVer", "clientType"};
  for (const char* key : kKeys) {
    std::string value;
    uint32_t number = 0;
    getSearchPathValue(text.c_str(), key, &value);
    getSearchPathNumber(text.c_str(), key, &number);
  }
  std::string load, path, subPaths;
  const bool hasLoad = getSearchPathValue(text.c_str(), "LOAD", &load);
  parseLoadMask(hasLoad ? load.c_str() : nullptr);
  searchPathId(text);
  if (getSearchPathValue(text.c_str(), "PATH", &path)) {
    getSearchPathValue(text.c_str(), "SUBPATH", &subPaths);
    const std::string folder = fileShareCacheFolder("/cache", path);
    // The cache folder never leaves the cache root.
    if (folder.compare(0, 17, "/cache/FILESHARE_") != 0) __builtin_trap();
    size_t start = 0;
    while (start <= folder.size()) {
      size_t end = folder.find_first_of("\\/", start);
      if (end == std::string::npos) end = folder.size();
      const std::string part = folder.substr(start, end - start);
      if (part == "." || part == "..") __builtin_trap();
      start = end + 1;
    }
    FileSharePackageProvider provider(1, path, subPaths, hasLoad ? load.c_str() : nullptr, true, "/cache", nullptr);
  }
  return 0;
}
