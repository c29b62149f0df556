/*
 * Plays the device end of the boot channel. OnPacket checks a frame's length and CRC, lets a
 * scripted fault answer first, then dispatches on the command word; Answer builds and numbers the
 * replies. A secure upload has to run setup, writes, verify, execute in that order; setup_,
 * verified_, base_ and image_ carry the progress between packets, and a later write or setup drops
 * the verification. Execute hands the image to a process-wide handler and, like exit, leaves
 * through a detached thread so that the answer goes out before the channel closes.
 */
#include "platform/devsim/bootrom/BootromPersonality.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/com/ComTypes.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/device/SettingsFile.h"
#include "platform/devsim/simulator/SimChannel.h"
#include "platform/devsim/simulator/SimulatedDevice.h"
#include "platform/devsim/simulator/Simulator.h"
#include "platform/devsim/ramloader/DeviceFlash.h"

namespace devsim {

namespace {

// Wire values of the protocol, kept apart from the host's code on purpose:
// the simulated device is a peer, not a copy of the client.
constexpr uint32_t kAck = 6, kNak = 21;
constexpr uint32_t kOk = 0x80000000u, kUnknownCommand = 0x80000001u, kBadCrc = 0x80000002u,
                   kBadLength = 0x80000004u, kMissingSetup = 0x80000007u, kMissingVerify = 0x80000008u,
                   kOutsideRange = 0x80000009u, kInvalidImage = 0x8000000Au;
constexpr uint32_t kRamImageTag = 0xD7D32D1Fu;
constexpr uint32_t kSignatureTag = 0xD7C82D1Fu;
// The record ends just before the image's last 4 bytes. Within it the signature length is at
// offset 36, the signature at 40 and the tag at 176.
constexpr size_t kSignatureRecord = 180;
constexpr HRESULT kUnexpectedTransportChannel = static_cast<HRESULT>(0x80040005u);

// The public half of the test signing key (RSA-1024, e = 3).
constexpr const char* kTestPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGdMA0GCSqGSIb3DQEBAQUAA4GLADCBhwKBgQD2uT0lETRG9YzWFvIv+ka+Mwjc\n"
    "4YglIQU62KMMKzmcJ8/7KOyIv2CdDyT2GGugpxERVmpOvsj3mLZ2txvND886HnND\n"
    "XgiVYM2haIWpXnQZPF85auwrBxcHxIII143xMug4TIiOoLgEOIBpkwu8xou6yDlY\n"
    "Yvt8jcTzo6x/0vGEmwIBAw==\n"
    "-----END PUBLIC KEY-----\n";

uint32_t Word(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
void PutWord(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The CRC covers the frame from byte 4 on, because the first four bytes hold the CRC itself. A
// length under 4 would wrap the subtraction; OnPacket asks for 12 bytes first and Answer builds at
// least 20.
uint32_t FrameCrc(const uint8_t* frame, size_t length) {
  return static_cast<uint32_t>(crc32(0L, frame + 4, static_cast<uInt>(length - 4)));
}

// Allocated once and not freed, so the mutex stays valid for device threads that still run while
// static objects are destroyed.
std::mutex& HandlerLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
// Used with HandlerLock() held, since one thread may set the handler while a device thread starts
// an image.
RamImageStartedHandler& Handler() {
  static RamImageStartedHandler* handler = new RamImageStartedHandler;
  return *handler;
}

// One readable .pem file in the folder is enough to replace the built-in test key, even if its
// text later fails to parse. A missing folder only sets ec, which leaves the loop empty and the
// test key in use.
std::vector<std::string> PublicKeys(const std::string& deviceName) {
  std::vector<std::string> keys;
  std::error_code ec;
  std::filesystem::path folder = DeviceFolderPath(deviceName) / "keys";
  for (auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string text;
    if (entry.path().extension() == ".pem" && ReadWholeFile(entry.path(), &text)) keys.push_back(text);
  }
  if (keys.empty()) keys.push_back(kTestPublicKey);
  return keys;
}

// Checks a SHA-1 signature over the message with one key. Text that does not parse as a public key
// counts as a refusal, so the caller simply goes on to its next key.
bool VerifiesWith(const std::string& pem, const uint8_t* message, size_t length, const uint8_t* signature,
                  size_t signatureLength) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!key) {
    OPENSSL_thread_stop();  // see below
    return false;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, signature, signatureLength, message, length) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  // A refused signature leaves errors in this thread's OpenSSL state. The
  // device's threads may still be ending when the process exits, so the
  // state goes now rather than with the thread.
  OPENSSL_thread_stop();
  return ok;
}

class BootromPersonality : public Personality {
 public:
  // An old bootrom is not secure whatever its metrics say: it refuses setup and verify, so with
  // secure_ set it could never take an upload. The size is tested before the word at 124, which
  // needs bytes 124 to 127.
  explicit BootromPersonality(SimulatedDevice& device) : settings_(ReadBootromSettings(device.Name())) {
    std::vector<uint8_t> metrics = device.BootromMetrics();
    secure_ = !settings_.old && (metrics.size() < 128 || Word(&metrics[124]) == 0);
  }

  void OnPacket(ChannelContext& channel, const Packet& packet) override {
    const std::vector<uint8_t>& in = packet.bytes;
    // The ping is two bytes without header or CRC, so it must be recognised before the frame
    // check, which would refuse it as too short.
    if (in.size() == 2 && in[0] == 0x06 && in[1] == 0x06) {
      Answer(channel, 0, 0, kAck, kOk);
      return;
    }
    if (in.size() < 12 || Word(&in[4]) != in.size() || Word(&in[0]) != FrameCrc(in.data(), in.size())) {
      // Echoes as much of the header as arrived: a 10-byte packet gives back its sequence number
      // with command 0. seq_ keeps the value of the last good frame.
      uint16_t seq = in.size() >= 10 ? static_cast<uint16_t>(in[8] | in[9] << 8) : 0;
      uint16_t command = in.size() >= 12 ? static_cast<uint16_t>(in[10] | in[11] << 8) : 0;
      Answer(channel, seq, command, kNak, kBadCrc);
      return;
    }
    // Kept as a member because the handlers below answer with the sequence number of the request
    // in hand.
    seq_ = static_cast<uint16_t>(in[8] | in[9] << 8);
    const uint16_t command = static_cast<uint16_t>(in[10] | in[11] << 8);
    const uint8_t* payload = in.data() + 12;
    const size_t length = in.size() - 12;
    // A scripted answer takes the command's place, so nothing below runs and the upload state does
    // not change.
    if (Scripted(channel, command)) return;
    switch (command) {
      case 0xF001: {
        std::vector<uint8_t> metrics = channel.Device().BootromMetrics();
        Answer(channel, seq_, command, kAck, kOk, metrics);
        return;
      }
      case 0xF002:
        Answer(channel, seq_, command, kAck, kOk);
        // Nothing to start when the OS region is erased.
        LeaveLater(channel, DeviceModeAfterExit(channel.Device().Name()));
        return;
      case 0xF003:
        channel.Device().LogEvent("freshness seal");
        Answer(channel, seq_, command, kAck, kOk);
        return;
      case 0xF004:
        WriteRam(channel, payload, length);
        return;
      case 0xF005:
        ExecuteRam(channel, payload, length);
        return;
      case 0xF006:
        Password(channel, payload, length);
        return;
      case 0xF008:
        Nuke(channel.Device());
        Answer(channel, seq_, command, kAck, kOk);
        return;
      case 0xF009:
        // Leaving the switch leads to the unknown-command refusal at the end.
        if (settings_.old) break;
        Setup(channel, payload, length);
        return;
      case 0xF00A:
        if (settings_.old) break;
        Verify(channel);
        return;
      default:
        break;
    }
    Answer(channel, seq_, command, kNak, kUnknownCommand);
  }

  // Static because the open hook of the nuke channel calls it without a personality object. The
  // tries go back to the maximum together with the password.
  static void Nuke(SimulatedDevice& device) {
    device.UpdateIdentity([](DeviceIdentity& id) {
      id.passwordSha1.clear();
      id.passwordLeft = id.passwordMaximum;
    });
    NukeDeviceFlash(device.Name());
    device.LogEvent("nuked: password cleared, partitions erased");
  }

 private:
  // Lays out CRC, length, sequence, command, response and status in 20 bytes, then the data. The
  // command's high byte is replaced with 0xFF, so 0xF004 comes back as 0xFF04.
  void Answer(ChannelContext& channel, uint16_t seq, uint16_t command, uint32_t response, uint32_t status,
              const std::vector<uint8_t>& data = {}) {
    std::vector<uint8_t> frame(20 + data.size(), 0);
    PutWord(&frame[4], static_cast<uint32_t>(frame.size()));
    // Counted before the faults are asked, so the first reply is number 1; pings and refusals
    // count too.
    ++replies_;
    if (auto f = channel.Device().Faults().Find(channel.ChannelName(), kFaultWrongSequence); f && f->Names(replies_))
      ++seq;
    frame[8] = static_cast<uint8_t>(seq);
    frame[9] = static_cast<uint8_t>(seq >> 8);
    frame[10] = static_cast<uint8_t>(command);
    frame[11] = 0xFF;
    PutWord(&frame[12], response);
    PutWord(&frame[16], status);
    if (!data.empty()) std::memcpy(&frame[20], data.data(), data.size());
    // Computed last because it covers the fields above, a shifted sequence number included. The
    // corrupt-crc fault then flips one bit of the finished value and leaves the rest of the frame
    // right.
    uint32_t crc = FrameCrc(frame.data(), frame.size());
    if (auto f = channel.Device().Faults().Find(channel.ChannelName(), kFaultCorruptCrc); f && f->Names(replies_))
      crc ^= 1;
    PutWord(&frame[0], crc);
    Packet packet;
    packet.bytes = std::move(frame);
    channel.SendToHost(std::move(packet));
  }

  // A scripted answer for the command ("bootrom-answer" fault), used
  // `times` times (every time without a count).
  bool Scripted(ChannelContext& channel, uint16_t command) {
    auto f = channel.Device().Faults().Find(channel.ChannelName(), kFaultBootromAnswer);
    // The arguments are command, response, status and an optional count. With a count of 2, two
    // matching requests are scripted and the third reaches its normal handler.
    if (!f || f->args.size() < 3 || f->args[0] != command) return false;
    if (f->args.size() >= 4 && scriptedUsed_ >= f->args[3]) return false;
    ++scriptedUsed_;
    Answer(channel, seq_, command, static_cast<uint32_t>(f->args[1]), static_cast<uint32_t>(f->args[2]));
    return true;
  }

  // ramEnd is the last usable byte, hence the - 1. With the default range, 256 bytes at 0x080FFF00
  // end on 0x080FFFFF and pass, while 257 do not. The 64-bit sum cannot wrap, and a length of zero
  // is refused.
  bool InRam(uint64_t start, uint64_t length) const {
    return length > 0 && start >= settings_.ramStart && start + length - 1 <= settings_.ramEnd;
  }

  // Begins an upload of a declared size and discards an earlier image with its verification. Bytes
  // that are not written afterwards stay zero and still count in the CRC and the signature.
  void Setup(ChannelContext& channel, const uint8_t* payload, size_t length) {
    if (length != 8) return Answer(channel, seq_, 0xF009, kNak, kBadLength);
    uint32_t base = Word(payload), total = Word(payload + 4);
    if (!InRam(base, total)) return Answer(channel, seq_, 0xF009, kNak, kOutsideRange);
    setup_ = true;
    verified_ = false;
    base_ = base;
    image_.assign(total, 0);
    Answer(channel, seq_, 0xF009, kAck, kOk);
  }

  void WriteRam(ChannelContext& channel, const uint8_t* payload, size_t length) {
    if (length < 8) return Answer(channel, seq_, 0xF004, kNak, kBadLength);
    uint32_t address = Word(payload), count = Word(payload + 4);
    // The count must match what follows the 8-byte head: a 24-byte payload has to say 16.
    if (count > 256 || count != length - 8) return Answer(channel, seq_, 0xF004, kNak, kBadLength);
    if (secure_ && !setup_) return Answer(channel, seq_, 0xF004, kNak, kMissingSetup);
    if (!InRam(address, count)) return Answer(channel, seq_, 0xF004, kNak, kOutsideRange);
    // After a setup a write must lie wholly inside the declared window, even where RAM goes on
    // beyond it.
    if (setup_) {
      if (address < base_ || uint64_t{address} + count > uint64_t{base_} + image_.size())
        return Answer(channel, seq_, 0xF004, kNak, kOutsideRange);
    } else {
      // Without a setup the image grows from the first write.
      if (image_.empty()) base_ = address;
      // The first write fixed base_, so a lower address has no place in the buffer.
      if (address < base_) return Answer(channel, seq_, 0xF004, kNak, kOutsideRange);
      // Gaps are filled with zeros. After 256 bytes at 0x08001000, a write of 16 bytes at
      // 0x08001200 has offset 512 and makes the image 528 bytes long.
      if (uint64_t{address} - base_ + count > image_.size()) image_.resize(address - base_ + count, 0);
    }
    std::memcpy(&image_[address - base_], payload + 8, count);
    // Without this, an image could be verified, changed and then executed.
    verified_ = false;
    Answer(channel, seq_, 0xF004, kAck, kOk);
  }

  // Reads the image from its end: an inverted CRC-32 of all that precedes it, and before that the
  // signature record. In a 1000-byte image the CRC is at 996, the record at 816, and bytes 0 to
  // 815 are signed. The minimum size keeps these subtractions from wrapping.
  bool ImageVerifies(const std::string& deviceName) const {
    const size_t n = image_.size();
    if (n < 4 + kSignatureRecord + 16) return false;
    if (Word(&image_[n - 4]) != ~static_cast<uint32_t>(crc32(0L, image_.data(), static_cast<uInt>(n - 4))))
      return false;
    const size_t record = n - 4 - kSignatureRecord;
    const uint8_t* r = &image_[record];
    uint32_t sigLength = Word(r + 36);
    // At most 128 signature bytes keeps the read inside the record: 40 + 128 is 168, short of the
    // tag at 176.
    if (Word(r + 176) != kSignatureTag || sigLength == 0 || sigLength > 128) return false;
    for (const std::string& key : PublicKeys(deviceName))
      if (VerifiesWith(key, image_.data(), record, r + 40, sigLength)) return true;
    return false;
  }

  // A refusal leaves setup and image in place, so the host may write again and ask once more.
  void Verify(ChannelContext& channel) {
    if (!setup_) return Answer(channel, seq_, 0xF00A, kNak, kMissingSetup);
    if (!ImageVerifies(channel.Device().Name())) {
      channel.Device().LogEvent("uploaded RAM image refused");
      return Answer(channel, seq_, 0xF00A, kNak, kInvalidImage);
    }
    verified_ = true;
    Answer(channel, seq_, 0xF00A, kAck, kOk);
  }

  void ExecuteRam(ChannelContext& channel, const uint8_t* payload, size_t length) {
    if (length != 4) return Answer(channel, seq_, 0xF005, kNak, kBadLength);
    if (secure_ && !verified_) return Answer(channel, seq_, 0xF005, kNak, kMissingVerify);
    uint32_t address = Word(payload);
    // Applies to a bootrom that is not secure as well. The 16 bytes are needed because the word at
    // offset 12 is read next.
    if (image_.size() < 16 || address != base_ || Word(&image_[4]) != kRamImageTag)
      return Answer(channel, seq_, 0xF005, kNak, kInvalidImage);
    std::vector<uint8_t> metrics;
    // This word is an address in RAM, turned into an offset by taking base_ off. If the 128 bytes
    // do not fit in the image, metrics stays empty and the image starts all the same.
    uint32_t metricsAddress = Word(&image_[12]);
    if (metricsAddress >= base_ && uint64_t{metricsAddress} - base_ + 128 <= image_.size())
      metrics.assign(image_.begin() + (metricsAddress - base_), image_.begin() + (metricsAddress - base_) + 128);
    channel.Device().LogEvent("RAM image started at " + std::to_string(base_));
    // Copied under the lock and called after its release, so a handler that itself sets or reads
    // the handler does not deadlock.
    RamImageStartedHandler handler;
    {
      std::lock_guard<std::mutex> hold(HandlerLock());
      handler = Handler();
    }
    if (handler) handler(channel.Device(), image_, metrics);
    // Sent after the handler has returned, so the host hears of the start once the handler's work
    // is done.
    Answer(channel, seq_, 0xF005, kAck, kOk);
    LeaveLater(channel, DeviceMode::RamLoader);
  }

  void Password(ChannelContext& channel, const uint8_t* payload, size_t length) {
    if (length != 20) return Answer(channel, seq_, 0xF006, kNak, kBadLength);
    SimulatedDevice& device = channel.Device();
    bool probe = true;
    // Twenty 0xFF bytes only ask for the tries left; they are not passed to CheckPassword and are
    // refused if a password is set.
    for (size_t i = 0; i < 20; ++i) probe = probe && payload[i] == 0xFF;
    bool accepted = !device.HasPassword() || (!probe && device.CheckPassword(payload));
    uint32_t maximum = 0, left = 0;
    // Read after the check, so the answer carries the count as it stands once this attempt is
    // over.
    device.PasswordCounts(&maximum, &left);
    std::vector<uint8_t> tries(4);
    PutWord(tries.data(), left);
    Answer(channel, seq_, 0xF006, accepted ? kAck : kNak, kOk, tries);
  }

  // The answer goes first; then the boot channel closes and the device
  // changes mode.
  void LeaveLater(ChannelContext& channel, DeviceMode mode) {
    auto* sim = dynamic_cast<SimChannel*>(&channel);
    if (!sim) return;
    // The thread shares ownership of the channel and has its own copy of the delay, so it does not
    // need the personality when it wakes.
    std::shared_ptr<SimChannel> held = sim->shared_from_this();
    int delay = settings_.closeDelayMs;
    std::thread([held, mode, delay] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      held->Device().SetMode(mode);
      held->CloseFromDevice();
    }).detach();
  }

  BootromSettings settings_;
  // When set, a write needs a setup first and an execute needs a verify.
  bool secure_ = true;
  uint16_t seq_ = 0;
  int64_t replies_ = 0;
  int64_t scriptedUsed_ = 0;
  bool setup_ = false;
  bool verified_ = false;
  uint32_t base_ = 0;
  std::vector<uint8_t> image_;
};

}  // namespace

BootromSettings ReadBootromSettings(const std::string& deviceName) {
  BootromSettings settings;
  for (const auto& [key, value] : ReadSettingsFile(deviceName, "bootrom")) {
    std::istringstream words(value);
    if (key == "old") {
      int v = 0;
      if (words >> v) settings.old = v != 0;
    } else if (key == "ram") {
      std::string a, b;
      // Both bounds must be there or the defaults stay. Base 0 accepts hexadecimal with 0x as well
      // as decimal.
      if (words >> a >> b) {
        settings.ramStart = static_cast<uint32_t>(std::strtoul(a.c_str(), nullptr, 0));
        settings.ramEnd = static_cast<uint32_t>(std::strtoul(b.c_str(), nullptr, 0));
      }
    }
  }
  return settings;
}

std::unique_ptr<Personality> MakeBootromPersonality(SimulatedDevice& device) {
  return std::make_unique<BootromPersonality>(device);
}

void RegisterBootromPersonality() {
  RegisterFaultKind(kFaultBootromAnswer);
  RegisterPersonality(kBootLoaderChannelName, MakeBootromPersonality);
  // Opening the nuke channel nukes a device in its bootrom; the channel
  // itself is refused as an unexpected transport channel.
  RegisterOpenHook(kBootNukeChannelName, [](SimulatedDevice& device) -> int32_t {
    // In another mode the open goes ahead and nothing is erased.
    if (device.Mode() != DeviceMode::Bootrom) return win::S_OK;
    BootromPersonality::Nuke(device);
    return kUnexpectedTransportChannel;
  });
}

// Replaces the handler for the whole process; an empty one means that images start without a call.
void SetRamImageStartedHandler(RamImageStartedHandler handler) {
  std::lock_guard<std::mutex> hold(HandlerLock());
  Handler() = std::move(handler);
}

RamImageStartedHandler GetRamImageStartedHandler() {
  std::lock_guard<std::mutex> hold(HandlerLock());
  return Handler();
}

}  // namespace devsim
