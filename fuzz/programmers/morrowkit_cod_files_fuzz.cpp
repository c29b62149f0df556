// Every reader of .cod files and archives of sibling cods on a fuzzed file:
// information, dependencies, siblings, sibling count and records, digest.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "programmers/morrowkit/files/MorrowkitFiles.h"

namespace {

std::string& Folder() {
  static std::string folder;
  return folder;
}

void RemoveFolder() {
  ::unlink((Folder() + "/input.cod").c_str());
  ::rmdir(Folder().c_str());
}

// One private folder per run, removed when the run ends.
const std::string& FilePath() {
  static const std::string path = [] {
    char folder[] = "/tmp/cod-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    Folder() = folder;
    std::atexit(RemoveFolder);
    return Folder() + "/input.cod";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = FilePath();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  MorrowkitModuleInfo info{};
  loaderGetFileInfo(path.c_str(), &info);
  // Buffers exactly as large as the lists may be, so an overrun shows.
  char* names = static_cast<char*>(std::malloc(300));
  loaderGetFileDependencies(path.c_str(), names, 300);
  loaderGetFileSiblings(path.c_str(), names, 300);
  loaderGetFileDependencies(path.c_str(), names, size % 7);
  std::free(names);
  uint32_t count = 0;
  loaderGetSiblingCount(path.c_str(), &count);
  auto* records = static_cast<MorrowkitSiblingInfo*>(std::malloc(sizeof(MorrowkitSiblingInfo) * 4));
  loaderGetSiblingInfo(path.c_str(), records, 4);
  std::free(records);
  uint8_t digest[20];
  loaderGetFileHash(path.c_str(), digest);
  uint32_t kind = 0;
  loaderGetFileKind(path.c_str(), &kind);
  return 0;
}
