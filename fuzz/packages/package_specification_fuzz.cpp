// Arbitrary bytes as a "specification.pkg" in a private folder, read into a
// specification whose file list and tree are then walked.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/SpecificationFile.h"
#include "platform/com/Apartment.h"

// Writes the input as a specification file, builds a specification from it and calls its queries
// for files, sizes, hardware and versions. The results are ignored, as the target looks for
// crashes rather than wrong answers. The folder is made once per process and the file is replaced
// on each run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool inCom = win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED));
  static std::string made;
  static const std::string path = [] {
    char pattern[] = "/tmp/package-specification-fuzz-XXXXXX";
    const char* created = mkdtemp(pattern);
    made = created ? created : "";
    std::atexit([] {
      std::error_code ignored;
      if (!made.empty()) std::filesystem::remove_all(made, ignored);
    });
    return (created ? made : std::string("/nonexistent")) + "/specification.pkg";
  }();
  if (!inCom) return 0;
  // Truncation matters because the path is shared between runs: a shorter input must not keep the
  // tail of a longer one.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  std::unique_ptr<PackageSpecificationImpl> specification = createPackageSpecification(path, nullptr);
  // Input that gives no specification is a normal outcome and ends the run.
  if (!specification) return 0;
  std::set<std::string> files;
  specification->getFileList(&files);
  specification->getFileCount();
  specification->getTotalBytes();
  specification->supportsHardwareId(0x0A04001E);
  std::string platform, apps;
  specification->getSystemVersions(&platform, &apps);
  return 0;
}
