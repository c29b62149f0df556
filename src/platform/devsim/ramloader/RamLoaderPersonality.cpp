/*
 * Plays the device end of the RAM loader protocol: it checks each host frame, runs the command
 * against the simulated flash and identity, and builds the reply frame. Metrics arrive first,
 * stored per device name in a locked process-wide registry when the bootrom starts an image; the
 * personality reads them when it is built, and they decide which commands count as too new. Each
 * packet then passes through Answer, where a scripted fault can replace Dispatch and later faults
 * can resize or corrupt the reply. The personality sends the result at once, later or not at all,
 * and after an exit command it changes the device mode and closes the channel.
 */
#include "platform/devsim/ramloader/RamLoaderPersonality.h"

#include <zlib.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/devsim/bootrom/BootromPersonality.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/simulator/SimChannel.h"
#include "platform/devsim/simulator/SimulatedDevice.h"
#include "platform/devsim/ramloader/DeviceFlash.h"
#include "platform/devsim/ramloader/EncryptedDumpSession.h"
#include "platform/devsim/ramloader/RamLoaderWire.h"

namespace devsim {

using namespace ramloader;

namespace ramloader {

std::vector<uint8_t> Reply(uint8_t code, const std::vector<uint8_t>& payload) {
  return MakeRamLoaderFrame(code, 0, payload);
}

}  // namespace ramloader

namespace {

// Continues from zlib's starting value 0, giving the plain CRC-32. Frame building and frame
// checking both use it, so they must keep agreeing on the range covered: all bytes but the last
// four.
uint32_t FrameCrc(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}

// The boot image protocol version that brought each command (the engine
// asks older loaders for none of them).
uint32_t CommandIntroduced(uint8_t command) {
  // The default of 0 makes a command available at every version. With version 0x10005, for
  // example, kEraseAllMct is answered while kGetHardwareIdOverride is refused as newer.
  switch (command) {
    case kLal: return 0x10002;
    case kFlashDataWrite: return 0x10003;
    case kEraseAllMct: return 0x10004;
    case kGetHardwareIdOverride: return 0x10006;
    case kGetDevicePin: return 0x10007;
    case kGetFlashRegionsInfo: return 0x10008;
    default: return 0;
  }
}

// State shared by all devices in the process; hold the lock for either member. Entries in the map
// are keyed by device name, written when an image starts and erased when that loader exits.
struct Registry {
  std::mutex lock;
  RamLoaderTunnelFactory tunnel;
  std::map<std::string, std::vector<uint8_t>> started;
};

Registry& TheRegistry() {
  // Never deleted, so code still running while the process shuts down finds a live mutex and map.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

std::vector<uint8_t> MakeRamLoaderFrame(uint8_t command, uint8_t subCommand, const std::vector<uint8_t>& payload) {
  // The total counts the header and CRC as well, so a one-byte payload gives 9 and the frame
  // starts 09 00. The length field has 16 bits, which limits a payload to 65527 bytes.
  const size_t total = payload.size() + kOverhead;
  std::vector<uint8_t> frame(total);
  frame[0] = static_cast<uint8_t>(total);
  frame[1] = static_cast<uint8_t>(total >> 8);
  frame[2] = command;
  frame[3] = subCommand;
  if (!payload.empty()) std::memcpy(frame.data() + 4, payload.data(), payload.size());
  // Runs after the header and payload are in place, because the CRC covers them both, including
  // the length.
  const uint32_t crc = FrameCrc(frame.data(), total - 4);
  for (int i = 0; i < 4; ++i) frame[total - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
  return frame;
}

void SetRamLoaderTunnelFactory(RamLoaderTunnelFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  // Channels already open keep the tunnel they have; the new factory is used from the next OnOpen.
  r.tunnel = std::move(factory);
}

std::vector<uint8_t> StartedRamImageMetrics(const std::string& deviceName) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.started.find(deviceName);
  return it == r.started.end() ? std::vector<uint8_t>() : it->second;
}

// The folder is read from setup_, not from the parameter, which has been moved from by then. This
// relies on setup_ being declared before device_. The flash store is held by reference and must
// outlive this object.
RamLoaderDevice::RamLoaderDevice(FlashStore& flash, RamLoaderSetup setup)
    : flash_(flash), setup_(std::move(setup)), device_(std::make_unique<DeviceFlash>(flash, setup_.folder)) {}

// Defined here because the header only forward-declares types held by unique_ptr, and destroying
// those needs the full definitions.
RamLoaderDevice::~RamLoaderDevice() = default;

void RamLoaderDevice::SetTunnel(std::unique_ptr<RamLoaderTunnel> tunnel) { tunnel_ = std::move(tunnel); }

// Counters are found by the fault's formatted text, so two identical fault lines share one. The
// returned reference points into a vector that a later call may grow, so use it before calling
// again.
int64_t& RamLoaderDevice::Uses(const Fault& fault) {
  const std::string line = FormatFault(fault);
  for (auto& [text, count] : used_)
    if (text == line) return count;
  return used_.emplace_back(line, 0).second;
}

bool RamLoaderDevice::Supported(uint8_t command) const {
  return setup_.protocolVersion == 0 || setup_.protocolVersion >= CommandIntroduced(command);
}

// Has three outcomes: nullopt means no script applies and the command runs normally, empty bytes
// mean silence, and anything else is the finished reply. Silence is tried before a scripted
// answer.
std::optional<std::vector<uint8_t>> RamLoaderDevice::Scripted(uint8_t command) {
  if (!setup_.faults) return std::nullopt;
  // Counts the uses of a fault limited to `times` (0: always).
  auto take = [this](const Fault& f, int64_t times) {
    // Only a use that really plays is counted. With a limit of 2, counts 0 and 1 play, and the
    // third request falls through to the next rule.
    int64_t& count = Uses(f);
    if (times > 0 && count >= times) return false;
    ++count;
    return true;
  };
  // The call to take stays last in the condition because it counts: a fault for another command
  // must not use up its limit.
  if (auto f = setup_.faults->Find(setup_.channel, kFaultRamLoaderSilent);
      f && !f->args.empty() && f->args[0] == command && take(*f, f->args.size() > 1 ? f->args[1] : 0))
    return Bytes();
  if (auto f = setup_.faults->Find(setup_.channel, kFaultRamLoaderAnswer);
      f && f->args.size() >= 3 && f->args[0] == command && take(*f, f->args[2])) {
    Bytes payload;
    for (size_t i = 3; i < f->args.size(); ++i) PutWord(payload, static_cast<uint32_t>(f->args[i]));
    // One word makes 4 bytes and is padded to 16, five words stay at 20, and no words leave the
    // payload empty.
    if (!payload.empty() && payload.size() < 16) payload.resize(16, 0);
    return Reply(static_cast<uint8_t>(f->args[1]), payload);
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> RamLoaderDevice::Answer(const std::vector<uint8_t>& frame) {
  // Clears the delay of an earlier key reply, which would otherwise hold back this one too.
  replyDelayMs_ = 0;
  // A frame the host cannot have built: refused as a bad request.
  if (frame.size() < kOverhead || (size_t{frame[0]} | size_t{frame[1]} << 8) != frame.size() ||
      FrameCrc(frame.data(), frame.size() - 4) != Word(&frame[frame.size() - 4]))
    return Refused(kReasonBadRequest);
  const uint8_t command = frame[2];
  std::optional<Bytes> reply = Scripted(command);
  if (reply && reply->empty()) return std::nullopt;
  if (!reply) {
    // A scripted answer skips this, so the command leaves flash and session state untouched.
    reply = Supported(command) ? Dispatch(command, frame[3], frame.data() + 4, frame.size() - kOverhead)
                               : Refused(kReasonNewerCommand);
  }
  if (!reply) return std::nullopt;
  // Byte 2 is the reply code, so a dump that was refused or failed keeps its size.
  if (command == kFlashDump && (*reply)[2] == kReplyFlashDump && setup_.faults) {
    if (auto f = setup_.faults->Find(setup_.channel, kFaultRamLoaderDumpSize); f && !f->args.empty()) {
      int64_t& count = Uses(*f);
      if (f->args.size() < 2 || count < f->args[1]) {
        ++count;
        Bytes payload(reply->begin() + 4, reply->end() - 4);
        // The size is clamped at zero: 1024 bytes with a delta of -1500 give an empty payload,
        // while a delta of 4 appends four filler bytes.
        payload.resize(static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(payload.size()) + f->args[0])),
                       0xA5);
        // Rebuilding the frame renews its length and CRC, so the host sees a valid frame that
        // merely carries the wrong amount of data.
        reply = Reply(kReplyFlashDump, payload);
      }
    }
  }
  // Numbering starts at 1 and includes scripted replies and refusals of readable frames. Silent
  // outcomes and refusals of malformed frames return earlier and are not counted.
  ++replies_;
  if (setup_.faults) {
    // Comes after any resizing, since building a new frame would compute a correct CRC again.
    // Flipping one bit is enough to make the check fail.
    if (auto f = setup_.faults->Find(setup_.channel, kFaultCorruptCrc); f && f->Names(replies_)) reply->back() ^= 1;
  }
  return reply;
}

// The payload pointer leads into the host's frame, and n leaves out the header and CRC. Returning
// nullopt means the command was taken but gets no reply.
std::optional<std::vector<uint8_t>> RamLoaderDevice::Dispatch(uint8_t command, uint8_t sub, const uint8_t* p,
                                                              size_t n) {
  const DeviceIdentity& id = setup_.identity;
  switch (command) {
    case kHandshake:
      return Reply(kReplyHandshake);
    case kGetFlashId:
      return Reply(kReplyData, FlashRegions(true));
    case kGetFlashRegionsInfo:
      return Reply(kReplyFlashRegionsInfo, FlashRegions(false));
    case kGetMetrics:
      return Reply(kReplyData, OsMetrics());
    case kGetDspOsMetrics:
      return Reply(kReplyData, FileBlock("dspos-metrics.bin", 168));
    case kGetKernelMetrics:
      return Reply(kReplyData, KernelMetrics());
    case kGetAppMetrics:
      return Reply(kReplyData, FileBlock("app-metrics.bin", 112));
    case kGetInstallerMetrics:
      return Reply(kReplyData, FileBlock("installer-metrics.bin", 128));
    case kGetSvn:
      return Reply(kReplyData, FileBlock("svn.bin", 1, 0xFF));
    case kGetMemCfgTable: {
      const auto table = device_->Table();
      // A missing table is still answered with the normal reply code, but with an empty payload.
      return Reply(kReplyMemCfgTable, table ? table->Encode() : Bytes());
    }
    case kLal:
      return ActionLog(p, n);
    case kUsbms:
      return ModeValue(kReplyUsbms, id.usbmsValues, p, n);
    case kHis:
      return ModeValue(kReplyHis, id.hisValues, p, n);
    case kHashBootrom:
      return HashBootrom();
    case kGetHardwareIdOverride:
      return Reply(kReplyHardwareIdOverride, Words({id.hwidOverrideMask, id.hwidOverride}));
    case kVendorId: {
      // Byte 0 tells whether a vendor id exists, and bytes 2 and 3 hold its low 16 bits. An id of
      // 0x0102 gives 01 00 02 01, and no id gives four zeros.
      Bytes out{static_cast<uint8_t>(id.vendorId ? 1 : 0), 0, 0, 0};
      const uint32_t vendor = id.vendorId.value_or(0);
      out[2] = static_cast<uint8_t>(vendor);
      out[3] = static_cast<uint8_t>(vendor >> 8);
      return Reply(kReplyVendorId, out);
    }
    case kGetDevicePin:
      return Reply(kReplyDevicePin, Words({id.pin}));
    case kFixMisc:
      // Nothing to remap: success, no blocks remapped, no bad blocks.
      return Reply(kReplyFixMisc, Words({1, 0, 0}));
    case kAppstoreNuke:
      return AppstoreNuke();
    case kSuperNuke:
      return SuperNuke();
    case kRemoveInstaller:
      return RemoveInstaller();
    case kAddOsExtended:
      return AddOsExtended();
    case kUpgradeMct:
      return UpgradeMct();
    case kResizeMct:
      return ResizeMct(p, n);
    case kEraseAllMct:
      return EraseAllMct();
    case kGetNumUmps:
      return NumUmps();
    case kGetUmpInfo:
      return UmpInfo(p, n);
    case kEraseSector:
      return Erase(p, n);
    case kFlashDataErase:
    case kFlashDataWrite:
      return FlashData(command, p, n);
    case kComplete:
      writeBlock_ = 0xFFFFFFFFu;
      return Reply(kReplyCompleteDone);
    case kDoCrcVerify:
      return CrcVerify(p, n);
    case kFlashDump:
      return Dump(p, n);
    case kCryptStart:
    case kRawCryptStart:
      return CryptStart(command == kRawCryptStart, p, n);
    case kCryptDump:
    case kRawCryptDump:
      return CryptDump(command == kRawCryptDump, p, n);
    case kCryptFinish:
    case kRawCryptFinish:
      return CryptFinish(command == kRawCryptFinish);
    case kCryptKey:
    case kRawCryptKey: {
      Bytes reply = CryptKey(command == kRawCryptKey);
      if (setup_.faults && reply[2] != kReplyCommandFailed && reply[2] != kReplyDumpError) {
        // Only a successful key is delayed; errors go at once. Waits of 3 and 1000 ms give 3 ×
        // 1000 + 500 = 3500 ms, which falls midway through the fourth wait.
        if (auto f = setup_.faults->Find(setup_.channel, kFaultRamLoaderGetKeyLate); f && f->args.size() >= 2)
          replyDelayMs_ = f->args[0] < 0 ? -1 : static_cast<int>(f->args[0] * f->args[1] + f->args[1] / 2);
      }
      return reply;
    }
    case kTunnel:
      if (sub != kRamLoaderTunnelSubCommand) return Refused(kReasonBadRequest);
      if (!tunnel_) return Refused(kReasonNewerCommand);
      // The tunnel answers through its own sender, so its messages bypass Answer and are neither
      // numbered nor altered by the channel's faults.
      tunnel_->OnMessage(p, n);
      return std::nullopt;
    case kFreshnessSeal:
      // Sealed; the host reads no answer.
      return std::nullopt;
    // Only records the mode. OnPacket looks for it after each packet and does the actual leaving.
    case kExit:
      // An erased OS region leaves nothing to start but the bootrom.
      exitMode_ = device_->ModeAfterExit();
      return std::nullopt;
    default:
      return Refused(kReasonUnknownCommand);
  }
}

bool ReadDeviceFlashGeometry(const std::string& deviceName, FlashGeometry* geometry, std::string* error) {
  std::string text;
  // A folder without a readable file counts as success with the default shape; only text that
  // fails to parse is an error.
  if (!ReadWholeFile(DeviceFolderPath(deviceName) / "flash", &text)) {
    *geometry = FlashGeometry{};
    return true;
  }
  return ParseFlashGeometry(text, geometry, error);
}

namespace {

// Ties one RamLoaderDevice to a channel. If the geometry or the flash store cannot be loaded,
// device_ stays null and the channel opens but ignores every packet.
class RamLoaderPersonality : public Personality {
 public:
  explicit RamLoaderPersonality(SimulatedDevice& device) {
    FlashGeometry geometry;
    std::string error;
    if (!ReadDeviceFlashGeometry(device.Name(), &geometry, &error)) {
      device.LogEvent("RAM loader: " + error);
      return;
    }
    flash_ = FlashStore::Open(DeviceFolderPath(device.Name()), geometry, &error);
    if (!flash_) {
      device.LogEvent("RAM loader: " + error);
      return;
    }
    const std::vector<uint8_t> metrics = StartedRamImageMetrics(device.Name());
    RamLoaderSetup setup;
    setup.folder = DeviceFolderPath(device.Name());
    setup.identity = device.Identity();
    // The version is the little-endian word at offset 8, so at least 12 bytes are needed. Shorter
    // or absent metrics give 0, which turns version checks off.
    setup.protocolVersion = metrics.size() >= 12 ? Word(&metrics[8]) : 0;
    setup.faults = &device.Faults();
    device_ = std::make_unique<RamLoaderDevice>(*flash_, setup);
    metrics_ = metrics;
  }

  void OnOpen(ChannelContext& channel) override {
    if (!device_) return;
    // The factory is copied under the lock and called after its release, so it may itself use
    // functions that take this non-recursive lock.
    RamLoaderTunnelFactory factory;
    {
      Registry& r = TheRegistry();
      std::lock_guard<std::mutex> hold(r.lock);
      factory = r.tunnel;
    }
    if (!factory) return;
    auto* sim = dynamic_cast<SimChannel*>(&channel);
    // A weak pointer keeps the tunnel from prolonging the channel's life. Once the channel is
    // gone, or if it is not a SimChannel, messages are dropped.
    std::weak_ptr<SimChannel> weak = sim ? sim->weak_from_this() : std::weak_ptr<SimChannel>();
    TunnelSender send = [weak](const std::vector<uint8_t>& message) {
      if (auto held = weak.lock()) {
        Packet out;
        out.bytes = MakeRamLoaderFrame(kRamLoaderTunnelCommand, kRamLoaderTunnelSubCommand, message);
        held->SendToHost(std::move(out));
      }
    };
    device_->SetTunnel(factory(channel.Device(), metrics_, send));
  }

  void OnPacket(ChannelContext& channel, const Packet& packet) override {
    if (!device_) return;
    std::optional<std::vector<uint8_t>> reply = device_->Answer(packet.bytes);
    // Nonzero includes -1, which SendLater discards.
    if (reply && device_->ReplyDelayMs() != 0) {
      SendLater(channel, std::move(*reply), device_->ReplyDelayMs());
    } else if (reply) {
      Packet out;
      out.bytes = std::move(*reply);
      channel.SendToHost(std::move(out));
    }
    // The exit mode stays set, so leaving_ keeps a later packet from running the exit steps twice.
    if (device_->ExitMode() && !leaving_) {
      leaving_ = true;
      // The RAM image is gone with the exit.
      {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> hold(r.lock);
        r.started.erase(channel.Device().Name());
      }
      channel.Device().SetMode(*device_->ExitMode());
      channel.CloseFromDevice();
    }
  }

 private:
  // A reply that takes its time (the dump key): sent from a timer thread
  // while the channel is open; never for a negative delay.
  static void SendLater(ChannelContext& channel, std::vector<uint8_t> reply, int delayMs) {
    auto* sim = dynamic_cast<SimChannel*>(&channel);
    if (delayMs < 0 || !sim) return;
    std::weak_ptr<SimChannel> weak = sim->weak_from_this();
    // The thread owns the reply bytes and does not touch the personality, which may be destroyed
    // before the delay ends. Packets that arrive meanwhile are answered normally and can overtake
    // this reply.
    std::thread([weak, reply = std::move(reply), delayMs]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      if (auto held = weak.lock()) {
        Packet out;
        out.bytes = std::move(reply);
        held->SendToHost(std::move(out));
      }
    }).detach();
  }

  // Declared before device_ so that it is destroyed after it; the device keeps a reference to this
  // store.
  std::unique_ptr<FlashStore> flash_;
  std::unique_ptr<RamLoaderDevice> device_;
  std::vector<uint8_t> metrics_;
  bool leaving_ = false;
};

}  // namespace

std::unique_ptr<Personality> MakeRamLoaderPersonality(SimulatedDevice& device) {
  return std::make_unique<RamLoaderPersonality>(device);
}

void RegisterRamLoaderFaultKinds() {
  for (const char* kind : {kFaultRamLoaderAnswer, kFaultRamLoaderSilent, kFaultRamLoaderDumpSize,
                           kFaultRamLoaderGetKeyLate, kFaultRamLoaderCryptChunk})
    RegisterFaultKind(kind);
}

void RegisterRamLoaderPersonality() {
  RegisterRamLoaderFaultKinds();
  RegisterPersonality(kRamLoaderChannelName, MakeRamLoaderPersonality);
  // The handler has to run before the personality is built, because the constructor reads the
  // metrics only once.
  SetRamImageStartedHandler([](SimulatedDevice& device, const std::vector<uint8_t>& image,
                               const std::vector<uint8_t>& metrics) {
    {
      Registry& r = TheRegistry();
      std::lock_guard<std::mutex> hold(r.lock);
      // Starting another image on the same device replaces the earlier metrics.
      r.started[device.Name()] = metrics;
    }
    device.LogEvent("RAM loader running, image of " + std::to_string(image.size()) + " bytes");
  });
}

}  // namespace devsim
