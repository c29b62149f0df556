/*
 * Plays the device side of a serial boot protocol. OnBytes collects what the host sends, and
 * Process cuts it into wakes, three-byte command frames and payloads according to the current
 * state; OnFrame and OnPayload act on them and reply through Answer. A session must go through a
 * wake, a 'B' frame and four zero bytes before other commands are heard. Flash contents sit behind
 * SerialBootMemory, traffic goes to a journal shared by the process, and configured faults alter
 * the replies. The functions at the end prepare, read and write a device's memory without a
 * session.
 */
#include "platform/devsim/serialboot/SerialBootDevice.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/serialboot/SerialBootMemory.h"
#include "platform/devsim/simulator/SimulatedDevice.h"

namespace devsim {

namespace {

constexpr uint8_t kAck = 0x06, kNak = 0x15, kEot = 0x04, kSoh = 0x01, kReauth = 0x7F;
constexpr uint8_t kWake[4] = {0x0E, 0xAA, 0x0F, 0xF0};
constexpr uint32_t kHighestSpeed = 921600;
constexpr uint32_t kStartSpeed = 9600;
constexpr uint32_t kAllocationTable = 0x3FF4010;
constexpr uint32_t kMarkerAddress = 0x3FF6000;
constexpr uint32_t kInformationBlock = 0x3FFC020;
constexpr uint32_t kFixedUse = 0x3FF0000;

// The device's own CRC-16 (reflected 0x8408, start 0) and keystream.
uint16_t Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  }
  return crc;
}

// The state in x carries over from byte to byte, so a block must be run through in order from i =
// 0. Just the low 8 bits of i enter the step.
uint8_t KeystreamByte(uint16_t* x, uint32_t i) {
  // One step of the generator: a CRC-16 table lookup computed bit by bit.
  uint16_t c = static_cast<uint16_t>((*x ^ (i & 0xFF)) & 0xFF);
  for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0x8408) : c >> 1;
  *x = static_cast<uint16_t>(c ^ (*x >> 8));
  return static_cast<uint8_t>(*x);
}

// Little-endian: 10 40 FF 03 gives 0x03FF4010. The top byte is widened first because shifting an
// int into its sign bit would spoil the value.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v);
  Put16(out, v >> 16);
}

struct Journals {
  std::mutex lock;
  std::map<std::string, std::vector<SerialBootUnit>> byDevice;
};

Journals& TheJournals() {
  // Allocated once and not destroyed, so a device that still records while the process shuts down
  // finds it intact.
  static Journals* journals = new Journals;
  return *journals;
}

// Shows at most 16 bytes; a longer run gets its total length at the end, which keeps log lines
// short for big data blocks.
std::string HexLine(const uint8_t* bytes, size_t length) {
  std::string out;
  char text[4];
  for (size_t i = 0; i < std::min<size_t>(length, 16); ++i) {
    std::snprintf(text, sizeof text, "%02X", bytes[i]);
    out += (i ? " " : "") + std::string(text);
  }
  if (length > 16) out += " ... (" + std::to_string(length) + " bytes)";
  return out;
}

}  // namespace

void RegisterSerialBootFaultKinds() {
  for (const char* kind : {kFaultSerialBootSilent, kFaultSerialBootRefuse, kFaultSerialBootReauth,
                           kFaultSerialBootBadCrc, kFaultSerialBootWriteNak, kFaultSerialBootNoEot,
                           kFaultSerialBootNoise, kFaultSerialBootHangup, kFaultSerialBootEraseFail,
                           kFaultSerialBootProgramZero})
    RegisterFaultKind(kind);
}

// Returns a copy made under the lock, so the caller can go through it while a device goes on
// recording. An unknown name gives an empty list.
std::vector<SerialBootUnit> SerialBootJournal(const std::string& deviceName) {
  Journals& j = TheJournals();
  std::lock_guard<std::mutex> hold(j.lock);
  auto it = j.byDevice.find(deviceName);
  return it == j.byDevice.end() ? std::vector<SerialBootUnit>() : it->second;
}

void ClearSerialBootJournal(const std::string& deviceName) {
  Journals& j = TheJournals();
  std::lock_guard<std::mutex> hold(j.lock);
  j.byDevice.erase(deviceName);
}

// The constructor leaves memory_ unset and it is filled in here, so a device must be made through
// Open. Null means that the settings or the memory could not be opened.
std::unique_ptr<SerialBootDevice> SerialBootDevice::Open(SimulatedDevice& device, SerialBootLine& line,
                                                         std::string* error) {
  SerialBootSettings settings;
  if (!ReadSerialBootSettings(device.Name(), &settings, error)) return nullptr;
  std::unique_ptr<SerialBootDevice> boot(new SerialBootDevice(device, line, settings));
  boot->memory_ = SerialBootMemory::Open(DeviceFolderPath(device.Name()), settings.flashType, error);
  if (!boot->memory_) return nullptr;
  return boot;
}

SerialBootDevice::SerialBootDevice(SimulatedDevice& device, SerialBootLine& line, SerialBootSettings settings)
    : device_(device), line_(line), settings_(std::move(settings)) {}

SerialBootDevice::~SerialBootDevice() = default;

// The unit carries hostSpeed_, so callers set that before they record. The journal lock is
// released before the event is logged.
void SerialBootDevice::Record(bool toHost, const uint8_t* bytes, size_t length, bool dropped) {
  SerialBootUnit unit{toHost, hostSpeed_, dropped, std::vector<uint8_t>(bytes, bytes + length)};
  {
    Journals& j = TheJournals();
    std::lock_guard<std::mutex> hold(j.lock);
    j.byDevice[device_.Name()].push_back(std::move(unit));
  }
  device_.LogEvent(std::string("serialboot ") + (toHost ? "sent " : "received ") +
                   std::to_string(hostSpeed_) + (dropped ? " dropped " : " ") + HexLine(bytes, length));
}

bool SerialBootDevice::FaultNames(const char* kind, int64_t number) const {
  std::optional<Fault> fault = device_.Faults().Find(kSerialBootChannel, kind);
  return fault && fault->Names(number);
}

// Bytes sent at a speed other than the device's are journaled as dropped and do not reach
// pending_. The others join what is left from earlier calls, so a frame may arrive in pieces. A
// delay fault sleeps on the caller's thread, for 10 seconds at most.
void SerialBootDevice::OnBytes(const uint8_t* bytes, size_t length, uint32_t hostSpeed) {
  if (gone_ || length == 0) return;
  if (std::optional<Fault> delay = device_.Faults().Find(kSerialBootChannel, kFaultDelay);
      delay && !delay->args.empty() && delay->args[0] > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(delay->args[0], 10000)));
  hostSpeed_ = hostSpeed;
  if (hostSpeed != speed_) {
    Record(false, bytes, length, true);
    return;
  }
  pending_.insert(pending_.end(), bytes, bytes + length);
  Process();
}

// Asks the line for the host's speed again, since it may have changed after the request arrived.
// On a mismatch the answer is journaled as dropped and not sent.
void SerialBootDevice::Answer(std::vector<uint8_t> bytes) {
  if (gone_ || bytes.empty()) return;
  hostSpeed_ = line_.HostSpeed();
  bool dropped = hostSpeed_ != speed_;
  Record(true, bytes.data(), bytes.size(), dropped);
  if (!dropped) line_.Send(bytes.data(), bytes.size());
}

// Sends at most one countdown byte per call and returns whether more are due, so the caller sets
// the pace. While the host is at another speed it returns true without using up a byte.
bool SerialBootDevice::Tick() {
  if (gone_ || countdownSent_ >= countdown_.size()) return false;
  // The host purges and turns to the start speed first; bytes sent at
  // another speed would be lost.
  if (line_.HostSpeed() != speed_) return true;
  Answer({countdown_[countdownSent_++]});
  return countdownSent_ < countdown_.size();
}

bool SerialBootDevice::StartsWithWake() const {
  return pending_.size() >= 4 && std::equal(kWake, kWake + 4, pending_.begin());
}

// Bytes still in pending_ are kept, and Process goes on to search them for a wake. The speed stays
// as negotiated unless backToStart is set.
void SerialBootDevice::Unsynchronise(bool backToStart) {
  state_ = State::Idle;
  payload_ = Payload::None;
  if (backToStart) speed_ = kStartSpeed;
}

void SerialBootDevice::Expect(Payload payload, size_t count) {
  state_ = State::Payload;
  payload_ = payload;
  need_ = count;
}

// Runs until the buffer is empty, the device has hung up or the current state needs more bytes.
// What is left in pending_ on return is the start of something incomplete.
void SerialBootDevice::Process() {
  while (!gone_ && !pending_.empty()) {
    // Journals the bytes as they are consumed, so the units in the journal follow the protocol's
    // pieces rather than the chunks in which they arrived.
    auto take = [&](size_t n) {
      Record(false, pending_.data(), n, false);
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    };
    switch (state_) {
      case State::Idle: {
        auto at = std::search(pending_.begin(), pending_.end(), kWake, kWake + 4);
        size_t skip = static_cast<size_t>(at - pending_.begin());
        if (at == pending_.end()) {
          // Keep a possible start of the pattern.
          skip = pending_.size() > 3 ? pending_.size() - 3 : 0;
          // Up to three bytes stay behind. If 55 0E AA 0F arrives, 55 goes and the rest waits for
          // a final F0.
          if (skip) take(skip);
          return;
        }
        if (skip) take(skip);
        take(4);
        OnWake();
        break;
      }
      case State::WakeAcked:
      case State::Synchronised: {
        // A frame is SOH, command, EOT. With fewer than three bytes it cannot be judged yet.
        if (pending_.size() < 3 && pending_[0] == kSoh) return;
        // Likewise for what may be the first bytes of a wake; if the second byte already differs
        // there is no need to wait.
        if (pending_.size() < 4 && pending_[0] == kWake[0] && (pending_.size() < 2 || pending_[1] == kWake[1])) {
          if (pending_.size() < 4) return;
        }
        if (StartsWithWake()) {
          take(4);
          // A wake in mid-session starts over at the current speed. The state goes to Idle before
          // OnWake, so that a wake left unanswered does not leave the old session open.
          Unsynchronise(false);
          OnWake();
          break;
        }
        if (pending_.size() >= 3 && pending_[0] == kSoh && pending_[2] == kEot) {
          uint8_t command = pending_[1];
          take(3);
          if (state_ == State::WakeAcked) {
            // After a wake just the 'B' frame is accepted; another command ends the attempt
            // without an answer.
            if (command != 'B') {
              Unsynchronise(false);
              break;
            }
            std::vector<uint8_t> answer = settings_.syncBytes;
            std::optional<Fault> noEot = device_.Faults().Find(kSerialBootChannel, kFaultSerialBootNoEot);
            bool withhold = false;
            // Each listed handshake (or every one, with no numbers) goes without EOT.
            if (noEot) withhold = noEot->args.empty() || noEot->Names(wakes_);
            if (!withhold) answer.push_back(kEot);
            Answer(answer);
            // Without its EOT the handshake cannot go on, so the device falls back to waiting for
            // a new wake.
            state_ = withhold ? State::Idle : State::AwaitZeros;
            break;
          }
          OnFrame(command);
          break;
        }
        // Not a frame: dropped, up to the next byte that could start one.
        size_t junk = 1;
        while (junk < pending_.size() && pending_[junk] != kSoh && pending_[junk] != kWake[0]) ++junk;
        // The first byte goes even if it is SOH or a first wake byte, because the tests above have
        // already ruled it out as a start. This also makes sure that the loop advances.
        take(junk);
        break;
      }
      case State::AwaitZeros: {
        if (pending_.size() < 4) return;
        std::vector<uint8_t> four(pending_.begin(), pending_.begin() + 4);
        take(4);
        // Here NAK is the good answer: it tells the host that the device is synchronised. Other
        // bytes send it back to Idle in silence.
        if (four == std::vector<uint8_t>{0, 0, 0, 0}) {
          Answer({kNak});
          state_ = State::Synchronised;
        } else {
          Unsynchronise(false);
        }
        break;
      }
      case State::Payload: {
        if (pending_.size() < need_) return;
        std::vector<uint8_t> bytes(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(need_));
        take(need_);
        // The state is reset before OnPayload runs because OnPayload may ask for a further
        // payload, as a write header does for its data. Resetting afterwards would wipe that out.
        state_ = State::Synchronised;
        Payload payload = payload_;
        payload_ = Payload::None;
        OnPayload(payload, bytes);
        break;
      }
    }
  }
}

void SerialBootDevice::OnWake() {
  ++wakes_;
  std::optional<Fault> silent = device_.Faults().Find(kSerialBootChannel, kFaultSerialBootSilent);
  if (silent) {
    // A silent fault without a number, or with 0, ignores every wake; with 2 it ignores the first
    // two and answers the third.
    int64_t n = silent->args.empty() ? 0 : silent->args[0];
    if (n == 0 || wakes_ <= n) return;
  }
  if (settings_.otherProgrammer) {
    // The state stays Idle after this answer, so frames that follow are skipped as noise until
    // another wake.
    Answer({'A'});
    return;
  }
  Answer({kAck});
  state_ = State::WakeAcked;
}

// Faults come before the command itself, in a fixed order: hang-up, refusal, then the password
// demand. frames_ counts frames in a synchronised session, including refused ones; the 'B' of the
// handshake is not among them. Commands with a payload are acknowledged here and carried out in
// OnPayload.
void SerialBootDevice::OnFrame(uint8_t command) {
  ++frames_;
  std::vector<uint8_t> noise;
  if (std::optional<Fault> f = device_.Faults().Find(kSerialBootChannel, kFaultSerialBootNoise);
      f && f->args.size() >= 2 && f->args[0] == frames_)
    noise.assign(static_cast<size_t>(std::clamp<int64_t>(f->args[1], 0, 4096)), 0x20);
  if (std::optional<Fault> f = device_.Faults().Find(kSerialBootChannel, kFaultSerialBootHangup);
      f && f->Names(frames_)) {
    // Set before the line is told, and it also stops the loop in Process, so bytes still pending
    // go unread.
    gone_ = true;
    device_.LogEvent("serialboot: hung up");
    line_.HangUp();
    return;
  }
  auto reply = [&](std::vector<uint8_t> bytes) {
    // Noise goes out in one piece with the answer and ahead of it, so the host has to skip it to
    // find the reply.
    noise.insert(noise.end(), bytes.begin(), bytes.end());
    Answer(noise);
  };
  if (std::optional<Fault> f = device_.Faults().Find(kSerialBootChannel, kFaultSerialBootRefuse);
      f && !f->args.empty() && f->args[0] == command) {
    // Arguments are the command and how often to refuse it, counted per command. A count of 0 or
    // none refuses it each time.
    int64_t times = f->args.size() >= 2 ? f->args[1] : 0;
    int64_t& count = refusals_[command];
    if (times == 0 || count < times) {
      ++count;
      reply({kNak});
      return;
    }
  }
  // The password command is exempt, so the host can still give the password on a frame listed
  // here.
  if (FaultNames(kFaultSerialBootReauth, frames_) && command != 'p') {
    reauthPending_ = true;
    reply({kReauth});
    return;
  }
  const bool optional = std::string("UvoHrz").find(static_cast<char>(command)) != std::string::npos;
  // A command that the settings do not know gets the same NAK as an unknown one, before a payload
  // is expected.
  if (optional && !settings_.Knows(static_cast<char>(command))) {
    reply({kNak});
    return;
  }
  std::vector<uint8_t> out;
  switch (command) {
    // In a synchronised session 'B' asks for a new speed, and it is answered with EOT where other
    // commands get ACK.
    case 'B':
      reply({kEot});
      Expect(Payload::Speed, 4);
      return;
    case 'U':
      reply({kAck});
      Expect(Payload::Family, 4);
      return;
    case 'v':
      reply({kAck});
      Expect(Payload::Version, 8);
      return;
    case 'o':
      out = {kAck};
      Put32(&out, static_cast<uint32_t>(settings_.minOsVersion));
      Put32(&out, static_cast<uint32_t>(settings_.minOsVersion >> 32));
      reply(out);
      return;
    case 'I':
      out = {kAck};
      Put16(&out, settings_.flashType);
      reply(out);
      return;
    case 'H': {
      out = {kAck, 'W', 'H', 'M', 'R'};
      Put32(&out, settings_.hardwareId);
      // The name field is a fixed 50 bytes, zero-padded; a longer name is cut and then has no
      // terminator. The whole answer is 1 + 4 + 4 + 50 + 4 = 63 bytes.
      std::vector<uint8_t> name(50, 0);
      std::memcpy(name.data(), settings_.hardwareName.data(), std::min<size_t>(50, settings_.hardwareName.size()));
      out.insert(out.end(), name.begin(), name.end());
      out.insert(out.end(), {'W', 'H', 'M', 'R'});
      reply(out);
      return;
    }
    case 'r':
      out = {kAck};
      Put32(&out, settings_.ramKb * 1024);
      reply(out);
      return;
    case 'R':
      reply({kAck});
      Expect(Payload::ReadRequest, 6);
      return;
    case 'S':
      reply({kAck});
      Expect(Payload::WriteKey, 2);
      return;
    case 'W':
      // Counted per 'W' command, refused or not, so the numbers in the write fault mean attempts
      // and not blocks stored.
      ++writeBlocks_;
      if (FaultNames(kFaultSerialBootWriteNak, writeBlocks_)) {
        reply({kNak});
        return;
      }
      reply({kAck});
      Expect(Payload::WriteHeader, 6);
      return;
    case 'T':
      reply({kAck});
      Expect(Payload::Blank, 8);
      return;
    case 'C':
      reply({kAck});
      Expect(Payload::Erase, 4);
      return;
    case 'p':
      // With no password set the command is refused at once, and the 20 bytes must not follow.
      if (!device_.HasPassword()) {
        reply({kNak});
        return;
      }
      reply({kAck});
      Expect(Payload::Password, 20);
      return;
    case 'z':
      reply({kAck});
      Unsynchronise(false);
      return;
    case 'X': {
      reply({kAck});
      // After the ACK, which still has to go out at the negotiated speed. From here the device
      // listens at 9600 and needs a new wake.
      Unsynchronise(true);
      // Marker 0: the host left the relocation to the device, which
      // counts down while it works (this one moves nothing).
      uint8_t marker[4];
      countdown_.clear();
      countdownSent_ = 0;
      if (memory_->Read(kMarkerAddress, 4, marker) && Get32(marker) == 0 &&
          settings_.compaction != kCompactionSilent) {
        if (settings_.compaction == kCompactionFailed) {
          countdown_.push_back(kCompactionFailed);
        } else {
          // An ordinary setting of 2 queues 2, 1, 0 and then 254. Nothing is sent here; Tick sends
          // the bytes later.
          for (int v = settings_.compaction; v >= 0; --v) countdown_.push_back(static_cast<uint8_t>(v));
          countdown_.push_back(254);
        }
      }
      return;
    }
    default:
      reply({kNak});
  }
}

void SerialBootDevice::OnPayload(Payload payload, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  switch (payload) {
    case Payload::None:
      return;
    case Payload::Speed: {
      uint32_t speed = Get32(bytes.data());
      // A UART runs no faster than this; refusing more also keeps a wake
      // pattern sent after a lost answer from being taken as the new speed,
      // which left the device deaf for good (nothing resets it on a pty).
      if (speed == 0 || speed > kHighestSpeed) {
        Answer({kNak});
        return;
      }
      // Goes out before speed_ changes, since the host is still listening at the old speed.
      Answer({kAck});
      speed_ = speed;  // listens at the new speed from here on
      return;
    }
    case Payload::Family:
      out = {kAck};
      Put16(&out, settings_.scrambleSeed);
      Answer(out);
      return;
    case Payload::Version: {
      // Versions compare as 64-bit numbers, low word first on the wire. A host that is too old
      // gets NAK and the 8 required bytes; an equal version passes. The setting must hold at least
      // 8 bytes.
      if (settings_.requiredVersion) {
        auto value = [](const uint8_t* p) { return Get32(p) | uint64_t{Get32(p + 4)} << 32; };
        const std::vector<uint8_t>& required = *settings_.requiredVersion;
        if (value(bytes.data()) < value(required.data())) {
          out = {kNak};
          out.insert(out.end(), required.begin(), required.end());
          Answer(out);
          return;
        }
      }
      Answer({kAck});
      return;
    }
    case Payload::ReadRequest: {
      uint32_t address = Get32(bytes.data());
      uint32_t length = bytes[4] | uint32_t{bytes[5]} << 8;
      std::vector<uint8_t> data(length);
      if (!memory_->Read(address, length, data.data())) {
        Answer({kNak});
        return;
      }
      ++readBlocks_;
      // The sum covers the data alone, not the ACK or the address. The fault inverts it after the
      // data is read, so the data itself arrives unchanged.
      uint16_t crc = Crc16(data.data(), data.size());
      if (FaultNames(kFaultSerialBootBadCrc, readBlocks_)) crc = static_cast<uint16_t>(~crc);
      out = {kAck};
      out.insert(out.end(), data.begin(), data.end());
      Put16(&out, crc);
      Answer(out);
      return;
    }
    case Payload::WriteKey:
      writeKey_ = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
      Answer({kAck});
      return;
    case Payload::WriteHeader:
      writeHeader_ = bytes;
      writeAddress_ = Get32(bytes.data());
      writeLength_ = bytes[4] | uint32_t{bytes[5]} << 8;
      // No answer yet: the host sends header, data and two CRC bytes in one run, and the reply
      // comes after the last of them.
      Expect(Payload::WriteData, writeLength_ + 2);
      return;
    case Payload::WriteData: {
      // Unlike a read, the sum here includes the 6 header bytes, so a damaged address or length is
      // caught too. It is taken over the data as sent, before descrambling.
      std::vector<uint8_t> summed = writeHeader_;
      summed.insert(summed.end(), bytes.begin(), bytes.end() - 2);
      uint16_t crc = static_cast<uint16_t>(bytes[bytes.size() - 2] | bytes[bytes.size() - 1] << 8);
      if (crc != Crc16(summed.data(), summed.size())) {
        // The byte after NAK tells the causes apart: 0 for a bad sum, 1 for memory that could not
        // be programmed.
        Answer({kNak, 0x00});
        return;
      }
      std::vector<uint8_t> data(bytes.begin(), bytes.end() - 2);
      // Key 0 means that the data is scrambled with the seed given in answer to 'U'; with another
      // key it is stored as received. The keystream restarts for each block, so blocks do not
      // depend on one another.
      if (writeKey_ == 0 && settings_.scrambleSeed != 0) {
        uint16_t x = settings_.scrambleSeed;
        for (uint32_t i = 0; i < data.size(); ++i) data[i] ^= KeystreamByte(&x, i);
      }
      // Zeroes the aligned word around each target after descrambling, so zeros are what gets
      // programmed. Target 0x1006 in a block written at 0x1000 clears data[4] to data[7]; parts of
      // the word outside the block are left alone.
      if (std::optional<Fault> f = device_.Faults().Find(kSerialBootChannel, kFaultSerialBootProgramZero)) {
        for (int64_t target : f->args) {
          uint64_t word = static_cast<uint64_t>(target) & ~uint64_t{3};
          for (uint64_t a = word; a < word + 4; ++a)
            if (a >= writeAddress_ && a < uint64_t{writeAddress_} + data.size()) data[a - writeAddress_] = 0;
        }
      }
      if (!memory_->Program(writeAddress_, data.data(), static_cast<uint32_t>(data.size()))) {
        Answer({kNak, 0x01});
        return;
      }
      Answer({kAck});
      return;
    }
    case Payload::Blank: {
      uint32_t address = Get32(bytes.data());
      uint32_t length = Get32(bytes.data() + 4);
      Answer({memory_->IsBlank(address, length) ? kAck : kNak});
      return;
    }
    case Payload::Erase: {
      uint32_t address = Get32(bytes.data());
      if (std::optional<Fault> f = device_.Faults().Find(kSerialBootChannel, kFaultSerialBootEraseFail)) {
        for (int64_t target : f->args) {
          // Compares 8 KB units, so a target need not be a sector's start: 0x3F53210 refuses
          // erases from 0x3F52000 to 0x3F53FFF. The memory is left untouched.
          if (target >= 0 && (static_cast<uint64_t>(target) & ~uint64_t{0x1FFF}) == (address & ~0x1FFFu)) {
            Answer({kNak});
            return;
          }
        }
      }
      Answer({memory_->EraseSectorAt(address) ? kAck : kNak});
      return;
    }
    case Payload::Password: {
      bool right = device_.CheckPassword(bytes.data());
      uint32_t maximum = 0, left = 0;
      // Read after the check, so a change that the check makes to the counts shows in the answer.
      // The tries left are capped at 255 to fit one byte.
      device_.PasswordCounts(&maximum, &left);
      Answer({right ? kAck : kNak, static_cast<uint8_t>(std::min<uint32_t>(left, 255))});
      return;
    }
  }
}

// Writes what a host expects to find on a new device: the information block and, if the flash
// type's sector count is known, an allocation table entry and the relocation marker. It programs
// without erasing first.
bool PrepareSerialBootMemory(const std::string& deviceName, const SerialBootSettings& settings, std::string* error) {
  std::unique_ptr<SerialBootMemory> memory =
      SerialBootMemory::Open(DeviceFolderPath(deviceName), settings.flashType, error);
  if (!memory) return false;
  std::vector<uint8_t> info(204, 0);
  const uint8_t signature[8] = {0xAB, 0xCD, 0xEF, 'Q', 'o', 'r', ':', 'V'};
  std::memcpy(info.data(), signature, 8);
  info[116] = static_cast<uint8_t>(settings.bootVersion);
  info[117] = static_cast<uint8_t>(settings.bootVersion >> 8);
  info[200] = static_cast<uint8_t>(settings.ramKb);
  info[201] = static_cast<uint8_t>(settings.ramKb >> 8);
  bool ok = memory->Program(kInformationBlock, info.data(), static_cast<uint32_t>(info.size()));
  int n64 = 0;
  if (SerialBootSectorCount(settings.flashType, &n64)) {
    int fileSectors = 5, osSectors = 10;
    switch (settings.flashType) {
      case 0x3008: fileSectors = 30; osSectors = 16; break;
      case 0x5056: fileSectors = 50; osSectors = 28; break;
      case 0x8890: fileSectors = 16; osSectors = 15; break;
      case 0x8892: fileSectors = 5; osSectors = 10; break;
      case 0x8894: fileSectors = 2; osSectors = 5; break;
      case 0x8896: fileSectors = 40; osSectors = 23; break;
      default:
        // Unlisted types get about two thirds for files: 31 sectors split into 2 * 32 / 3 = 21 and
        // 10.
        fileSectors = 2 * (n64 + 1) / 3;
        osSectors = n64 - fileSectors;
    }
    const uint32_t base = memory->FlashBase();
    std::vector<uint8_t> entry;
    Put32(&entry, 0xF50AA05F);
    Put32(&entry, 0);
    Put32(&entry, base);
    Put32(&entry, base + static_cast<uint32_t>(fileSectors) * 0x10000);
    // The OS/apps area ends where the fixed use begins and grows downwards. Ten sectors put its
    // start at 0x3F50000, the default that the chain reader also assumes.
    Put32(&entry, kFixedUse - static_cast<uint32_t>(osSectors) * 0x10000);
    Put32(&entry, kFixedUse);
    // Zeros fill bytes 24 to 39, and the sum covers these 40 bytes. With the sum and the state
    // word the entry comes to 48 bytes.
    entry.resize(40, 0);
    // Plain CRC-32: start 0, no final inversion.
    uint32_t crc = static_cast<uint32_t>(crc32(0xFFFFFFFFul, entry.data(), 40)) ^ 0xFFFFFFFFu;
    // zlib inverts both its start value and its result, which is why 0xFFFFFFFF goes in to start
    // from 0 and the XOR undoes the last inversion.
    Put32(&entry, crc);
    // The low two bits equal to 2 mark the entry as committed; the chain reader skips entries
    // without them.
    Put32(&entry, 2);
    ok = ok && memory->Program(kAllocationTable, entry.data(), static_cast<uint32_t>(entry.size()));
    // Reads back as 0xFFFFFFFE. It must not be 0, which would make the 'X' command start a
    // relocation countdown.
    const uint8_t marker[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    ok = ok && memory->Program(kMarkerAddress, marker, 4);
  }
  if (!ok && error) *error = "the device memory cannot be written";
  return ok;
}

bool PlantSerialBootDeviceBlock(const std::string& deviceName, const SerialBootSettings& settings,
                                const uint8_t block[kSerialBootDeviceBlockSize]) {
  return WriteSerialBootMemory(deviceName, settings, kSerialBootDeviceBlock, block, kSerialBootDeviceBlockSize);
}

// Opens the memory afresh for the call and drops the error text, so false does not tell a failed
// open from a refused range.
bool ReadSerialBootMemory(const std::string& deviceName, const SerialBootSettings& settings, uint32_t address,
                          uint32_t length, uint8_t* out) {
  std::string error;
  std::unique_ptr<SerialBootMemory> memory =
      SerialBootMemory::Open(DeviceFolderPath(deviceName), settings.flashType, &error);
  return memory && memory->Read(address, length, out);
}

bool WriteSerialBootMemory(const std::string& deviceName, const SerialBootSettings& settings, uint32_t address,
                           const uint8_t* data, uint32_t length) {
  std::string error;
  std::unique_ptr<SerialBootMemory> memory =
      SerialBootMemory::Open(DeviceFolderPath(deviceName), settings.flashType, &error);
  return memory && memory->Program(address, data, length);
}

}  // namespace devsim
