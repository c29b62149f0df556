// The component logger is called from about 520 places, many on hot paths:
// a line without output must cost next to nothing, and a line to the file
// must not allocate.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "logging/clogger/CLogger.h"
#include "platform/registry/Registry.h"

namespace {

std::string& Home() {
  static std::string home;
  return home;
}

// A private LOADER_HOME for the run, removed at exit.
std::string ScratchHome() {
  if (Home().empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "clogger-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    setenv("LOADER_HOME", pattern.c_str(), 1);
    Home() = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Home(), ignored);
    });
  }
  return Home();
}

void BM_PrintWithoutOutput(benchmark::State& state) {
  ScratchHome();
  CLogger logger(win::HKEY_CURRENT_USER, "Software\\Bench\\Logger");
  for (auto _ : state) logger.SetLocation(__FILE__, __LINE__).Print("Loader", 20, "value %d of %s", 42, "text");
}
BENCHMARK(BM_PrintWithoutOutput);

void BM_PrintToFile(benchmark::State& state) {
  const std::string home = ScratchHome();
  CLogger logger(win::HKEY_CURRENT_USER, "Software\\Bench\\Logger");
  logger.StartFileLog((home + "/Bench").c_str(), true);
  for (auto _ : state) logger.SetLocation(__FILE__, __LINE__).Print("Loader", 20, "value %d of %s", 42, "text");
  logger.Close();
}
BENCHMARK(BM_PrintToFile);

// The yardstick: the same message formatted with snprintf and written to a
// file with one write(2).
void BM_SnprintfWrite(benchmark::State& state) {
  const std::string path = ScratchHome() + "/yardstick.log";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  if (fd < 0) {
    state.SkipWithError("no file");
    return;
  }
  char line[256];
  for (auto _ : state) {
    const int n = snprintf(line, sizeof line, "%s(%d) %s: value %d of %s\n", __FILE__, __LINE__, "Loader", 42, "text");
    benchmark::DoNotOptimize(write(fd, line, static_cast<size_t>(n)));
  }
  close(fd);
}
BENCHMARK(BM_SnprintfWrite);

}  // namespace
