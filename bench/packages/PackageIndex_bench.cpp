// The index of a folder of 10,000 generated application descriptors, each
// one application (name, version, description, vendor) whose fileset names
// one of 100 small .cod files in the folder "cods":
// - the yardstick: libxml2's bare parse of the same 10,000 files
//   (xmlReadFile with XML_PARSE_NONET, as the document layer parses, then
//   xmlFreeDoc);
// - the whole index: create3rdPartyPkgSpecs regenerating the folder's
//   "specification.pkg" and "PkgDBCache.xml" (target: 3x the yardstick);
// - the database load alone: the LoadPackagesFromSources the index runs,
//   hardware id 0 and memory size 0 (target: 2x the yardstick).

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "packages/database/PackageDB.h"
#include "packages/database/StartupIndexing.h"
#include "packages/providers/FolderPackageSpecification.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "platform/com/Apartment.h"
#include "programmers/support/CodForms.h"

namespace fs = std::filesystem;

namespace {

// Builds a folder of small .cod files and application descriptors once, then times three kinds of
// work over it: a bare libxml2 parse, the whole index and the database load alone. TheWorld()
// creates the tree on first use, outside the timed loops, and removes it at exit. The index and
// load benchmarks also check their results, so a run that silently handled fewer packages is
// reported as an error instead of as a fast time. All three report the same file count.
constexpr int kDescriptors = 10000;
constexpr int kCods = 100;

struct World {
  World() {
    char folder[] = "/tmp/loader-index-bench-XXXXXX";
    root = mkdtemp(folder);
    // A LOADER_HOME already in the environment is kept; otherwise it points into the temporary
    // tree, which the destructor removes.
    if (!std::getenv("LOADER_HOME")) setenv("LOADER_HOME", (root + "/home").c_str(), 1);
    win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED);
    apps = root + "/apps";
    fs::create_directories(apps + "/cods");
    for (int i = 0; i < kCods; ++i) {
      char name[32];
      snprintf(name, sizeof name, "mod%02d", i);
      // Sizes grow by eight with the index, from 400 for mod00 to 1192 for mod99, so no two files
      // are given the same size.
      const std::vector<uint8_t> cod = cod_forms::CodOfSize(name, 400 + 8 * static_cast<uint32_t>(i));
      // The stream is a temporary, so the file is flushed and closed at the end of this statement.
      std::ofstream(apps + "/cods/" + name + ".cod", std::ios::binary)
          .write(reinterpret_cast<const char*>(cod.data()), static_cast<std::streamsize>(cod.size()));
    }
    char text[1024];
    for (int i = 0; i < kDescriptors; ++i) {
      // snprintf returns the length without the final zero, and exactly that many bytes are
      // written below. Descriptor 9999, for example, gets version 1.99.99, vendor 3 and mod99.cod.
      // A longer template must still fit in text, since a cut-off result would return more than
      // the buffer holds.
      const int length =
          snprintf(text, sizeof text,
                   "<loader version=\"1.0\">\n"
                   "  <application id=\"com.example.app%05d\">\n"
                   "    <name>Application %d</name>\n"
                   "    <description>Generated application number %d for the index benchmark</description>\n"
                   "    <version>1.%d.%d</version>\n"
                   "    <vendor>Example Vendor %d</vendor>\n"
                   "    <fileset Java=\"1.0\">\n"
                   "      <directory>cods</directory>\n"
                   "      <files>mod%02d.cod</files>\n"
                   "    </fileset>\n"
                   "  </application>\n"
                   "</loader>\n",
                   i, i, i, i / 100, i % 100, i % 17, i % kCods);
      char name[32];
      snprintf(name, sizeof name, "/app%05d.alx", i);
      std::ofstream(apps + name, std::ios::binary).write(text, length);
      descriptors.push_back(apps + name);
    }
  }
  ~World() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::string root;
  std::string apps;
  std::vector<std::string> descriptors;
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_Yardstick_LibxmlParse(benchmark::State& state) {
  World& world = TheWorld();
  for (auto _ : state) {
    for (const std::string& path : world.descriptors) {
      // XML_PARSE_NONET forbids network access during the parse. Each document is freed inside the
      // loop, so the yardstick includes building and releasing the tree.
      xmlDocPtr document = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
      benchmark::DoNotOptimize(document);
      xmlFreeDoc(document);
    }
  }
  state.counters["files"] = kDescriptors;
}
BENCHMARK(BM_Yardstick_LibxmlParse)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WholeIndex(benchmark::State& state) {
  World& world = TheWorld();
  for (auto _ : state) {
    // Anything but 1 counts as a failure here. This call is the only timed part of the pass.
    const int written = create3rdPartyPkgSpecs(world.apps, true, false);
    if (written != 1) state.SkipWithError("the index was not written");
    // Reading the cache back is only a check, so it stays out of the measured time.
    state.PauseTiming();
    std::ifstream cache(world.apps + "/PkgDBCache.xml");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(cache)), std::istreambuf_iterator<char>());
    // Looks for the last descriptor's id: index 9999 printed with %05d gives app09999.
    if (text.find("com.example.app09999") == std::string::npos) state.SkipWithError("the cache lacks packages");
    state.ResumeTiming();
  }
  state.counters["files"] = kDescriptors;
}
BENCHMARK(BM_WholeIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DatabaseLoadAlone(benchmark::State& state) {
  World& world = TheWorld();
  const fs::path apps(world.apps);
  // The specification takes the folder as its last path component, "apps", and the parent path
  // separately. It is made once and lends its pointer to each database below.
  std::unique_ptr<PackageSpecificationImpl> specification =
      makeFolderPackageSpecification(apps.filename().c_str(), apps.parent_path().string(), nullptr);
  for (auto _ : state) {
    // A new database in each pass starts without packages; its construction and destruction are
    // part of the measured time.
    packagedb::PackageDB db(specification.get());
    db.LoadPackagesFromSources(0, 0, 0, false);
    // Each descriptor holds one application, so exactly 10,000 packages must come out.
    if (db.GetPackages().size() != static_cast<size_t>(kDescriptors)) {
      const std::string error = "packages missing: " + std::to_string(db.GetPackages().size());
      state.SkipWithError(error.c_str());
    }
  }
  state.counters["files"] = kDescriptors;
}
BENCHMARK(BM_DatabaseLoadAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
