// Planning a load of 2,000 small modules (about 400 device bytes each),
// each importing one function of a 64 KiB OS image.
// (a) CheckLoad's work from an empty device (open, accept, sum, enter the
//     registries, check the APIs, resolve), beside opening and reading the
//     same 2,001 files with one hash-map probe per import.
// (b) The write's planning on the opened set (placement, linking, the
//     registries, the API check, resolving), beside filling a hash map with
//     the same exports and probing it once per import.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "serial_programmer/flash/FlashGeometry.h"
#include "serial_programmer/planning/LoadCheck.h"
#include "serial_programmer/planning/LoadPlanner.h"
#include "serial_programmer/registry/ApiRegistry.h"
#include "serial_programmer/registry/ExportRegistry.h"
#include "serial_programmer/support/OsImageBuilder.h"
#include "serial_programmer/support/PeModuleBuilder.h"

namespace {

constexpr int kModules = 2000;

std::string FunctionName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%04d", i);
  return name;
}

struct Files {
  std::filesystem::path folder;
  std::vector<std::string> paths;  // the OS first
  std::vector<LoadListEntry> list;
  std::vector<std::string> imports;
  std::vector<std::string> exports;
};

const Files& TheFiles() {
  static Files* files = [] {
    auto* f = new Files;
    char pattern[] = "/tmp/flintmark-planning-XXXXXX";
    f->folder = ::mkdtemp(pattern);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(TheFiles().folder, ec);
    });
    flintmark_test::OsImageBuilder os;
    os.length = 0x10000;
    os.fixedRamSize = 0xFFFFFFFF;  // no RAM range of its own: the modules' data goes anywhere
    os.exports.clear();
    for (int i = 0; i < kModules; ++i) {
      os.exports.push_back({FunctionName(i), os.base + 0x8000 + 4u * i});
      f->exports.push_back(FunctionName(i));
    }
    f->paths.push_back((f->folder / "os.bin").string());
    flintmark_test::WriteFileBytes(f->paths.back(), os.Build());
    for (int i = 0; i < kModules; ++i) {
      flintmark_test::PeModuleBuilder m;
      char name[16];
      std::snprintf(name, sizeof name, "M%04d.DLL", i);
      m.name = name;
      m.codeSize = 32;
      m.imports = {{"OS.EXE", {{FunctionName(i), 0}}}};
      f->imports.push_back(FunctionName(i));
      f->exports.push_back("Entry");
      f->exports.push_back("Helper");
      f->paths.push_back((f->folder / name).string());
      flintmark_test::WriteFileBytes(f->paths.back(), m.Build());
    }
    for (const std::string& p : f->paths) f->list.push_back({p.c_str(), 0, 0});
    f->list.push_back({nullptr, 0, 0});
    return f;
  }();
  return *files;
}

void CheckLoadFromEmpty(benchmark::State& state) {
  const Files& files = TheFiles();
  flintmark::DeviceFacts facts;
  for (auto _ : state) {
    flintmark::LoadCheck check(facts, false);
    bool ok = check.Plan({}, true, files.list.data(), nullptr);
    benchmark::DoNotOptimize(check.DeviceBytes() + check.ThunkBytes());
    ok = ok && check.CheckImports();
    if (!ok) state.SkipWithError("the set does not check");
  }
}
BENCHMARK(CheckLoadFromEmpty)->Unit(benchmark::kMillisecond);

void Yardstick_ReadFilesAndProbe(benchmark::State& state) {
  const Files& files = TheFiles();
  std::unordered_map<std::string, uint32_t> exports;
  for (size_t i = 0; i < files.exports.size(); ++i) exports.emplace(files.exports[i], static_cast<uint32_t>(i));
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& p : files.paths) {
      const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      ::fstat(fd, &st);
      buffer.resize(static_cast<size_t>(st.st_size));
      total += static_cast<size_t>(::read(fd, buffer.data(), buffer.size()));
      ::close(fd);
    }
    for (const std::string& name : files.imports) total += exports.find(name)->second;
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(Yardstick_ReadFilesAndProbe)->Unit(benchmark::kMillisecond);

// The opened set on a 0x5056 device with nothing on it.
struct OpenedSet {
  flintmark::FlashGeometry geometry;
  flintmark::ModuleList list;
  flintmark::ExportRegistry exports;
  flintmark::ApiRegistry apis;
  flintmark::LoadPlanner planner{list, geometry, exports, apis};
  OpenedSet() {
    geometry.SetLayout(0x5056, 0, 0, 0, 0, 0, 0);
    flintmark::FlintmarkMessage error;
    for (const LoadListEntry* e = TheFiles().list.data(); e->name; ++e) planner.AddFile(e->name, false, &error);
  }
};

bool PlanTheWrite(OpenedSet& set) {
  flintmark::FlintmarkMessage error;
  bool hard = false;
  int result = 0;
  set.planner.SetRamRanges();
  if (!set.planner.Place(false, &hard, &result, &error)) return false;
  // As the write does: every module placed and entered in the registries,
  // then the check and the resolution.
  if (!set.planner.PlaceImages()) return false;
  if (!set.apis.ApiCheck()) return false;
  return set.planner.ResolveImports(set.exports);
}

void PlanWriteOnOpenedSet(benchmark::State& state) {
  TheFiles();
  for (auto _ : state) {
    state.PauseTiming();
    auto set = std::make_unique<OpenedSet>();
    state.ResumeTiming();
    if (!PlanTheWrite(*set)) state.SkipWithError("the set does not plan");
    state.PauseTiming();
    set.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(PlanWriteOnOpenedSet)->Unit(benchmark::kMillisecond);

void Yardstick_FillAndProbeHashMap(benchmark::State& state) {
  const Files& files = TheFiles();
  for (auto _ : state) {
    std::unordered_map<std::string, uint32_t> exports;
    for (size_t i = 0; i < files.exports.size(); ++i) exports.emplace(files.exports[i], static_cast<uint32_t>(i));
    uint64_t total = 0;
    for (const std::string& name : files.imports) total += exports.find(name)->second;
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(Yardstick_FillAndProbeHashMap)->Unit(benchmark::kMillisecond);

}  // namespace
