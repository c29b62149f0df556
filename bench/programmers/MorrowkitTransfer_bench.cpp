// Uploads (103) and downloads (126) of 8 MiB through the Java VM library,
// over the in-memory USB channel and the in-memory serial line. Yardstick:
// the same bytes over the same channel or line in 2040-byte frames, each
// answered by one frame (4 bytes up, a chunk down), with zlib's crc32 of
// each frame at both ends on the serial line. On USB a frame travels as a
// header packet and a payload packet either way.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <stdlib.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>

#include "foundation/system/DesktopComponents.h"
#include "platform/com/Apartment.h"
#include "platform/com/GuidText.h"
#include "platform/com/InterfaceTable.h"
#include "platform/devmgr/DeviceManagerServer.h"
#include "platform/devsim/java/JavaVmDevice.h"
#include "platform/devsim/serial/SerialWire.h"
#include "platform/devsim/simulator/Simulator.h"
#include "platform/serial/SerialPort.h"
#include "programmers/morrowkit/MorrowkitCommands.h"
#include "programmers/morrowkit/MorrowkitLink.h"
#include "programmers/morrowkit/MorrowkitUsbPort.h"

namespace {

constexpr uint32_t kTotal = 8u << 20;
// 8 MiB is 4112 full chunks and a last one of 128 bytes, so every transfer also exercises a short
// frame.
constexpr uint32_t kChunk = 2040;

// Built once, on first use, and shared by both ends. The low byte of i * 31 repeats every 256
// bytes; i >> 11 shifts the pattern by one every 2 KiB, so byte 0 is 0 and byte 2048 is 1.
std::vector<uint8_t>& Data() {
  static std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kTotal);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
    return d;
  }();
  return data;
}

// Covers the 4 header bytes and then the payload. The last XOR undoes zlib's closing inversion, so
// the wire carries the uninverted remainder. An empty payload skips the second call, because crc32
// restarts from its initial value when handed a null buffer.
uint32_t Crc(const uint8_t* head, const uint8_t* payload, size_t length) {
  uLong c = crc32(0, head, 4);
  if (length) c = crc32(c, payload, static_cast<uInt>(length));
  return static_cast<uint32_t>(c) ^ 0xFFFFFFFFu;
}

// The length goes low byte first in two bytes: 2040 is 0x07F8, so Header(110, 2040) is {110, 0,
// 0xF8, 0x07}. A length above 65535 would lose its upper bits.
std::vector<uint8_t> Header(uint8_t command, size_t length) {
  return {command, 0, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
}

// The loader's transfers and nothing else: 103 and its chunks acknowledged,
// 126 answered with the 8 MiB in chunks.
class TransferVm {
 public:
  // Replies to one host frame, as (header, payload) pairs.
  template <class Send>
  void OnFrame(uint8_t command, const uint8_t* payload, size_t length, Send&& send) {
    static const uint8_t kNone[1] = {};
    if (command == 100) return send(101, kNone, 0);
    if (command == 103) return send(100, kNone, 0);
    if (command == 126) {
      // Each 126 rewinds to the start, so one connection can serve a download per benchmark
      // iteration.
      position_ = 0;
      downloading_ = true;
      // The total goes high byte first, unlike the length in the header: 8 MiB is 0x00800000, sent
      // as 00 80 00 00. The chunks follow only when the host asks with 104.
      uint8_t total[4] = {kTotal >> 24, (kTotal >> 16) & 0xFF, (kTotal >> 8) & 0xFF, kTotal & 0xFF};
      return send(100, total, 4);
    }
    // 104 has two meanings: during a download it asks for the next chunk, otherwise it carries
    // upload data and falls through to the plain 100 below.
    if (command == 104 && downloading_) {
      size_t n = std::min<size_t>(kChunk, kTotal - position_);
      const uint8_t* at = Data().data() + position_;
      position_ += n;
      // The flag is cleared before the reply code is chosen, so the chunk that reaches kTotal goes
      // out as 100 and those before it as 110. With position_ at 8388480, n is 128 and the reply
      // is the final 100.
      if (position_ == kTotal) downloading_ = false;
      return send(downloading_ ? 110 : 100, at, n);
    }
    (void)payload;
    (void)length;
    send(100, kNone, 0);
  }

 private:
  // Both fields last from frame to frame; position_ counts the bytes already handed out and means
  // something only while downloading_ is set.
  size_t position_ = 0;
  bool downloading_ = false;
};

// Joins the channel's packets into frames for TransferVm. A header with a nonzero length is
// remembered and the next packet is taken as its payload; a header with length 0 is a whole frame
// and is answered at once.
class UsbTransferVm : public devsim::Personality {
 public:
  void OnOpen(devsim::ChannelContext& c) override { c.SendToHost(devsim::Packet{{1}}); }
  void OnPacket(devsim::ChannelContext& c, const devsim::Packet& p) override {
    if (!header_) {
      command_ = p.bytes[0];
      size_t length = p.bytes[2] | (p.bytes[3] << 8);
      if (length) {
        header_ = true;
        return;
      }
      return vm_.OnFrame(command_, nullptr, 0, [&](uint8_t code, const uint8_t* b, size_t n) { Send(c, code, b, n); });
    }
    // Cleared before the frame is handled, so the next packet is read as a header again.
    header_ = false;
    vm_.OnFrame(command_, p.bytes.data(), p.bytes.size(),
                [&](uint8_t code, const uint8_t* b, size_t n) { Send(c, code, b, n); });
  }

 private:
  // An empty reply is a header packet alone; the host must not wait for a second packet when the
  // length is 0.
  static void Send(devsim::ChannelContext& c, uint8_t code, const uint8_t* b, size_t n) {
    c.SendToHost(devsim::Packet{Header(code, n)});
    if (n) c.SendToHost(devsim::Packet{std::vector<uint8_t>(b, b + n)});
  }
  TransferVm vm_;
  bool header_ = false;
  uint8_t command_ = 0;
};

// The device end of a serial line, answering on the writer's thread.
struct SerialTransferVm {
  std::shared_ptr<devsim::SerialWire> wire = std::make_shared<devsim::SerialWire>();
  // Bytes received but not yet parsed, since a write from the host may end in the middle of a
  // frame.
  std::vector<uint8_t> pending;
  TransferVm vm;
  bool scripted = false;  // the yardstick: every frame answered by a 4-byte frame
  // The listener captures this, so the object must stay where it is for as long as the wire can
  // call it.
  void Start() {
    wire->SetDtr(devsim::SerialWire::kDevice, true);
    wire->SetDeviceListener([this] { Drain(); });
  }
  // A serial frame is header, payload and checksum, n + 8 bytes in one write, with the checksum
  // low byte first.
  void Send(uint8_t code, const uint8_t* b, size_t n) {
    std::vector<uint8_t> frame = Header(code, n);
    frame.insert(frame.end(), b, b + n);
    uint32_t check = Crc(frame.data(), b, n);
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(check >> (8 * i)));
    wire->Write(devsim::SerialWire::kDevice, frame.data(), frame.size());
  }
  // Appends what has arrived to pending, then handles as many whole frames as it holds. at marks
  // the end of the handled part.
  void Drain() {
    std::vector<uint8_t> in = wire->TakeAll(devsim::SerialWire::kDevice);
    pending.insert(pending.end(), in.begin(), in.end());
    size_t at = 0;
    for (;;) {
      // This 4-byte sequence has no length or checksum and is answered by the single byte 3. It is
      // tested before the 8-byte minimum, which would otherwise leave it waiting for more input.
      if (pending.size() - at >= 4 && pending[at] == 0xCA && pending[at + 1] == 0xC1) {
        at += 4;
        uint8_t three = 3;
        wire->Write(devsim::SerialWire::kDevice, &three, 1);
        continue;
      }
      // 8 is the smallest frame, 4 bytes of header and 4 of checksum; only then can the length be
      // read and the full size tested.
      if (pending.size() - at < 8) break;
      size_t length = pending[at + 2] | (pending[at + 3] << 8);
      if (pending.size() - at < 8 + length) break;
      const uint8_t* head = pending.data() + at;
      // The last byte is widened to unsigned first, because shifting a value of 128 or more by 24
      // would overflow int.
      uint32_t check = head[4 + length] | (head[5 + length] << 8) | (head[6 + length] << 16) |
                       (static_cast<uint32_t>(head[7 + length]) << 24);
      // A damaged frame ends the program, so no figure is reported for a transfer that went wrong.
      if (check != Crc(head, head + 4, length)) std::abort();
      vm.OnFrame(head[0], head + 4, length, [&](uint8_t code, const uint8_t* b, size_t n) { Send(code, b, n); });
      at += 8 + length;
    }
    // Handled frames are removed in one go, and the start of an unfinished frame stays for the
    // next call.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
  }
};

struct Setup {
  Setup() {
    char folder[] = "/tmp/loader-bench-XXXXXX";
    // mkdtemp replaces the X's in folder itself, which must therefore be a writable array and not
    // a literal.
    home = mkdtemp(folder);
    setenv("LOADER_HOME", home.c_str(), 1);
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    CLSID desktop{}, usb{};
    platform::GuidFromText(GetDesktopComponentSettings().deviceManagerClassId.c_str(), &desktop);
    platform::GuidFromText(GetDesktopComponentSettings().usbManagerClassId.c_str(), &usb);
    platform::InstallDeviceManagerServers(desktop, usb);
    devsim::DeviceIdentity id;
    // The same pin that LibraryUsb passes to loaderConnect.
    id.pin = 0xB0B0;
    id.guid = "{0000B0B0-0000-4000-8000-000000000001}";
    id.mtu = id.mru = 4096;
    std::string error;
    device = devsim::Simulator::Instance().Create("bench-java", id, devsim::DeviceMode::Os, &error);
    if (!device) std::abort();
  }
  std::string home;
  std::shared_ptr<devsim::SimulatedDevice> device;
};

// Built on first use and never deleted, so the simulated device outlives all benchmarks and no
// destructor runs at exit.
Setup& TheSetup() {
  static Setup* setup = new Setup;
  return *setup;
}

void UseUsbLibraryDevice() {
  TheSetup().device->SetPersonality(devsim::kMorrowkitChannelName,
                                    [](devsim::SimulatedDevice&) { return std::make_unique<UsbTransferVm>(); });
}

// The transfers through the library on a link that `connect` opens.
void Library(benchmark::State& state, bool upload, const std::function<int()>& connect) {
  TheSetup();
  // The link is opened before the timed loop and closed after it, so the figures hold transfers
  // alone.
  if (connect() != 0) return state.SkipWithError("no link");
  // Kept outside the loop so that its storage can be used again by later downloads.
  std::vector<uint8_t> back;
  for (auto _ : state) {
    int rc = upload ? morrowkit::UploadCod(Data().data(), kTotal, false, kTotal, 0, nullptr)
                    : morrowkit::DownloadModule(1, &back, nullptr);
    if (rc != 0) state.SkipWithError("transfer failed");
  }
  loaderDisconnect(0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}

void LibraryUsb(benchmark::State& state, bool upload) {
  // The personality has to be in place before the connect opens the channel.
  UseUsbLibraryDevice();
  Library(state, upload, [] { return loaderConnect(3, 0xB0B0, -1, nullptr); });
}

void LibrarySerial(benchmark::State& state, bool upload) {
  TheSetup();
  SerialTransferVm device;
  device.Start();
  // The lambda refers to the local device, so the provider is cleared before this function
  // returns. Library has closed the link by then.
  platform::SetComPortProvider([&](int) { return devsim::MakeHostSerialPort(device.wire); });
  Library(state, upload, [] { return loaderConnect(1, 1, 9600, nullptr); });
  platform::SetComPortProvider(nullptr);
}

// The host side of the yardstick on USB: the channel's own packets.
class Sink : public win::ComObject<IChannelEventsEx> {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return platform::AnswerInterface(
        iid, out, {{win::IID_IUnknown, this}, {win::IID_IChannelEvents, this}, {win::IID_IChannelEventsEx, this}});
  }
  HRESULT CheckClientStatus() override { return win::S_OK; }
  HRESULT OnChallenge(LONG, BYTE*) override { return win::E_FAIL; }
  HRESULT OnChallengeEx(LONG, LONG, BYTE*) override { return win::E_FAIL; }
  HRESULT OnChannelNotify(LONG) override { return win::S_OK; }
  HRESULT OnClose() override { return win::S_OK; }
  // The count changes under the lock, so a waiter cannot miss it; notifying after the lock is
  // released lets the woken thread take it at once.
  HRESULT OnNewData() override {
    {
      std::lock_guard<std::mutex> hold(lock);
      ++signals;
    }
    ready.notify_all();
    return win::S_OK;
  }
  // The next packet, waiting for its data event.
  DWORD Next(IChannel* channel, uint8_t* buffer, DWORD capacity) {
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard<std::mutex> hold(lock);
        // The count is taken before the read. If a packet arrives between an empty read and the
        // wait, signals already differs from seen and the wait returns immediately, where a plain
        // wait would sleep through it.
        seen = signals;
      }
      DWORD length = 0;
      // A failed read gives 0, which no caller expects as a length, so each of them aborts.
      if (win::FAILED(channel->ReadPacket(buffer, capacity, &length))) return 0;
      if (length) return length;
      std::unique_lock<std::mutex> hold(lock);
      ready.wait(hold, [&] { return signals != seen; });
    }
  }
  std::mutex lock;
  std::condition_variable ready;
  uint64_t signals = 0;
};

void YardstickUsb(benchmark::State& state, bool upload) {
  // Rounded up: 4112 full chunks and the short one make 4113 frames.
  const size_t frames = (kTotal + kChunk - 1) / kChunk;
  for (auto _ : state) {
    // The script is used up by one transfer, so it is built anew for each iteration, along with
    // the channel, while the clock is stopped.
    state.PauseTiming();
    auto log = std::make_shared<devsim::ScriptedPersonality::Log>();
    // A frame is a header packet and a payload packet, as the library sends
    // them: an upload's header packet goes unanswered.
    std::vector<std::vector<devsim::Packet>> answers;
    answers.reserve(upload ? 2 * frames : frames);
    for (size_t i = 0; i < frames; ++i) {
      size_t n = std::min<size_t>(kChunk, kTotal - i * kChunk);
      if (upload) {
        // The scripted side has one entry per packet it receives. An upload frame is two packets,
        // so the header gets an empty entry and the payload gets the acknowledgement.
        answers.emplace_back();
        answers.push_back({devsim::Packet{Header(100, 0)}});
      } else {
        std::vector<uint8_t> chunk(Data().begin() + static_cast<std::ptrdiff_t>(i * kChunk),
                                   Data().begin() + static_cast<std::ptrdiff_t>(i * kChunk + n));
        // All chunks are marked 110 here, the last too, since the loop below counts frames and
        // checks only lengths.
        answers.push_back({devsim::Packet{Header(110, n)}, devsim::Packet{std::move(chunk)}});
      }
    }
    TheSetup().device->SetPersonality(devsim::kMorrowkitChannelName, [log, &answers](devsim::SimulatedDevice&) {
      // Moving the answers out leaves the vector empty, so each script serves a single opening of
      // the channel.
      return std::make_unique<devsim::ScriptedPersonality>(log, std::move(answers));
    });
    win::ComPtr<IUsbDeviceManager> manager = MorrowkitMakeUsbManager();
    win::ComPtr<IUsbDevices> devices;
    win::ComPtr<IUsbDevice> device;
    manager->get_Devices(devices.Receive());
    devices->get_Item(0, device.Receive());
    Sink* sink = new Sink;
    win::ComPtr<IChannel> channel;
    if (win::FAILED(device->OpenChannel(u"QOR_Morrowkit", sink, channel.Receive()))) std::abort();
    std::vector<uint8_t> reply(kChunk);
    state.ResumeTiming();
    for (size_t i = 0; i < frames; ++i) {
      size_t n = std::min<size_t>(kChunk, kTotal - i * kChunk);
      if (upload) {
        channel->WritePacket(Header(104, n).data(), 4);
        channel->WritePacket(Data().data() + i * kChunk, static_cast<DWORD>(n));
        // The acknowledgement is a bare 4-byte header; any other length, or the 0 of a failed
        // read, aborts.
        if (sink->Next(channel.get(), reply.data(), 4) != 4) std::abort();
      } else {
        uint8_t request[4] = {104, 0, 0, 0};
        channel->WritePacket(request, 4);
        if (sink->Next(channel.get(), reply.data(), 4) != 4) std::abort();
        // The payload must be exactly the chunk's size, which is 128 bytes in the last round.
        if (sink->Next(channel.get(), reply.data(), static_cast<DWORD>(reply.size())) != n) std::abort();
      }
    }
    state.PauseTiming();
    // The channel is let go first and then this function's own reference to the sink, so the sink
    // is still there while the channel closes.
    channel = win::ComPtr<IChannel>();
    sink->Release();
    // Restarted so that the pause at the top of the next round finds the clock running.
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}

void YardstickSerial(benchmark::State& state, bool upload) {
  TheSetup();
  auto wire = std::make_shared<devsim::SerialWire>();
  wire->SetDtr(devsim::SerialWire::kDevice, true);
  // Sized once for the largest frame, 2040 + 8 bytes, so the yardstick allocates no frame buffer
  // per answer.
  std::vector<uint8_t> chunkFrame(kChunk + 8);
  size_t served = 0;
  // The device checks each frame's crc32 and answers with one frame.
  wire->SetDeviceListener([&] {
    std::vector<uint8_t> in = wire->TakeAll(devsim::SerialWire::kDevice);
    if (in.size() < 8) return;  // a change of DTR, no frame
    // There is no buffer for partial frames as in SerialTransferVm: each notification is taken to
    // bring one whole frame, which the host loop sends in a single Write.
    size_t length = in[2] | (in[3] << 8);
    uint32_t check = in[4 + length] | (in[5 + length] << 8) | (in[6 + length] << 16) |
                     (static_cast<uint32_t>(in[7 + length]) << 24);
    if (check != Crc(in.data(), in.data() + 4, length)) std::abort();
    // An upload gets an empty 8-byte frame back; a download gets the next chunk from served
    // onward.
    size_t n = upload ? 0 : std::min<size_t>(kChunk, kTotal - served);
    std::memcpy(chunkFrame.data(), Header(upload ? 100 : 110, n).data(), 4);
    if (n) std::memcpy(chunkFrame.data() + 4, Data().data() + served, n);
    served += n;
    uint32_t out = Crc(chunkFrame.data(), chunkFrame.data() + 4, n);
    // The checksum is copied in the machine's own byte order, which matches the low-byte-first
    // reading above on a little-endian machine.
    std::memcpy(chunkFrame.data() + 4 + n, &out, 4);
    wire->Write(devsim::SerialWire::kDevice, chunkFrame.data(), n + 8);
  });
  auto port = devsim::MakeHostSerialPort(wire);
  port->SetDtr(true);
  std::vector<uint8_t> frame(kChunk + 8), reply(kChunk + 8);
  for (auto _ : state) {
    // The listener shares this counter, so it goes back to 0 before the first request of each
    // round.
    served = 0;
    for (size_t done = 0; done < kTotal;) {
      // A download request is a 104 with no payload, 8 bytes on the line.
      size_t n = upload ? std::min<size_t>(kChunk, kTotal - done) : 0;
      std::memcpy(frame.data(), Header(104, n).data(), 4);
      if (n) std::memcpy(frame.data() + 4, Data().data() + done, n);
      uint32_t check = Crc(frame.data(), frame.data() + 4, n);
      std::memcpy(frame.data() + 4 + n, &check, 4);
      port->Write(frame.data(), n + 8);
      // The reply's size is known beforehand: 8 bytes for an upload, 2048 for a full chunk and 136
      // for the last. Reading goes on until that many are in, as one Read may return fewer.
      size_t expect = upload ? 8 : std::min<size_t>(kChunk, kTotal - done) + 8;
      size_t got = 0;
      while (got < expect) got += static_cast<size_t>(port->Read(reply.data() + got, expect - got, std::chrono::seconds(5)));
      size_t length = reply[2] | (reply[3] << 8);
      uint32_t in;
      std::memcpy(&in, reply.data() + 4 + length, 4);
      if (in != Crc(reply.data(), reply.data() + 4, length)) std::abort();
      // An upload advances by what was sent, a download by the length the reply declares.
      done += upload ? n : length;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}

void BM_UsbUploadLibrary(benchmark::State& s) { LibraryUsb(s, true); }
void BM_UsbUploadYardstick(benchmark::State& s) { YardstickUsb(s, true); }
void BM_UsbDownloadLibrary(benchmark::State& s) { LibraryUsb(s, false); }
void BM_UsbDownloadYardstick(benchmark::State& s) { YardstickUsb(s, false); }
void BM_SerialUploadLibrary(benchmark::State& s) { LibrarySerial(s, true); }
void BM_SerialUploadYardstick(benchmark::State& s) { YardstickSerial(s, true); }
void BM_SerialDownloadLibrary(benchmark::State& s) { LibrarySerial(s, false); }
void BM_SerialDownloadYardstick(benchmark::State& s) { YardstickSerial(s, false); }

BENCHMARK(BM_UsbUploadLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsbUploadYardstick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsbDownloadLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsbDownloadYardstick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialUploadLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialUploadYardstick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialDownloadLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialDownloadYardstick)->Unit(benchmark::kMillisecond);

}  // namespace
