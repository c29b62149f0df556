// Main of the user-interface benchmarks: Qt offscreen, the one window-layer
// application, the program's texts.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "foundation/text/ResourceInstance.h"
#include "ui/winlayer/Application.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!RegisterProgramStrings()) return 2;
  winlayer::Application application;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
