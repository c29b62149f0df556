/*
 * Carries the Java loader's frames between a host and one JavaVmDevice over two transports. On USB
 * a frame comes as packets; on a serial line it is cut from a byte stream, checked by a CRC and
 * preceded by sync bytes and an optional password round. Both sides build the JavaVmDevice once
 * the handshake succeeds, hand it whole frames and take its replies back through JavaFrameOutput.
 * WireLine joins the serial side to an in-memory wire and moves its work to the device thread.
 * Both registration functions must run before a host can reach either transport.
 */
#include "platform/devsim/java/JavaVmPersonality.h"
#include "platform/devsim/serialboot/SerialBootSettings.h"
#include "platform/devsim/serialboot/SerialBootWire.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/devsim/serial/SerialWire.h"
#include "platform/devsim/simulator/Simulator.h"

namespace devsim {

namespace {

constexpr uint32_t kMaxPayload = 2040;
// Read as a frame header, D6 C1 would be the length 0xC1D6 = 49622.
constexpr uint8_t kSync[] = {0xCA, 0xC1, 0xD6, 0xC1};

// What the journal keeps of a host frame's payload.
std::vector<uint8_t> Head(const std::vector<uint8_t>& payload) {
  return std::vector<uint8_t>(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(payload.size(), 16)));
}

// The CRC runs over the four header bytes, then the payload. The last XOR undoes zlib's own final
// inversion, so the value is the raw CRC register.
uint32_t CheckValue(const uint8_t* header, const uint8_t* payload, size_t length) {
  uLong crc = crc32(0, header, 4);
  // zlib takes a null buffer as a request for the initial value.
  if (length) crc = crc32(crc, payload, static_cast<uInt>(length));
  return static_cast<uint32_t>(crc) ^ 0xFFFFFFFFu;
}

// Reads packets in two states: waiting for a header, or holding one and waiting for its payload.
// vm_ stays null until command 100 arrives and then lives as long as the personality.
class UsbJavaPersonality : public Personality, public JavaFrameOutput {
 public:
  explicit UsbJavaPersonality(SimulatedDevice& device) : device_(device) {}

  void OnOpen(ChannelContext& channel) override {
    channel_ = &channel;
    channel.SendToHost(Packet{{0x01}});
  }

  void OnPacket(ChannelContext& channel, const Packet& packet) override {
    channel_ = &channel;
    if (!haveHeader_) {
      if (packet.bytes.size() != 4) {
        device_.LogEvent("java: a header packet of " + std::to_string(packet.bytes.size()) + " bytes dropped");
        return;
      }
      command_ = packet.bytes[0];
      sub_ = packet.bytes[1];
      // Low byte first: F8 07 gives 248 + 7 * 256 = 2040.
      length_ = static_cast<uint16_t>(packet.bytes[2] | (packet.bytes[3] << 8));
      if (length_ > 0) {
        haveHeader_ = true;
        return;
      }
      // A header with length 0 has no payload packet after it, so the frame is complete here.
      // Waiting would take the next header for a payload.
      return Frame({});
    }
    // Cleared before the frame is handled, so that a refused payload still leaves the reader
    // expecting a header.
    haveHeader_ = false;
    Frame(packet.bytes);
  }

  // The header carries declaredLength while the payload goes out at its real size, which is how a
  // length fault reaches the host. USB frames have no check value, so the last argument is
  // ignored.
  void SendFrame(uint8_t command, uint8_t subCommand, const std::vector<uint8_t>& payload, uint16_t declaredLength,
                 bool) override {
    if (!channel_) return;
    RecordJavaFrame(device_, {true, command, subCommand, declaredLength, true, {}});
    channel_->SendToHost(Packet{{command, subCommand, static_cast<uint8_t>(declaredLength),
                                 static_cast<uint8_t>(declaredLength >> 8)}});
    if (!payload.empty()) channel_->SendToHost(Packet{payload});
  }

  void LeaveLine() override {
    if (channel_) channel_->CloseFromDevice();
  }

 private:
  void Frame(const std::vector<uint8_t>& payload) {
    // Recorded before the tests below, so the journal shows refused frames too.
    RecordJavaFrame(device_, {false, command_, sub_, static_cast<uint16_t>(payload.size()), true, Head(payload)});
    if (payload.size() != length_ || payload.size() > kMaxPayload) return SendFrame(0, 4, {}, 0, false);
    if (!vm_) {
      if (command_ != 100) return SendFrame(0, 4, {}, 0, false);
      vm_ = std::make_unique<JavaVmDevice>(device_, *this);
      return SendFrame(101, 0, {}, 0, false);
    }
    vm_->OnFrame(command_, sub_, payload);
  }

  SimulatedDevice& device_;
  ChannelContext* channel_ = nullptr;
  std::unique_ptr<JavaVmDevice> vm_;
  bool haveHeader_ = false;
  uint8_t command_ = 0, sub_ = 0;
  uint16_t length_ = 0;
};

}  // namespace

void RegisterJavaVmPersonality() {
  RegisterJavaFaultKinds();
  RegisterPersonality(kMorrowkitChannelName,
                      [](SimulatedDevice& device) { return std::make_unique<UsbJavaPersonality>(device); });
}

// Calls the line at once, so the line must be able to take SetReady before this side is fully
// built.
JavaSerialSide::JavaSerialSide(SimulatedDevice& device, JavaSerialLine& line) : device_(device), line_(line) {
  line_.SetReady(true);
}

JavaSerialSide::~JavaSerialSide() = default;

void JavaSerialSide::OnHostReady(bool ready) {
  // Gone is final: a later change of the host's DTR doesn't bring the line back. Dropping pending_
  // below keeps half a frame from being joined to the next link's bytes.
  if (ready || phase_ == Phase::Gone) return;
  phase_ = Phase::Sync;
  pending_.clear();
  vm_.reset();
  line_.SetSpeed(9600);
}

// May be called from inside vm_->OnFrame, so vm_ is left alive here; resetting it would destroy an
// object whose method is still running. OnBytes looks for Gone after each frame instead.
void JavaSerialSide::LeaveLine() {
  phase_ = Phase::Gone;
  pending_.clear();
  device_.LogEvent("java: the serial line is left");
  line_.SetReady(false);
}

void JavaSerialSide::SendFrame(uint8_t command, uint8_t subCommand, const std::vector<uint8_t>& payload,
                               uint16_t declaredLength, bool spoilCheck) {
  if (phase_ == Phase::Gone) return;
  std::vector<uint8_t> frame{command, subCommand, static_cast<uint8_t>(declaredLength),
                             static_cast<uint8_t>(declaredLength >> 8)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  // The check covers the header with the declared length and the payload really sent, so a length
  // fault alone still goes out with a matching check.
  uint32_t check = CheckValue(frame.data(), payload.data(), payload.size());
  if (spoilCheck) check ^= 0x00FF00FFu;
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(check >> (8 * i)));
  RecordJavaFrame(device_, {true, command, subCommand, declaredLength, !spoilCheck, {}});
  line_.Send(frame.data(), frame.size());
}

// Drops everything received so far, since after a bad length or check the start of the next frame
// can't be known.
void JavaSerialSide::Refuse(uint8_t reason) {
  pending_.clear();
  SendFrame(0, reason, {}, 0, false);
}

// Bytes may arrive split or joined in any way. The loop takes sync bytes and whole frames from the
// front of pending_ until what is left is incomplete.
void JavaSerialSide::OnBytes(const uint8_t* bytes, size_t length) {
  if (phase_ == Phase::Gone) return;
  pending_.insert(pending_.end(), bytes, bytes + length);
  for (;;) {
    // The sync bytes, answered 3, start a new link whatever came before: a
    // pseudo-terminal shows no dropped DTR, and as a frame header they
    // would be refused anyway (a length past 2040).
    if (pending_.size() >= 4 && std::equal(kSync, kSync + 4, pending_.begin())) {
      pending_.erase(pending_.begin(), pending_.begin() + 4);
      if (phase_ != Phase::Sync && phase_ != Phase::Handshake) {
        vm_.reset();
        line_.SetSpeed(9600);
      }
      phase_ = Phase::Handshake;
      uint8_t three = 3;
      line_.Send(&three, 1);
      continue;
    }
    if (phase_ == Phase::Sync || phase_ == Phase::Handshake) {
      if (phase_ == Phase::Sync) {
        // Anything else before the sync bytes is noise.
        size_t keep = 0;
        while (keep < pending_.size() && keep < 4 && pending_[keep] == kSync[keep]) ++keep;
        // A mismatch drops one byte and tries again: 00 CA C1 D6 C1 loses the 00, then matches at
        // the top of the loop. A matching but short start is kept for more bytes.
        if (keep < pending_.size()) {
          pending_.erase(pending_.begin());
          continue;
        }
        return;
      }
      if (pending_.size() < 4 && std::equal(pending_.begin(), pending_.end(), kSync)) return;
    }
    if (pending_.size() < 4) return;
    uint16_t declared = static_cast<uint16_t>(pending_[2] | (pending_[3] << 8));
    // Refused as soon as the header is in, without waiting for a payload of up to 65535 bytes.
    if (declared > kMaxPayload) {
      RecordJavaFrame(device_, {false, pending_[0], pending_[1], declared, true, {}});
      return Refuse(4);
    }
    // Header, payload and check value: a declared length of 5 needs 13 bytes.
    if (pending_.size() < 8u + declared) return;
    uint32_t received = pending_[4 + declared] | (pending_[5 + declared] << 8) | (pending_[6 + declared] << 16) |
                        (static_cast<uint32_t>(pending_[7 + declared]) << 24);
    bool right = received == CheckValue(pending_.data(), pending_.data() + 4, declared);
    uint8_t command = pending_[0], sub = pending_[1];
    std::vector<uint8_t> payload(pending_.begin() + 4, pending_.begin() + 4 + declared);
    // Taken out before the frame is handled, because LeaveLine and Refuse clear pending_ and these
    // offsets would then be past its end.
    pending_.erase(pending_.begin(), pending_.begin() + 8 + declared);
    RecordJavaFrame(device_, {false, command, sub, declared, right, Head(payload)});
    if (!right) {
      Refuse(2);
      continue;
    }
    ++hostFrames_;
    OnFrame(command, sub, payload);
    // The count covers frames with a right check over the life of this side, across new syncs.
    // With an argument of 3 the third such frame is still handled before the line is left.
    if (auto closeAfter = device_.Faults().Find(kMorrowkitChannelName, kFaultCloseAfter);
        closeAfter && !closeAfter->args.empty() && hostFrames_ >= static_cast<uint64_t>(closeAfter->args[0]))
      LeaveLine();
    if (phase_ == Phase::Gone) return;
  }
}

// A break out of the switch means the host is accepted and leads to the welcome at the end; every
// other path returns. Without a password, 100 is enough; with one, 102 reports the attempts left
// and 101 must bring 20 bytes.
void JavaSerialSide::OnFrame(uint8_t command, uint8_t subCommand, const std::vector<uint8_t>& payload) {
  switch (phase_) {
    case Phase::Handshake:
    case Phase::Password: {
      if (phase_ == Phase::Handshake && command == 100) {
        if (!device_.HasPassword()) break;
        uint32_t maximum = 0, left = 0;
        device_.PasswordCounts(&maximum, &left);
        phase_ = Phase::Password;
        return SendFrame(102, 0, {static_cast<uint8_t>(left)}, 1, false);
      }
      if (phase_ == Phase::Password && command == 101 && payload.size() == 20) {
        if (device_.CheckPassword(payload.data())) break;
        uint32_t maximum = 0, left = 0;
        device_.PasswordCounts(&maximum, &left);
        if (left > 0) return SendFrame(102, 0, {static_cast<uint8_t>(left)}, 1, false);
        // With no attempt left the host has to begin again with 100.
        phase_ = Phase::Handshake;
        device_.LogEvent("java: no password attempt left");
        return SendFrame(107, 0, {}, 0, false);
      }
      return SendFrame(0, 4, {}, 0, false);
    }
    case Phase::Connected:
      if (command == 102 && payload.size() == 4) {
        // High byte first, unlike the frame length: 00 01 C2 00 is 115200. The answer below goes
        // out before the switch, still at the old speed.
        uint32_t speed = (static_cast<uint32_t>(payload[0]) << 24) | (payload[1] << 16) | (payload[2] << 8) | payload[3];
        SendFrame(100, 0, {}, 0, false);
        device_.LogEvent("java: line speed " + std::to_string(speed));
        line_.SetSpeed(speed);
        return;
      }
      return vm_->OnFrame(command, subCommand, payload);
    default:
      return;
  }
  // Welcome: the link is up.
  phase_ = Phase::Connected;
  vm_ = std::make_unique<JavaVmDevice>(device_, *this);
  SendFrame(101, 0, {}, 0, false);
}

namespace {

// The device's end of an in-memory serial line, run on the device thread.
class WireLine : public JavaSerialLine, public std::enable_shared_from_this<WireLine> {
 public:
  WireLine(std::shared_ptr<SimulatedDevice> device, std::shared_ptr<SerialWire> wire)
      : device_(std::move(device)), wire_(std::move(wire)) {}
  // Kept out of the constructor because shared_from_this needs a shared_ptr that already owns the
  // object. The listener holds a weak pointer, since the line owns the wire and a strong one would
  // close a cycle.
  void Start() {
    side_ = std::make_unique<JavaSerialSide>(*device_, *this);
    std::weak_ptr<WireLine> self = shared_from_this();
    wire_->SetDeviceListener([self] {
      if (auto line = self.lock()) line->device_->Thread().Post([line] { line->Drain(); });
    });
  }
  void Send(const uint8_t* bytes, size_t length) override { wire_->Write(SerialWire::kDevice, bytes, length); }
  void SetSpeed(uint32_t baud) override { wire_->SetSpeed(SerialWire::kDevice, baud); }
  void SetReady(bool ready) override { wire_->SetDtr(SerialWire::kDevice, ready); }
  // A Drain already posted may still run after this; it finds no side and returns.
  void Stop() {
    wire_->DetachDevice();
    side_.reset();
  }

 private:
  void Drain() {
    if (!side_) return;
    bool hostReady = wire_->Dsr(SerialWire::kDevice);
    // Handled before the bytes, so whatever arrived along with a dropped DTR is read as the start
    // of a new link.
    if (!hostReady) side_->OnHostReady(false);
    std::vector<uint8_t> bytes = wire_->TakeAll(SerialWire::kDevice);
    if (!bytes.empty() && side_) side_->OnBytes(bytes.data(), bytes.size());
  }

  std::shared_ptr<SimulatedDevice> device_;
  std::shared_ptr<SerialWire> wire_;
  std::unique_ptr<JavaSerialSide> side_;
};

struct Lines {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<WireLine>> byDevice;
};

// Never destroyed, so it stays usable while other statics are torn down at exit.
Lines& TheLines() {
  static Lines* lines = new Lines;
  return *lines;
}

}  // namespace

void RegisterJavaSerialLines() {
  platform::SetComPortProvider([](int number) -> std::unique_ptr<platform::SerialPort> {
    for (const auto& device : Simulator::Instance().Attached()) {
      DeviceIdentity id = device->Identity();
      if (id.connector != 1 || id.port != static_cast<uint32_t>(number)) continue;
      // A device with serial-boot settings answers with its boot code.
      if (HasSerialBootFile(device->Name())) return OpenSerialBootWire(device);
      if (device->Mode() != DeviceMode::Os) continue;
      auto wire = std::make_shared<SerialWire>();
      auto line = std::make_shared<WireLine>(device, wire);
      std::shared_ptr<WireLine> previous;
      {
        Lines& lines = TheLines();
        std::lock_guard<std::mutex> hold(lines.lock);
        // Only the map is touched under the lock; the old line is stopped later, on the device
        // thread. A first open finds a null entry here.
        previous = std::exchange(lines.byDevice[device->Name()], line);
      }
      // The old line is detached before the new one starts, so two sides don't serve one device
      // name together. The locals are captured by reference and must outlive the call.
      device->Thread().Call([&] {
        if (previous) previous->Stop();
        line->Start();
      });
      device->LogEvent("serial line opened on COM" + std::to_string(number));
      return MakeHostSerialPort(wire);
    }
    return nullptr;
  });
}

}  // namespace devsim
