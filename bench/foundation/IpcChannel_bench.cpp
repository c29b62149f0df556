// Round trips through the shared-memory channel between two threads: a
// message goes one way and comes back, each send waiting for its
// acknowledgement. The floor moves the same bytes as raw frames through two
// shared buffers and the same kind of named events (write, set, wait for the
// acknowledgement), without packets.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ipc/IPCSharedMemory.h"
#include "foundation/text/CreateUuidString.h"

namespace {

std::string Ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A packet whose binary form is `size` bytes: one string entry "s".
stringtagpacket PacketOf(size_t size) {
  stringtagpacket packet;
  packet.setString("s", std::u16string((size - 9 - 12 - 1) / 2, u'x'));
  return packet;
}

class Notify : public InterProcessCommunicationNotify {
 public:
  void OnDisconnected(InterProcessCommunication*) override {}
  void OnConnected(InterProcessCommunication*) override { connected.Set(); }
  SyncEvent connected{true, false};
};

void ChannelRoundTrips(benchmark::State& state, uint32_t bufferSize, size_t packetSize) {
  Notify notify;
  std::unique_ptr<IPCSharedMemory> listener(createIPCSharedMemory(&notify, bufferSize));
  std::unique_ptr<IPCSharedMemory> connector(createIPCSharedMemory(nullptr, bufferSize));
  std::string text;
  if (!listener->Listen(&text) || !connector->Connect(text) || notify.connected.Wait(10000) != 1) {
    state.SkipWithError("no channel");
    return;
  }
  const stringtagpacket packet = PacketOf(packetSize);
  std::thread echo([&] {
    stringtagpacket got;
    while (listener->Receive(&got, -1) && !got.empty()) listener->Send(got);
  });
  stringtagpacket back;
  for (auto _ : state) {
    connector->Send(packet);
    connector->Receive(&back, -1);
  }
  connector->Send(stringtagpacket());
  echo.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet.serializedSize()));
}

// One side of the floor: its buffer, its "written" and "taken" events.
struct RawEnd {
  CSharedMemory buffer;
  SyncEvent written, taken;
  bool Open(uint32_t size) {
    return buffer.Create(size, Ascii(CreateUuidString()).c_str(), nullptr, 0) &&
           written.CreateNamed(Ascii(CreateUuidString()).c_str(), false, false, nullptr) &&
           taken.CreateNamed(Ascii(CreateUuidString()).c_str(), false, false, nullptr);
  }
};

void Put(RawEnd& to, const std::vector<uint8_t>& bytes) {
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  std::memcpy(to.buffer.view, &length, 4);
  std::memcpy(to.buffer.view + 4, bytes.data(), length);
  to.written.Set();
  to.taken.Wait(~uint64_t{0});
}

void Take(RawEnd& from, std::vector<uint8_t>* out) {
  from.written.Wait(~uint64_t{0});
  uint32_t length = 0;
  std::memcpy(&length, from.buffer.view, 4);
  out->assign(from.buffer.view + 4, from.buffer.view + 4 + length);
  from.taken.Set();
}

void RawRoundTrips(benchmark::State& state, uint32_t bufferSize, size_t packetSize) {
  RawEnd a, b;
  if (!a.Open(bufferSize) || !b.Open(bufferSize)) {
    state.SkipWithError("no buffers");
    return;
  }
  std::vector<uint8_t> bytes(packetSize, 0x5A);
  std::thread echo([&] {
    std::vector<uint8_t> got;
    got.reserve(bufferSize);
    for (;;) {
      Take(b, &got);
      if (got.empty()) return;
      Put(a, got);
    }
  });
  std::vector<uint8_t> back;
  back.reserve(bufferSize);
  for (auto _ : state) {
    Put(b, bytes);
    Take(a, &back);
  }
  Put(b, {});
  echo.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packetSize));
}

void BM_ChannelSmall(benchmark::State& state) { ChannelRoundTrips(state, 10240, 10000); }
void BM_RawSmall(benchmark::State& state) { RawRoundTrips(state, 10240, 10000); }
void BM_ChannelLarge(benchmark::State& state) { ChannelRoundTrips(state, 0x100000, 512 * 1024); }
void BM_RawLarge(benchmark::State& state) { RawRoundTrips(state, 0x100000, 512 * 1024); }

BENCHMARK(BM_ChannelSmall)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_RawSmall)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_ChannelLarge)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_RawLarge)->Repetitions(5)->UseRealTime();

}  // namespace
