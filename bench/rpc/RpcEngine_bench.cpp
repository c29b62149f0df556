// RPC round trips between two processes (this program starts a copy of
// itself as the peer), against the floor: the same call and response bytes
// ping-ponged raw through two shared buffers and the same named events,
// one thread per side, no packets and no acknowledgements. The server's
// hottest callback, "update_progress", is measured the same way: the
// server builds its packet from a progress record with a sub-task and calls
// the peer, which answers at once.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ipc/SharedMemory.h"
#include "foundation/text/CreateUuidString.h"
#include "foundation/threads/SyncEvent.h"
#include "platform/threading/ThreadApi.h"
#include "rpc/core/engine/RpcEngine.h"
#include "rpc/core/engine/RpcRequestHandler.h"
#include "loader/engine/Loader.h"
#include "rpc/server/LoaderRpcServer.h"

#include "RawFrameFloor.h"

// Declared outside the unnamed namespace, where it would name a different variable from the C
// library's.
extern char** environ;

namespace {

using CTRPC::RpcPacket;
using namespace rawfloor;

constexpr uint32_t kBuffer = kFloorBuffer;

// Narrows each UTF-16 unit to one char, which is right for ASCII text such as the UUID strings
// passed here.
std::string Ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The large row's parameter: one string that makes the call packet exactly
// the channel's limit, 1 MiB less 4 bytes.
RpcPacket LargeParams() {
  RpcPacket params;
  // The empty string makes the probe count the parameter's own overhead; the real text replaces it
  // below.
  params.SetParamString("s", u"");
  RpcPacket probe(params);
  probe.SetMethod(u"big");
  probe.SetId(1);
  probe.SetType(CTRPC::kRpcCall);
  // Each UTF-16 unit takes 2 bytes. With an overhead of 100 bytes, say, (1048576 - 4 - 100) / 2
  // gives 524236 units, and 1048472 + 100 is the limit of 1048572. The raw row's 4-byte length
  // prefix then fills the buffer exactly.
  const size_t units = (kBuffer - 4 - probe.tags().serializedSize()) / 2;
  params.SetParamString("s", std::u16string(units, u'x').c_str());
  return params;
}

// ---- the peer process ----

class Noop : public CTRPC::RpcCallHandler {
 public:
  bool Peek(const std::u16string&, const CTRPC::RpcParams&, CTRPC::RpcResults&) override { return true; }
  bool Invoke(const std::u16string&, const CTRPC::RpcParams&, CTRPC::RpcResults&) override { return true; }
};

int RunPeer(char** argv) {
  RawSide mine, theirs;
  // The pairs are crossed: the first two names are the side the parent reads and the last two the
  // side it writes.
  if (!OpenSide(theirs, argv[3], argv[4]) || !OpenSide(mine, argv[5], argv[6])) return 1;
  const RowBytes small = MakeRow(u"noop", RpcPacket());
  const RowBytes large = MakeRow(u"big", LargeParams());
  std::thread raw([&] {
    std::vector<uint8_t> call;
    call.reserve(kBuffer);
    for (;;) {
      ReadFrame(mine, &call);
      // An empty frame is the signal to stop, as a real call always has bytes.
      if (call.empty()) return;
      // The size alone tells the rows apart; any call of up to 4096 bytes gets the noop response.
      WriteFrame(theirs, call.size() > 4096 ? large.response : small.response);
    }
  });
  Noop noop;
  CTRPC::RpcEngine engine;
  // Methods are registered before Start, so they are there when the first call comes in.
  engine.RegisterMethod(u"noop", &noop);
  engine.RegisterMethod(u"big", &noop);
  engine.RegisterMethod(u"update_progress", &noop);
  engine.Start(argv[2]);
  char byte;
  // Standard input is a pipe from the parent and carries no data; read returns 0 when the parent
  // closes its end or dies, and the peer then shuts down.
  while (read(0, &byte, 1) > 0) {
  }
  // Written to the peer's own incoming side, to wake the thread that waits there; join would hang
  // without it.
  WriteFrame(mine, {});  // ends the raw thread
  raw.join();
  engine.Stop();
  return 0;
}

// ---- this side ----

struct Bench {
  CTRPC::RpcEngine engine;
  RawSide mine, theirs;
  RowBytes small, large;
  RpcPacket largeParams;
  // -1 marks what has not been started, so Finish can be called after a partial start.
  pid_t peer = -1;
  int peerInput = -1;

  bool Start(const char* self) {
    engine.Start(nullptr);
    const std::string names[4] = {Ascii(CreateUuidString()), Ascii(CreateUuidString()), Ascii(CreateUuidString()),
                                  Ascii(CreateUuidString())};
    // Both sides are created before the peer is spawned, so its first raw read or write finds them
    // in place.
    if (!OpenSide(mine, names[0], names[1]) || !OpenSide(theirs, names[2], names[3])) return false;
    small = MakeRow(u"noop", RpcPacket());
    largeParams = LargeParams();
    large = MakeRow(u"big", largeParams);
    int input[2];
    if (pipe(input) != 0) return false;
    std::string connect = engine.GetConnectString();
    std::string program = self, flag = "--rpc-peer";
    // Seven arguments, the number main tests for. argv points into these strings, so args must
    // live until posix_spawn returns.
    std::vector<std::string> args = {program, flag, connect, names[0], names[1], names[2], names[3]};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    // If the peer kept a copy of the write end, its read would never see the end of the pipe.
    posix_spawn_file_actions_addclose(&actions, input[1]);
    // /proc/self/exe starts this same binary even when argv[0] is a relative name or one found
    // through PATH.
    const int spawned = posix_spawn(&peer, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    peerInput = input[1];
    return spawned == 0;
  }
  void Finish() {
    // Closing the pipe tells the peer to stop; waiting before that would never end.
    if (peerInput >= 0) close(peerInput);
    if (peer > 0) waitpid(peer, nullptr, 0);
  }
};

// The benchmark functions receive only their State, so they reach the engine and buffers through
// this pointer.
Bench* bench = nullptr;

// The server with its calls to the client going through the bench's
// engine; the first packet it sends is kept for the raw row.
class BenchServer : public LoaderRpcServer {
 public:
  using LoaderRpcServer::LoaderRpcServer;
  RpcPacket first;
  bool kept = false;

 protected:
  bool CallClient(const char16_t* method, int32_t* status, const CTRPC::RpcParams& params,
                  CTRPC::RpcResults* results) override {
    // The first packet comes from the Progress call in main, before any measuring, so the copy is
    // not part of the timed calls.
    if (!kept) {
      first = params;
      kept = true;
    }
    return bench->engine.Call(method, status, params, results);
  }
};

// Each Progress call is handed a new record and no pointer is kept here, so the callback row also
// pays for the allocation.
LoaderProgress* ProgressRecord() {
  auto* progress = new LoaderProgress;
  progress->kind = 2;
  progress->taskId = 20;
  progress->currentStep = 5;
  progress->totalSteps = 10;
  progress->message = "Loading module \"net_qor_app\"";
  progress->currentSubTask = 1;
  progress->totalSubTasks = 3;
  progress->subTaskCurrentStep = 40;
  progress->subTaskTotalSteps = 100;
  progress->subTaskMessage = "Writing";
  return progress;
}

// The server is built on a reference to the engine. Members are destroyed in reverse order, so it
// has to be declared after it.
struct ProgressRow {
  std::unique_ptr<Loader> engine;
  std::unique_ptr<BenchServer> server;
  RowBytes raw;
};
ProgressRow* progressRow = nullptr;

void Percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  // Sorted in place, then read by index: of 10,000 samples, 5000 and 9900; of 300, 150 and 297.
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

template <class RoundTrip>
void Measure(benchmark::State& state, RoundTrip roundTrip, size_t bytes) {
  std::vector<double> micros;
  // Room for the largest iteration count below, so the vector does not grow during the run.
  micros.reserve(10000);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    roundTrip();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  Percentiles(state, micros);
  // Only the call's bytes are counted, in the RPC and the raw rows alike, so their rates compare.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void RpcCall(const char16_t* method, const RpcPacket& params) {
  int32_t status = 0;
  RpcPacket results;
  // A failed call would be quicker than a real one and spoil the figures, so it ends the program.
  if (!bench->engine.Call(method, &status, params, &results) || status != 1) std::abort();
}

void RawRoundTrip(const RowBytes& row) {
  // Static, so the 1 MiB buffer is allocated once and not on every trip.
  static std::vector<uint8_t> back(kBuffer);
  WriteFrame(bench->theirs, row.call);
  ReadFrame(bench->mine, &back);
}

void BM_RpcNoopCall(benchmark::State& state) {
  const RpcPacket none;
  Measure(state, [&] { RpcCall(u"noop", none); }, bench->small.call.size());
}
void BM_RawNoopPingPong(benchmark::State& state) {
  Measure(state, [] { RawRoundTrip(bench->small); }, bench->small.call.size());
}
void BM_RpcLargeCall(benchmark::State& state) {
  Measure(state, [] { RpcCall(u"big", bench->largeParams); }, bench->large.call.size());
}
void BM_RawLargePingPong(benchmark::State& state) {
  Measure(state, [] { RawRoundTrip(bench->large); }, bench->large.call.size());
}

void BM_ServerProgressCallback(benchmark::State& state) {
  Measure(
      state, [] {
        // The time includes building the record and the packet, which the raw row leaves out.
        if (!progressRow->server->Progress(lop_writecfg, ProgressRecord())) std::abort();
      },
      progressRow->raw.call.size());
}
void BM_RawProgressPingPong(benchmark::State& state) {
  Measure(state, [] { RawRoundTrip(progressRow->raw); }, progressRow->raw.call.size());
}

// Fixed counts give a callback and its floor the same number of samples for the percentiles. Real
// time is used because most of a trip is spent waiting for the other process.
BENCHMARK(BM_ServerProgressCallback)->Iterations(10000)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_RawProgressPingPong)->Iterations(10000)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_RpcNoopCall)->Iterations(10000)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_RawNoopPingPong)->Iterations(10000)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_RpcLargeCall)->Iterations(300)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_RawLargePingPong)->Iterations(300)->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Tested first, so the spawned copy turns into the peer and does not spawn one itself.
  if (argc == 7 && std::string(argv[1]) == "--rpc-peer") return RunPeer(argv);
  static Bench state;
  bench = &state;
  if (!state.Start(argv[0])) return 1;
  // The server's row: a quiet engine, and the packet it sends.
  static ProgressRow row;
  progressRow = &row;
  row.engine = std::make_unique<Loader>(Loader::Arguments());
  row.server = std::make_unique<BenchServer>(*row.engine, 0, 0x409, "", "", "Software\\Orvanta\\Driftwhale", "");
  // Sends one callback to the peer and so captures the packet from which the raw row is made.
  if (!row.server->Progress(lop_writecfg, ProgressRecord())) return 1;
  row.raw = MakeRow(u"update_progress", row.server->first);
  std::vector<char*> args(argv, argv + argc);
  // Mixes the repetitions of all rows in random order, so a slow spell of the machine does not
  // fall on one row alone.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The sink is cleared before the server is destroyed, and the server goes before the engine it
  // refers to. The peer is stopped last, so it can answer until then.
  row.engine->SetSink(nullptr);
  row.server.reset();
  row.engine.reset();
  state.Finish();
  return 0;
}
