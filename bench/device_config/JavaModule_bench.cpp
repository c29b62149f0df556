// Describing a Java module from its file: a plain 100 KiB cod, and an
// archive of three 100 KiB cods. Yardstick: one read of the same file and
// the SHA-1 of its cod bytes (of each entry's, for the archive), the least
// any description of the file must do.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device_config/java/JavaModule.h"
#include "foundation/digest/Sha1Digest.h"
#include "platform/devsim/java/JavaCod.h"

namespace {

constexpr size_t kCodFileSize = 100 * 1024;

struct Sample {
  std::string path;
  size_t fileSize = 0;
  // Where each cod's bytes lie in the file.
  std::vector<std::pair<size_t, size_t>> cods;
};

// A cod as large as its 16-bit code size allows, padded to 100 KiB with
// bytes that are no part of it.
std::vector<uint8_t> CodFile(const char* name, size_t* codBytes) {
  devsim::CodSpec spec;
  spec.name = name;
  spec.version = "4.2.0.56";
  spec.codeSize = 65532;
  std::vector<uint8_t> bytes = devsim::BuildCod(spec);
  *codBytes = bytes.size();
  bytes.resize(kCodFileSize, 0x5A);
  return bytes;
}

// A private folder, removed when the run ends.
struct TempFolder {
  std::string path;
  TempFolder() {
    char pattern[] = "/tmp/javamodule-bench-XXXXXX";
    if (const char* made = mkdtemp(pattern)) path = made;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

const std::string& Folder() {
  static const TempFolder folder;
  return folder.path;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

const Sample& Plain() {
  static const Sample sample = [] {
    Sample s;
    size_t codBytes = 0;
    const std::vector<uint8_t> bytes = CodFile("app", &codBytes);
    s.path = Folder() + "/plain.cod";
    WriteFile(s.path, bytes);
    s.fileSize = bytes.size();
    s.cods.emplace_back(0, codBytes);
    return s;
  }();
  return sample;
}

const Sample& Archive() {
  static const Sample sample = [] {
    Sample s;
    std::vector<devsim::ArchiveEntry> entries;
    std::vector<size_t> codBytes;
    const char* names[] = {"app", "app-1", "app-2"};
    for (const char* name : names) {
      size_t length = 0;
      entries.emplace_back(std::string(name) + ".cod", CodFile(name, &length));
      codBytes.push_back(length);
    }
    const std::vector<uint8_t> bytes = devsim::BuildStoredArchive(entries);
    s.path = Folder() + "/archive.cod";
    WriteFile(s.path, bytes);
    s.fileSize = bytes.size();
    // Stored entries: each local header is 30 bytes and the name.
    size_t at = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      at += 30 + entries[i].first.size();
      s.cods.emplace_back(at, codBytes[i]);
      at += entries[i].second.size();
    }
    return s;
  }();
  return sample;
}

void Describe(benchmark::State& state, const Sample& sample) {
  for (auto _ : state) {
    JavaModule module(sample.path.c_str(), false, false);
    if (!module.IsValid()) state.SkipWithError("not valid");
    benchmark::DoNotOptimize(module.GetSiblingCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.fileSize));
}

void Yardstick(benchmark::State& state, const Sample& sample) {
  std::vector<uint8_t> buffer(sample.fileSize);
  uint8_t digest[kSha1DigestSize];
  for (auto _ : state) {
    const int fd = open(sample.path.c_str(), O_RDONLY);
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    close(fd);
    if (got != static_cast<ssize_t>(buffer.size())) state.SkipWithError("short read");
    for (const auto& [offset, length] : sample.cods) {
      Sha1WithPrefix(buffer.data() + offset, length, digest, sizeof digest);
      benchmark::DoNotOptimize(digest);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.fileSize));
}

void BM_JavaModulePlainCod(benchmark::State& state) { Describe(state, Plain()); }
void BM_YardstickPlainCod(benchmark::State& state) { Yardstick(state, Plain()); }
void BM_JavaModuleArchive(benchmark::State& state) { Describe(state, Archive()); }
void BM_YardstickArchive(benchmark::State& state) { Yardstick(state, Archive()); }

BENCHMARK(BM_JavaModulePlainCod);
BENCHMARK(BM_YardstickPlainCod);
BENCHMARK(BM_JavaModuleArchive);
BENCHMARK(BM_YardstickArchive);

}  // namespace
