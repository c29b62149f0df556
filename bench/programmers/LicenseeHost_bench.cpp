// 10,000 claimsDevice calls through a plug-in host process. Yardstick: a
// raw socketpair ping-pong between two processes with messages of the same
// sizes (the request with its GUID, the one-flag reply).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "programmers/licensee/HostedLicenseePlugin.h"

namespace {

constexpr int kCalls = 10000;
const char16_t kGuid[] = u"{0F3A2C51-8B7D-4E9A-A1C2-3D4E5F607182}";
// Frame header, object handle, the GUID as counted UTF-16; status and flag.
constexpr size_t kRequestSize = 12 + 8 + 4 + 2 * 38;
constexpr size_t kReplySize = 12 + 4 + 4;

// The plug-in is opened and the object fetched before the timed loop, so the loop measures calls
// alone; if either fails, the benchmark is skipped with a message.
void HostCalls(benchmark::State& state) {
  setenv("LOADER_LIBRARY_PATH", LICENSEE_HOST_DIR, 1);
  std::string error;
  auto plugin = HostedLicenseePlugin::Open(std::string(BENCH_LICENSEE_DIR) + "/libbench_licensee.so", &error);
  if (!plugin) {
    state.SkipWithError(error.c_str());
    return;
  }
  PluginObject programmer = 0;
  if (plugin->GetDeviceProgrammer(&programmer) != PluginCall::kOk || !programmer) {
    state.SkipWithError("no programmer object");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      bool claims = false;
      plugin->ClaimsDevice(programmer, kGuid, &claims);
      benchmark::DoNotOptimize(claims);
    }
  }
  plugin->ReleaseDeviceProgrammer(programmer);
  state.SetItemsProcessed(state.iterations() * kCalls);
}
// Much of a call is spent waiting for another process, which this thread's CPU time would not
// show.
BENCHMARK(HostCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

bool ReadExactly(int socket, uint8_t* data, size_t size) {
  // A stream socket may deliver a message in pieces, so reading goes on until size bytes are in;
  // end of stream or an error gives false.
  while (size > 0) {
    ssize_t got = read(socket, data, size);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

void RawPingPong(benchmark::State& state) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    // With this copy left open, the child would not see end of stream when the parent closes its
    // own.
    close(pair[0]);
    uint8_t request[kRequestSize];
    uint8_t reply[kReplySize] = {};
    while (ReadExactly(pair[1], request, sizeof request))
      if (write(pair[1], reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) break;
    // _exit skips the exit handlers and stdio buffers inherited from the benchmark process.
    _exit(0);
  }
  close(pair[1]);
  uint8_t request[kRequestSize] = {};
  // 12 + 8 + 4 puts the GUID at byte 24; its 76 bytes, without the terminator, end the 100-byte
  // request.
  std::memcpy(request + 24, kGuid, 2 * 38);
  uint8_t reply[kReplySize];
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      if (write(pair[0], request, sizeof request) != static_cast<ssize_t>(sizeof request) ||
          !ReadExactly(pair[0], reply, sizeof reply)) {
        state.SkipWithError("the peer is gone");
        break;
      }
      benchmark::DoNotOptimize(reply);
    }
  }
  // Closing ends the child's read loop; waiting first would hang, with the child still reading.
  close(pair[0]);
  waitpid(child, nullptr, 0);
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(RawPingPong)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
