// What a log call costs its caller: a dropped level (nothing but the level
// test), an accepted line (argument check, formatting, hand-over), and a
// line forwarded into the component logger's file as the program runs it.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "packages/GlobalSettings.h"
#include "logging/clogger/CLogger.h"

#include "logging/debuglog/DebugLog.h"
#include "logging/debuglog/DebugLogNotify.h"
#include "logging/debuglog/DebugLogger.h"

namespace {

class DiscardingNotify : public DebugLineNotify {
 public:
  void OnLine(const qor::QORString& text) override { benchmark::DoNotOptimize(&text); }
};

void BM_DroppedLevel(benchmark::State& state) {
  for (auto _ : state) DebugLog(7, "value %d of %s", 42, "dropped");
}
BENCHMARK(BM_DroppedLevel);

void BM_AcceptedLine(benchmark::State& state) {
  DiscardingNotify notify;
  DebugLogSetLineNotify(&notify);
  for (auto _ : state) DebugLog(1, "value %d of %s at %I64u", 42, "accepted", uint64_t{1234567});
  DebugLogger::Instance()->SetLineNotify(nullptr);
}
BENCHMARK(BM_AcceptedLine);

// The program's set-up: debug lines go to the component logger, which
// writes them to its log file.
void BM_ForwardedToComponentLog(benchmark::State& state) {
  std::string home = (std::filesystem::temp_directory_path() / "debuglog-bench-XXXXXX").string();
  if (!mkdtemp(home.data())) {
    state.SkipWithError("no scratch folder");
    return;
  }
  setenv("LOADER_HOME", home.c_str(), 1);
  GlobalLogger().StartFileLog((home + "/Bench").c_str(), true);
  InstallDebugLogForwarding();
  for (auto _ : state) DebugLog(1, "value %d of %s at %I64u", 42, "forwarded", uint64_t{1234567});
  DebugLogger::Instance()->SetLineNotify(nullptr);
  GlobalLogger().Close();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}
BENCHMARK(BM_ForwardedToComponentLog);

// The yardstick: the same line formatted with snprintf and written with fwrite.
void BM_SnprintfFwrite(benchmark::State& state) {
  FILE* out = tmpfile();
  if (!out) {
    state.SkipWithError("no temporary file");
    return;
  }
  char line[256];
  for (auto _ : state) {
    const int n = snprintf(line, sizeof line, "value %d of %s at %" PRIu64 "\n", 42, "accepted", uint64_t{1234567});
    fwrite(line, 1, static_cast<size_t>(n), out);
    if (ftell(out) > (1 << 20)) rewind(out);
  }
  fclose(out);
}
BENCHMARK(BM_SnprintfFwrite);

}  // namespace
