// Calls of a host of libTarnwick.so to the Loader its client started (no
// device): GetErrorDescription, a full round trip through both RPC engines
// and the server's handler, and GetAppDetails with a 500,000-character id
// (a request near the channel's 1 MiB buffer) that the handler does not
// find. The floor, in the same run and interleaved: the same request and
// response bytes ping-ponged raw between this program and a copy of itself
// through two shared buffers and the same kind of named events, one thread
// per side, no packets parsed. The server's trace lines are filtered out by
// the logger's level (HKLM "Software\Orvanta\Logger" "MaxPriority" 10); a
// second Loader at the default level gives the figure beside it.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ipc/SharedMemory.h"
#include "foundation/registry/RegKey.h"
#include "foundation/text/CreateUuidString.h"
#include "foundation/threads/SyncEvent.h"
#include "platform/threading/ThreadApi.h"
#include "rpc/core/engine/RpcPacket.h"
#include "rpc/core/engine/RpcRequestHandler.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "tarnwick/Tarnwick.h"

#include "../rpc/RawFrameFloor.h"

extern char** environ;

namespace {

using CTRPC::RpcPacket;
using namespace rawfloor;

constexpr uint32_t kBuffer = kFloorBuffer;
constexpr size_t kLargeIdCharacters = 500000;

std::string Ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

RowBytes ErrorDescriptionRow() {
  RpcPacket params;
  CTRPC::SetLoaderResultParam(params, 0);
  return MakeRow(u"get_err_descr", params);
}

std::u16string LargeId() { return std::u16string(kLargeIdCharacters, u'x'); }

RowBytes LargeRow() {
  RpcPacket params;
  params.SetParamString("app_id", LargeId().c_str());
  return MakeRow(u"get_app_details", params);
}

// The peer: answers each frame with the response of its row.
int RunPeer(char** argv) {
  RawSide mine, theirs;
  if (!OpenSide(theirs, argv[2], argv[3]) || !OpenSide(mine, argv[4], argv[5])) return 1;
  const RowBytes small = ErrorDescriptionRow(), large = LargeRow();
  std::vector<uint8_t> call;
  call.reserve(kBuffer);
  for (;;) {
    ReadFrame(mine, &call);
    if (call.empty()) return 0;
    WriteFrame(theirs, call.size() > 4096 ? large.response : small.response);
  }
}

// ---- this side ----

// A host that offers level 0 and never gets a callback here (no device).
class QuietHost final : public LoaderRpcClientSink {
 public:
  void GetPassword(LoaderRpcClientV2*, int32_t, int32_t, char16_t*) override {}
  void UpdateTasks(LoaderRpcClientV2*, LoaderRpcTaskSummary*) override {}
  void UpdateProgress(LoaderRpcClientV2*, LoaderRpcProgressUpdateDetails*) override {}
  void EnableCancel(LoaderRpcClientV2*, int32_t) override {}
  void GetProvisionOptions(LoaderRpcClientV2*, int32_t, int32_t, const uint8_t*, int32_t, bool,
                           LoaderRpcDeviceProvisionOptions*) override {}
  void PromotePendingKey(LoaderRpcClientV2*, int32_t, int32_t) override {}
  void SetProvisionStatus(LoaderRpcClientV2*, int32_t) override {}
  void MessageBox(LoaderRpcClientV2*, const char16_t*, const char16_t*, int32_t, int32_t*) override {}
};

struct Bench {
  std::string home;
  QuietHost host;
  LoaderRpcClientV2* quiet = nullptr;    // Loader's trace lines filtered out
  LoaderRpcClientV2* tracing = nullptr;  // Loader at the default log level
  RawSide mine, theirs;
  RowBytes small, large;
  std::u16string largeId;
  pid_t peer = -1;

  // A client whose Loader starts with the logger's highest priority set
  // to `priority`.
  LoaderRpcClientV2* StartClient(DWORD priority) {
    RegKey logger(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Logger", true, win::KEY_READ | win::KEY_WRITE);
    logger.SetDWORD("MaxPriority", priority);
    LoaderRpcClientV2* client = CreateLoaderRpcClient(&host);
    char16_t text[256];
    // Answered once Loader has connected: both sides are serving.
    return client && client->GetErrorDescription(0, text, 256) == 0 ? client : nullptr;
  }

  bool Start(const char* self) {
    // A private home: Loader's registry, log and device manager.
    home = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
    if (!mkdtemp(home.data())) return false;
    setenv("LOADER_HOME", home.c_str(), 1);
    if (std::system((std::string(LOADER_DEVSIM) + " list > /dev/null").c_str()) != 0) return false;
    quiet = StartClient(10);
    tracing = StartClient(20);
    if (!quiet || !tracing) return false;
    small = ErrorDescriptionRow();
    large = LargeRow();
    largeId = LargeId();
    const std::string names[4] = {Ascii(CreateUuidString()), Ascii(CreateUuidString()), Ascii(CreateUuidString()),
                                  Ascii(CreateUuidString())};
    if (!OpenSide(mine, names[0], names[1]) || !OpenSide(theirs, names[2], names[3])) return false;
    std::vector<std::string> args = {self, "--raw-peer", names[0], names[1], names[2], names[3]};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return posix_spawn(&peer, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) == 0;
  }
  void Finish() {
    if (peer > 0) {
      WriteFrame(theirs, {});
      waitpid(peer, nullptr, 0);
    }
    for (LoaderRpcClientV2* client : {quiet, tracing}) {
      if (!client) continue;
      client->Exit();
      client->Release();
    }
    std::error_code ignored;
    if (!home.empty()) std::filesystem::remove_all(home, ignored);
  }
};

Bench* bench = nullptr;

void Percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

template <class RoundTrip>
void Measure(benchmark::State& state, RoundTrip roundTrip, size_t bytes) {
  std::vector<double> micros;
  micros.reserve(10000);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    roundTrip();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  Percentiles(state, micros);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void RawRoundTrip(const RowBytes& row) {
  static std::vector<uint8_t> back(kBuffer);
  WriteFrame(bench->theirs, row.call);
  ReadFrame(bench->mine, &back);
}

void ErrorDescription(LoaderRpcClientV2* client) {
  char16_t text[256];
  if (client->GetErrorDescription(0, text, 256) != 0) std::abort();
}

void BM_TarnwickErrorDescription(benchmark::State& state) {
  Measure(state, [] { ErrorDescription(bench->quiet); }, bench->small.call.size());
}
void BM_TarnwickErrorDescriptionTraced(benchmark::State& state) {
  Measure(state, [] { ErrorDescription(bench->tracing); }, bench->small.call.size());
}
void BM_RawErrorDescriptionPingPong(benchmark::State& state) {
  Measure(state, [] { RawRoundTrip(bench->small); }, bench->small.call.size());
}
void BM_TarnwickLargeAppDetails(benchmark::State& state) {
  Measure(
      state, [] {
        LoaderRpcAppDetails* details = nullptr;
        if (bench->quiet->GetAppDetails(bench->largeId.c_str(), &details) != 0 || !details) std::abort();
        details->Release();
      },
      bench->large.call.size());
}
void BM_RawLargePingPong(benchmark::State& state) {
  Measure(state, [] { RawRoundTrip(bench->large); }, bench->large.call.size());
}

BENCHMARK(BM_TarnwickErrorDescription)->Iterations(10000)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_TarnwickErrorDescriptionTraced)->Iterations(10000)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_RawErrorDescriptionPingPong)->Iterations(10000)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_TarnwickLargeAppDetails)->Iterations(200)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_RawLargePingPong)->Iterations(200)->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--raw-peer") return RunPeer(argv);
  static Bench state;
  bench = &state;
  if (!state.Start(argv[0])) {
    state.Finish();
    return 1;
  }
  // Both sides warm before the first row.
  for (int i = 0; i < 200; ++i) {
    ErrorDescription(state.quiet);
    ErrorDescription(state.tracing);
    RawRoundTrip(state.small);
  }
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  state.Finish();
  return 0;
}
