/*
 * Answers the flash loader protocol for a simulated device. A packet reaches the personality's
 * OnPacket, goes to RamLoaderDevice::Answer, which checks the frame and picks a handler by command
 * byte, and the handler's reply frame goes back on the same channel. Handlers check payload
 * length, then range and alignment, before they touch the flash store shared by all of them. An
 * exit command gets no reply; it records the next device mode, which OnPacket applies before it
 * closes the channel.
 */
#include "platform/devsim/RamLoaderPersonality.h"

#include <openssl/sha.h>
#include <zlib.h>

#include <cstring>
#include <mutex>

#include "platform/devsim/BootromPersonality.h"
#include "platform/devsim/DeviceFolder.h"
#include "platform/devsim/SimulatedDevice.h"

namespace devsim {

namespace {

// Two length bytes, command, sub-command and the four CRC bytes.
constexpr size_t kOverhead = 8;
// The largest reply payload the host's 16380-byte buffer takes.
constexpr size_t kMaxReplyPayload = 16380 - kOverhead;
constexpr size_t kOsMetricsSize = 128;

enum : uint8_t {
  kHandshake = 176,
  kGetFlashId = 177,
  kGetFlashRegionsInfo = 180,
  kComplete = 192,
  kGetMetrics = 216,
  kDoCrcVerify = 220,
  kFlashDump = 221,
  kEraseSector = 238,
  kExit = 239,
  kFlashDataErase = 253,
  kFlashDataWrite = 254,
};

enum : uint8_t {
  kReplyCompleteDone = 6,
  kReplyOverflow = 17,
  kReplyCommandFailed = 21,
  kReplyData = 200,
  kReplyCrcVerify = 204,
  kReplyFlashDump = 205,
  kReplyRangeError = 206,
  kReplyMisaligned = 207,
  kReplyHandshake = 208,
  kReplyFlashRegionsInfo = 210,
  kReplyEraseSector = 222,
  kReplyFlashData = 223,
};

// Reasons of a refused command (4 is kept for "newer than this loader").
constexpr uint8_t kReasonUnknownCommand = 1;
// Covers both a broken frame and a payload too short for its command.
constexpr uint8_t kReasonBadRequest = 2;

// Reads four bytes unchecked, so callers test the payload length first. Widening before the shift
// keeps a top byte of 0x80 or more out of the sign bit of an int.
uint32_t Word(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutWord(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t FrameCrc(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}

std::vector<uint8_t> Reply(uint8_t code, const std::vector<uint8_t>& payload = {}) {
  return MakeRamLoaderFrame(code, 0, payload);
}

// The braces make a one-byte payload holding the reason, not a vector of that size.
std::vector<uint8_t> Refused(uint8_t reason) { return Reply(kReplyCommandFailed, {reason}); }

}  // namespace

// The length field counts the whole frame and has 16 bits, so a payload may hold at most 65527
// bytes. An empty payload gives an 8-byte frame that starts 8, 0.
std::vector<uint8_t> MakeRamLoaderFrame(uint8_t command, uint8_t subCommand, const std::vector<uint8_t>& payload) {
  const size_t total = payload.size() + kOverhead;
  std::vector<uint8_t> frame(total);
  frame[0] = static_cast<uint8_t>(total);
  frame[1] = static_cast<uint8_t>(total >> 8);
  frame[2] = command;
  frame[3] = subCommand;
  if (!payload.empty()) std::memcpy(frame.data() + 4, payload.data(), payload.size());
  const uint32_t crc = FrameCrc(frame.data(), total - 4);
  for (int i = 0; i < 4; ++i) frame[total - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
  return frame;
}

RamLoaderDevice::RamLoaderDevice(FlashStore& flash, std::vector<uint8_t> osMetrics)
    : flash_(flash), osMetrics_(std::move(osMetrics)) {
  // Without metrics the host still gets a full-sized block, 128 zero bytes.
  if (osMetrics_.empty()) osMetrics_.assign(kOsMetricsSize, 0);
}

// The size test must come first: the later tests read the header and subtract 4 from the size. The
// sub-command counts towards the CRC but does not affect the choice of handler.
std::optional<std::vector<uint8_t>> RamLoaderDevice::Answer(const std::vector<uint8_t>& frame) {
  // A frame the host cannot have built: refused as a bad request.
  if (frame.size() < kOverhead || (size_t{frame[0]} | size_t{frame[1]} << 8) != frame.size() ||
      FrameCrc(frame.data(), frame.size() - 4) != Word(&frame[frame.size() - 4]))
    return Refused(kReasonBadRequest);
  const uint8_t command = frame[2];
  const uint8_t* p = frame.data() + 4;
  const size_t n = frame.size() - kOverhead;
  switch (command) {
    case kHandshake:
      return Reply(kReplyHandshake);
    case kGetMetrics:
      return Reply(kReplyData, osMetrics_);
    case kGetFlashId:
      return Reply(kReplyData, FlashRegions(true));
    case kGetFlashRegionsInfo:
      return Reply(kReplyFlashRegionsInfo, FlashRegions(false));
    case kEraseSector:
      return Erase(p, n);
    case kFlashDataErase:
    case kFlashDataWrite:
      return FlashData(command, p, n);
    case kComplete:
      return Reply(kReplyCompleteDone);
    case kDoCrcVerify:
      return CrcVerify(p, n);
    case kFlashDump:
      return Dump(p, n);
    case kExit: {
      // An erased OS region leaves nothing to start but the bootrom.
      const FlashGeometry& g = flash_.Geometry();
      exitMode_ = flash_.IsErased(g.base, g.Size()) ? DeviceMode::Bootrom : DeviceMode::Os;
      // Silence here is not an error; the caller has to look at ExitMode() after this call.
      return std::nullopt;
    }
    default:
      return Refused(kReasonUnknownCommand);
  }
}

// The id form is three words: chip id, first address, last address. The other form puts a flash
// type word in front and the block size, 0 for NOR, at the end.
std::vector<uint8_t> RamLoaderDevice::FlashRegions(bool idForm) const {
  const FlashGeometry& g = flash_.Geometry();
  std::vector<uint8_t> out;
  if (idForm) {
    PutWord(out, g.chipId);
  } else {
    PutWord(out, g.nand ? 2u : 0u);
    PutWord(out, g.chipId);
  }
  PutWord(out, g.base);
  // The last address is inclusive: base 0 with size 0x800000 gives 0x7FFFFF.
  PutWord(out, g.base + g.Size() - 1);
  if (!idForm) PutWord(out, g.nand ? g.blockSize : 0u);
  return out;
}

// The payload is address, count, a 20-byte SHA-1 digest at offset 8 and the type at offset 28,
// hence the 32-byte minimum. The address must be the start of an erase unit: in a unit at 0x10000
// of 0x10000 bytes, 0x10100 is answered as misaligned.
std::vector<uint8_t> RamLoaderDevice::Erase(const uint8_t* p, size_t n) {
  if (n < 32) return Refused(kReasonBadRequest);
  const uint32_t address = Word(p), count = Word(p + 4), type = Word(p + 28);
  uint32_t start = 0, size = 0;
  if (!flash_.UnitOf(address, &start, &size) || count > size) return Reply(kReplyRangeError);
  if (start != address) return Reply(kReplyMisaligned);
  bool erase = true;
  // Type 2 skips the erase when the first count bytes already hash to the host's digest. Other
  // types erase unconditionally.
  if (type == 2) {
    std::vector<uint8_t> bytes(count);
    uint8_t digest[SHA_DIGEST_LENGTH];
    flash_.Read(start, count, bytes.data());
    SHA1(bytes.data(), bytes.size(), digest);
    erase = std::memcmp(digest, p + 8, SHA_DIGEST_LENGTH) != 0;
  }
  if (erase && !flash_.EraseUnit(start)) return Reply(kReplyRangeError);
  flash_.Journal({kEraseSector, address, count, erase});
  // 1 tells the host the unit was erased, 0 that its contents were kept.
  return Reply(kReplyEraseSector, {static_cast<uint8_t>(erase ? 1 : 0)});
}

std::vector<uint8_t> RamLoaderDevice::FlashData(uint8_t command, const uint8_t* p, size_t n) {
  if (n < 8) return Refused(kReasonBadRequest);
  const uint32_t address = Word(p), trimmed = Word(p + 4);
  const uint32_t sent = static_cast<uint32_t>(n - 8);
  // Trimmed bytes stand for erased bytes, which programming leaves alone,
  // but they still have to lie inside the flash.
  if (!flash_.Contains(address, sent) || !flash_.Contains(address, sent + trimmed)) return Reply(kReplyRangeError);
  if (address % 2 != 0) return Reply(kReplyMisaligned);
  if (sent > 0 && !flash_.Program(address, p + 8, sent)) return Reply(kReplyRangeError);
  // The journal records the untrimmed length: a 264-byte payload with 256 trimmed bytes programs
  // 256 and is logged as 512.
  flash_.Journal({command, address, sent + trimmed, false});
  return Reply(kReplyFlashData);
}

std::vector<uint8_t> RamLoaderDevice::CrcVerify(const uint8_t* p, size_t n) {
  if (n < 12) return Refused(kReasonBadRequest);
  const uint32_t start = Word(p), length = Word(p + 4), seed = Word(p + 8);
  if (!flash_.Contains(start, length)) return Reply(kReplyRangeError);
  if (start % 4 != 0 || length % 4 != 0) return Reply(kReplyMisaligned);
  // zlib's CRC complements in and out; the register stays uncomplemented.
  uLong crc = ~seed & 0xFFFFFFFFu;
  std::vector<uint8_t> chunk(0x10000);
  for (uint32_t done = 0; done < length;) {
    // The last chunk may be short: a length of 0x18000 is read as 0x10000, then 0x8000.
    const uint32_t size = std::min<uint32_t>(length - done, static_cast<uint32_t>(chunk.size()));
    flash_.Read(start + done, size, chunk.data());
    crc = crc32(crc, chunk.data(), size);
    done += size;
  }
  std::vector<uint8_t> out;
  // Undoes zlib's final complement to give the raw register. A length of 0 returns the seed
  // unchanged; seed 0xFFFFFFFF returns the complement of the usual CRC-32.
  PutWord(out, ~static_cast<uint32_t>(crc));
  return Reply(kReplyCrcVerify, out);
}

std::vector<uint8_t> RamLoaderDevice::Dump(const uint8_t* p, size_t n) {
  if (n < 8) return Refused(kReasonBadRequest);
  const uint32_t address = Word(p), count = Word(p + 4);
  if (!flash_.Contains(address, count)) return Reply(kReplyRangeError);
  // At most 16372 bytes fit in one reply, so the host must split longer dumps.
  if (count > kMaxReplyPayload) return Reply(kReplyOverflow);
  std::vector<uint8_t> bytes(count);
  flash_.Read(address, count, bytes.data());
  return Reply(kReplyFlashDump, bytes);
}

// A flash file that can't be read counts as success with the default geometry; false comes from
// the parser alone.
bool ReadDeviceFlashGeometry(const std::string& deviceName, FlashGeometry* geometry, std::string* error) {
  std::string text;
  if (!ReadWholeFile(DeviceFolderPath(deviceName) / "flash", &text)) {
    *geometry = FlashGeometry{};
    return true;
  }
  return ParseFlashGeometry(text, geometry, error);
}

namespace {

class RamLoaderPersonality : public Personality {
 public:
  // On failure this logs and returns with device_ still null, which makes OnPacket ignore all
  // packets.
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
    std::string metrics;
    // The result is not checked because empty metrics are valid input for RamLoaderDevice.
    ReadWholeFile(DeviceFolderPath(device.Name()) / "os-metrics.bin", &metrics);
    device_ = std::make_unique<RamLoaderDevice>(*flash_, std::vector<uint8_t>(metrics.begin(), metrics.end()));
  }

  void OnPacket(ChannelContext& channel, const Packet& packet) override {
    if (!device_) return;
    std::optional<std::vector<uint8_t>> reply = device_->Answer(packet.bytes);
    if (reply) {
      Packet out;
      out.bytes = std::move(*reply);
      channel.SendToHost(std::move(out));
    }
    // ExitMode() stays set once given, so leaving_ keeps later packets from changing the mode and
    // closing the channel again.
    if (device_->ExitMode() && !leaving_) {
      leaving_ = true;
      channel.Device().SetMode(*device_->ExitMode());
      channel.CloseFromDevice();
    }
  }

 private:
  // Must stay declared before device_, which holds a reference to the store: members are destroyed
  // in reverse order.
  std::unique_ptr<FlashStore> flash_;
  std::unique_ptr<RamLoaderDevice> device_;
  bool leaving_ = false;
};

}  // namespace

std::unique_ptr<Personality> MakeRamLoaderPersonality(SimulatedDevice& device) {
  return std::make_unique<RamLoaderPersonality>(device);
}

void RegisterRamLoaderPersonality() {
  RegisterPersonality(kRamLoaderChannelName, MakeRamLoaderPersonality);
  // The started image is neither parsed nor run; its size is logged and the behaviour comes from
  // the personality registered above.
  SetRamImageStartedHandler([](SimulatedDevice& device, const std::vector<uint8_t>& image, const std::vector<uint8_t>&) {
    device.LogEvent("RAM loader running, image of " + std::to_string(image.size()) + " bytes");
  });
}

}  // namespace devsim
