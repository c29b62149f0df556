// Extracts arbitrary bytes as a cabinet into a fresh folder, taking every
// file, and checks that nothing landed beside the folder or its parents.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "backup/cabinet/CabinetExtractor.h"

namespace fs = std::filesystem;

namespace {

// Builds a private temporary tree, writes the input there as a cabinet, extracts it, then lists
// the folders above the target. The owner class agrees to every file and overwrite and offers no
// alternate path, so its answers never hold the extractor back. What the extractor returns is
// ignored, since a damaged cabinet may be refused; only a changed tree or a failed setup step
// aborts.
class TakeEverything : public Cabinet::CabinetOwner {
 public:
  bool OnFilePacked(const Cabinet::CompressProgress&, const std::u16string&) override { return true; }
  bool OnFileExtracting(uint32_t, const std::u16string&) override { return true; }
  bool CanConfirmOverwrite() override { return true; }
  bool OnConfirmOverwrite(const overwrite_record&) override { return true; }
  bool OnGetAlternatePath(std::u16string*) override { return false; }
  void OnCabinetLog(const std::u16string&) override {}
  // Reports 2^40 bytes free whatever the path, so the answer does not depend on the disk of the
  // machine running it.
  bool FreeSpace(const std::string&, uint64_t* freeBytes, int*) override {
    *freeBytes = 1ull << 40;
    return true;
  }
  int NextWriteFault() override { return 0; }
};

// Widens byte by byte without decoding UTF-8, which is enough for the ASCII paths built here. The
// cast through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
std::u16string Wide(const fs::path& path) {
  std::u16string out;
  for (char c : path.string()) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // base/in/input.cab is read; base/box/out is the fresh target.
  char pattern[] = "/tmp/cabinet-extract-fuzzXXXXXX";
  if (!mkdtemp(pattern)) abort();
  const fs::path base = pattern;
  fs::create_directories(base / "in");
  fs::create_directories(base / "box");
  const fs::path input = base / "in" / "input.cab";
  const fs::path out = base / "box" / "out";
  {
    const int fd = ::open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    // A write may take fewer bytes than asked, so the loop resumes at done. Empty input skips it
    // and leaves an empty file.
    for (size_t done = 0; done < size;) {
      const ssize_t put = ::write(fd, data + done, size - done);
      if (put <= 0) abort();
      done += static_cast<size_t>(put);
    }
    ::close(fd);
  }
  fs::create_directories(out);

  TakeEverything owner;
  Cabinet::CExtractT reader(&owner);
  if (reader.CreateFDIContext()) {
    win::FDICABINETINFO info{};
    if (reader.IsCabinetW(Wide(input).c_str(), &info)) {
      reader.ExtractFileW(nullptr, Wide(input).c_str(), Wide(out).c_str());
    }
    reader.DestroyFDIContext();
  }

  // The sets must match exactly, so a missing name aborts as well as an extra one. A member that
  // reached ../x from out would show up in box, and ../../x in base.
  if (Names(base) != std::set<std::string>{"in", "box"}) abort();
  if (Names(base / "in") != std::set<std::string>{"input.cab"}) abort();
  if (Names(base / "box") != std::set<std::string>{"out"}) abort();
  if (fs::file_size(input) != size) abort();
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
