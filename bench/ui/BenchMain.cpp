// Main of the user-interface benchmarks: Qt offscreen, the one window-layer
// application, the program's texts.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/text/ResourceInstance.h"
#include "ui/winlayer/Application.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The sheets keep their settings under the home: a private one for the
  // run, so a benchmark never writes into the user's own.
  std::string home = (std::filesystem::temp_directory_path() / "ui-bench-XXXXXX").string();
  if (!mkdtemp(home.data())) return 2;
  setenv("LOADER_HOME", home.c_str(), 1);
  int status = 0;
  if (!RegisterProgramStrings()) {
    status = 2;
  } else {
    winlayer::Application application;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      status = 1;
    } else {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}
