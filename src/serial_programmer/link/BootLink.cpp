/*
 * Talks to a device over a serial port in small command frames, each one letter between SOH and
 * EOT, answered by ACK or NAK. OpenPort comes first, then Synchronise wakes the device and agrees
 * the speed; after that the public operations send their letter through Command, which
 * resynchronises or repeats the password when needed, and exchange their own data on the port.
 * ReadInformationBlock fills in the boot version that Has compares, so calls that depend on a
 * capability need it first. CheckFamily leaves the seed that WriteMemory uses to scramble blocks.
 */
#include "serial_programmer/link/BootLink.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/digest/Sha1Digest.h"
#include "platform/core/Wipe.h"
#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/link/Crc16.h"
#include "serial_programmer/link/LinkProgress.h"
#include "serial_programmer/port/SerialTiming.h"
#include "serial_programmer/port/TermiosSerialPort.h"

namespace flintmark {

using namespace link_bytes;

namespace {

constexpr uint8_t kWakePattern[4] = {0x0E, 0xAA, 0x0F, 0xF0};
// This library's version 1.0.0.35 as the device reads it.
constexpr uint8_t kProgrammerVersion[8] = {0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
constexpr uint8_t kFamilyCode[4] = {'Q', 'O', 'R', 0};
// Indexed by the Capability value, so the order must match that enumeration; the numbers
// themselves are not sorted. A boot version of 0x10C0, for example, meets the first four
// thresholds and none of the last four.
constexpr uint32_t kCapabilityThresholds[8] = {0x1090, 0x10B0, 0x10C0, 0x1060, 0x10D0, 0x1100, 0x1100, 0x1110};
// With its ending zero this takes 42 bytes. ReadHardwareRecord copies it to offset 8, so it ends
// at offset 49, ahead of the closing mark at 58; a longer name must still fit in that gap.
constexpr char kBuiltInHardwareName[] = "QOR Corvanthessilaine for Mobitex (Intel)";

void Put16(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

// Low byte first, whatever the host's byte order. A speed of 115200 (0x1C200) goes out as 00 C2 01
// 00.
void Put32(uint8_t* out, uint32_t value) {
  Put16(out, value);
  Put16(out + 2, value >> 16);
}

uint16_t Get16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }

uint32_t Get32(const uint8_t* in) { return Get16(in) | uint32_t{Get16(in + 2)} << 16; }

}  // namespace

// The name field starts at offset 8 and may fill its whole width without an ending zero, so the
// length is bounded by the field.
std::string HardwareRecordName(const uint8_t record[kHardwareRecordSize]) {
  const char* name = reinterpret_cast<const char*>(record + 8);
  return std::string(name, strnlen(name, kHardwareNameField));
}

BootLink::BootLink(int portNumber, uint32_t sessionSpeed, const char* password, bool keepTrying, PortFactory factory,
                   SerialTiming* timing)
    : portNumber_(portNumber),
      sessionSpeed_(sessionSpeed),
      keepTrying_(keepTrying),
      factory_(std::move(factory)),
      timing_(timing ? *timing : RealSerialTiming()) {
  ReplacePassword(password);
}

BootLink::~BootLink() {
  Close();
  platform::WipeString(password_);
  platform::WipeBytes(keystream_, sizeof keystream_);
}

// Null or empty text keeps the password already held, which lets SendPassword(…, nullptr) send the
// current one again. The old text is wiped before the new one is assigned over it.
void BootLink::ReplacePassword(const char* text) {
  if (!text || !*text) return;
  platform::WipeString(password_);
  password_.assign(text);
  hasPassword_ = true;
}

// Opening an open link succeeds without change. The new port becomes a member only after it
// opened, so a failure leaves the link closed. The port is given the address of stop_, hence the
// check that it is valid.
bool BootLink::OpenPort() {
  if (IsOpen()) return true;
  if (!stop_.Valid()) return false;
  std::unique_ptr<SerialPort> port = factory_ ? factory_() : std::make_unique<TermiosSerialPort>(&timing_);
  if (!port || !port->Open(portNumber_, kStartSpeed, &stop_)) return false;
  port_ = std::move(port);
  open_ = true;
  return true;
}

// The session is ended while the port is still open, because EndSession has to send on it. The
// result is that of closing the port, not of ending the session; a link that was not open gives
// false.
bool BootLink::Close() {
  if (!IsOpen()) return false;
  if (synchronised_) EndSession();
  bool closed = port_->Close();
  open_ = false;
  port_.reset();
  return closed;
}

void BootLink::SetStop(bool stop) {
  if (stop)
    stop_.Set();
  else
    stop_.Reset();
}

// A boot version of 0xFFFF counts as having no capability, although as a number it would pass
// every threshold.
bool BootLink::Has(Capability capability) const {
  return bootVersion_ != 0xFFFF && bootVersion_ >= kCapabilityThresholds[static_cast<int>(capability)];
}

bool BootLink::Send(const uint8_t* data, uint32_t length) { return IsOpen() && port_->Write(data, length); }

bool BootLink::ReadByte(uint8_t* byte, int32_t timeoutConstant) {
  return IsOpen() && port_->Read(byte, 1, timeoutConstant);
}

// Reports a lost device once, on the change from DSR on to off. dsrSeen_ is kept only while
// synchronised, so the line's changes during a wake-up are not reported.
void BootLink::DsrWatch(LinkProgress* progress) {
  if (!IsOpen()) return;
  bool dsr = port_->IsDsrOn();
  if (!dsr && dsrSeen_ && progress) progress->OnDeviceGone();
  dsrSeen_ = synchronised_ ? dsr : false;
}

bool BootLink::SendFrame(uint8_t command, LinkProgress* progress) {
  DsrWatch(progress);
  const uint8_t frame[3] = {kSoh, command, kEot};
  return Send(frame, sizeof frame);
}

// Tries 0 to 9 send the wake pattern at startSpeed and try 10 sends it at the session speed, for a
// device still running at that speed. With repeat the round of eleven starts again until it
// succeeds, is stopped or meets another programmer's answer; without it the method gives up after
// one round.
bool BootLink::Synchronisation(uint32_t startSpeed, bool repeat, LinkProgress* progress, FlintmarkMessage* message) {
  if (!IsOpen()) return false;
  port_->SetDtr();
  timing_.Pause(50);
  port_->Purge();
  synchronised_ = false;
  int i = 0;
  for (;;) {
    if (Stopped()) {
      port_->ClearDtr();
      return false;
    }
    DsrWatch(progress);
    if (i == 0) port_->SetSpeed(startSpeed);
    if (i == 10) port_->SetSpeed(sessionSpeed_);
    uint8_t answer = 0;
    bool got = Send(kWakePattern, sizeof kWakePattern) && ReadByte(&answer);
    if (got && answer == kOtherProgrammer) {
      if (message) message->Set(kMessageWrongProgrammer);
      return false;
    }
    if (got && answer == kAck) {
      SendFrame('B', progress);
      bool eot = false;
      uint8_t byte = 0;
      // The device may still have other bytes on the way, so everything up to the EOT that answers
      // 'B' is skipped. A read that fails ends the wait and leaves this try unsuccessful.
      while (!Stopped() && ReadByte(&byte)) {
        if (byte == kEot) {
          eot = true;
          break;
        }
      }
      if (Stopped()) {
        port_->ClearDtr();
        return false;
      }
      if (eot) {
        // A speed of zero is sent on purpose and must be refused with NAK, which shows that the
        // device is reading commands in step. ChangeSpeed sends a real speed in the same exchange
        // and expects ACK.
        const uint8_t zero[4] = {0, 0, 0, 0};
        if (Send(zero, sizeof zero) && ReadByte(&byte) && byte == kNak) {
          // No change is needed when the device answered at the session speed already, either on
          // try 10 or because the start speed is the same.
          bool flag = (i == 10 || startSpeed == sessionSpeed_) ? true : ChangeSpeed(sessionSpeed_);
          if (flag) {
            synchronised_ = true;
            return true;
          }
        }
      }
    }
    if (i == 10) {
      if (repeat) {
        i = 0;
        continue;
      }
      port_->ClearDtr();
      return false;
    }
    ++i;
  }
}

bool BootLink::ChangeSpeed(uint32_t speed) {
  uint8_t byte = 0;
  if (!SendFrame('B', nullptr) || !ReadByte(&byte) || byte != kEot) return false;
  uint8_t value[4];
  Put32(value, speed);
  if (!Send(value, sizeof value) || !ReadByte(&byte) || byte != kAck) return false;
  // The device acknowledges at the old speed, so the host changes its own side only after that ACK
  // and a pause.
  timing_.Pause(50);
  return port_->SetSpeed(speed);
}

bool BootLink::Synchronise(FlintmarkMessage* message) {
  return Synchronisation(kStartSpeed, keepTrying_, nullptr, message);
}

// Tries the session speed for one round first, since the device may have kept it, then falls back
// to the start speed with repeat on, which can go on until stopped. The progress hears of the lost
// link only from try 30, and of its return only if it heard of the loss.
bool BootLink::Resynchronise(LinkProgress* progress, int tryIndex) {
  bool late = progress && tryIndex >= 30;
  if (late) progress->OnLinkLost();
  bool ok = Synchronisation(sessionSpeed_, false, progress, nullptr) ||
            Synchronisation(kStartSpeed, true, progress, nullptr);
  if (ok && late) progress->OnLinkBack();
  return ok;
}

// Tries 0 to 7 go straight to the command as long as DSR is on. From try 8 on each try
// resynchronises first, as does any try with DSR off.
bool BootLink::NeedsResync(int tryIndex) { return !(tryIndex < 8 && IsOpen() && port_->IsDsrOn()); }

// tryIndex is the caller's retry count and decides whether to resynchronise first. kRefused means
// the device answered NAK; silence or an unexpected byte gives kCommandFailed, which callers treat
// as a reason to try again.
BootLink::CommandResult BootLink::Command(uint8_t command, int tryIndex, LinkProgress* progress) {
  if (!IsOpen()) return kCommandFailed;
  if (NeedsResync(tryIndex) && !Resynchronise(progress, tryIndex)) return kCommandFailed;
  uint8_t answer = 0;
  if (!SendFrame(command, progress) || !ReadByte(&answer)) return kCommandFailed;
  if (answer == kAck) return kAcknowledged;
  if (answer == kNak) return kRefused;
  if (answer != kReauthenticate) return kCommandFailed;
  // The device wants the password again: send the one held, then repeat the command once.
  // SendPassword builds on SendFrame and not on Command, so this cannot recurse.
  int tries = -1;
  SendPassword(&tries, nullptr);
  if (!SendFrame(command, progress) || !ReadByte(&answer)) return kCommandFailed;
  if (answer == kAck) return kAcknowledged;
  return answer == kNak ? kRefused : kCommandFailed;
}

bool BootLink::EndSession() {
  if (!synchronised_) return true;
  synchronised_ = false;
  // A device that is gone cannot end its session; asking would only start
  // a resynchronisation that never ends.
  bool acknowledged = IsOpen() && port_->IsDsrOn() && Command('X', 0, nullptr) == kAcknowledged;
  if (IsOpen()) port_->ClearDtr();
  return acknowledged;
}

// A device that refuses 'U' is judged here, by comparing the record with the built-in code. One
// that accepts the record sends a two-byte seed, and a seed of zero counts as failure.
bool BootLink::CheckFamily(const uint8_t record[4]) {
  for (int t = 0; t < kCommandTries; ++t) {
    if (Stopped()) return false;
    CommandResult r = Command('U', t, nullptr);
    if (r == kRefused) return std::memcmp(record, kFamilyCode, 4) == 0;
    if (r != kAcknowledged) continue;
    uint8_t answer = 0, seed[2];
    if (!Send(record, 4) || !ReadByte(&answer) || answer != kAck || !IsOpen() || !port_->Read(seed, 2, 500)) continue;
    scrambleSeed_ = Get16(seed);
    return scrambleSeed_ != 0;
  }
  return false;
}

// A refused 'v' passes the check with answered left false. When the device turns this version
// down, the result is false, and required receives the version it wants only if those eight bytes
// arrive.
bool BootLink::CheckProgrammerVersion(uint8_t required[8], bool* answered) {
  if (answered) *answered = false;
  for (int t = 0; t < kCommandTries; ++t) {
    if (Stopped()) return false;
    CommandResult r = Command('v', t, nullptr);
    if (r == kRefused) return true;
    if (r != kAcknowledged) continue;
    if (answered) *answered = true;
    uint8_t answer = 0;
    if (!Send(kProgrammerVersion, sizeof kProgrammerVersion) || !ReadByte(&answer)) continue;
    if (answer == kAck) return true;
    if (answer == kNak) {
      uint8_t wanted[8] = {};
      if (IsOpen() && port_->Read(wanted, 8, 500) && required) std::memcpy(required, wanted, 8);
      return false;
    }
  }
  return false;
}

bool BootLink::ReadMinimumOsVersion(uint8_t out[8]) {
  for (int t = 0; t < kCommandTries; ++t) {
    if (Stopped()) return false;
    if (Command('o', t, nullptr) != kAcknowledged) continue;
    if (port_->Read(out, 8, 500)) return true;
  }
  return false;
}

bool BootLink::ReadFlashType(uint16_t* type) {
  for (int t = 0; t < kCommandTries; ++t) {
    if (Stopped()) return false;
    if (Command('I', t, nullptr) != kAcknowledged) continue;
    uint8_t value[2];
    if (!port_->Read(value, 2, 500)) continue;
    // Types with an empty top digit are reported as 0 unless the boot version has LowFlashType:
    // 0x0089 becomes 0 while 0x1089 is passed on.
    uint16_t v = Get16(value);
    *type = ((v & 0xF000) != 0 || Has(Capability::LowFlashType)) ? v : 0;
    return true;
  }
  return false;
}

bool BootLink::ReadHardwareRecord(uint8_t out[kHardwareRecordSize]) {
  for (int t = 0; t < kCommandTries; ++t) {
    if (Stopped()) return false;
    CommandResult r = Command('H', t, nullptr);
    // A device that refuses 'H' gets a record built here in the same layout, so callers need no
    // special case. Its id bytes 00 01 01 01 are read below as 0x01010100.
    if (r == kRefused) {
      std::memset(out, 0, kHardwareRecordSize);
      std::memcpy(out, "WHMR", 4);
      const uint8_t id[4] = {0x00, 0x01, 0x01, 0x01};
      std::memcpy(out + 4, id, 4);
      std::memcpy(out + 8, kBuiltInHardwareName, sizeof kBuiltInHardwareName);
      std::memcpy(out + 58, "WHMR", 4);
    } else if (r != kAcknowledged || !port_->Read(out, kHardwareRecordSize, 500)) {
      continue;
    }
    hardwareId_ = Get32(out + 4);
    return true;
  }
  return false;
}

// Without the capability this succeeds with answered false and out untouched, so callers must look
// at answered before using the bytes. answered must not be null.
bool BootLink::ReadRamSize(uint8_t out[4], bool* answered) {
  if (!Has(Capability::RamSize)) {
    *answered = false;
    return true;
  }
  *answered = true;
  for (int t = 0; t < kCommandTries; ++t) {
    if (Stopped()) return false;
    if (Command('r', t, nullptr) != kAcknowledged) continue;
    if (port_->Read(out, 4, 500)) return true;
  }
  return false;
}

// Reads in blocks, each with its own count of tries. A block reaches the buffer only after its CRC
// matched, so after a failure the buffer holds the good blocks before it. A length of zero
// succeeds without a command.
bool BootLink::ReadMemory(uint32_t address, uint32_t length, uint8_t* buffer, LinkProgress* progress) {
  uint32_t done = 0;
  uint8_t block[kReadBlockLimit + 2];
  while (done < length) {
    uint32_t size = std::min(length - done, kReadBlockLimit);
    if (progress) progress->OnBytesDone(done);
    bool read = false;
    for (int t = 0; t < kCommandTries && !read; ++t) {
      if (Stopped()) return false;
      if (Command('R', t, progress) != kAcknowledged) continue;
      uint8_t request[6];
      Put32(request, address);
      Put16(request + 4, size);
      uint8_t answer = 0;
      if (!Send(request, sizeof request) || !ReadByte(&answer) || answer != kAck) continue;
      if (!port_->Read(block, size + 2, 500)) continue;
      if (Get16(block + size) != UpdateCrc16(0, block, size)) continue;
      std::memcpy(buffer + done, block, size);
      read = true;
    }
    if (!read) return false;
    address += size;
    done += size;
  }
  if (progress) progress->OnBytesDone(length);
  return true;
}

// Each frame is address (4 bytes), size (2), data and CRC (2). It is built once, before the tries,
// because scrambling is an XOR in place and a second pass would undo it. A failure leaves the
// blocks before it written.
bool BootLink::WriteMemory(uint32_t address, uint32_t length, const uint8_t* data, LinkProgress* progress) {
  uint32_t done = 0;
  std::vector<uint8_t> frame(6 + kWriteBlockLimit + 2);
  while (done < length) {
    uint32_t size = std::min(length - done, kWriteBlockLimit);
    if (progress) progress->OnBytesDone(done);
    Put32(frame.data(), address);
    Put16(frame.data() + 4, size);
    std::memcpy(frame.data() + 6, data + done, size);
    // Data is scrambled only while the write key is 0 and CheckFamily has left a seed. The
    // keystream starts from its beginning for every block.
    if (writeKey_ == 0 && scrambleSeed_ != 0) {
      if (!keystreamBuilt_) {
        BuildWriteKeystream(scrambleSeed_, keystream_);
        keystreamBuilt_ = true;
      }
      for (uint32_t i = 0; i < size; ++i) frame[6 + i] ^= keystream_[i];
    }
    // The CRC covers the address, the size and the data as sent, so it has to follow the
    // scrambling.
    Put16(frame.data() + 6 + size, UpdateCrc16(0, frame.data(), 6 + size));
    bool written = false;
    for (int t = 0; t < kCommandTries && !written; ++t) {
      if (Stopped()) return false;
      if (Command('S', t, progress) != kAcknowledged) continue;
      uint8_t key[2];
      Put16(key, writeKey_);
      uint8_t answer = 0;
      if (!Send(key, sizeof key) || !ReadByte(&answer) || answer != kAck) continue;
      if (!SendFrame('W', progress) || !ReadByte(&answer)) continue;
      if (answer != kAck) {
        // Lets a device that took the frame for the start of a block see
        // the block through before the next try.
        static const uint8_t zeros[128] = {};
        // size + 8 is the length of the whole frame: for 200 data bytes, 208 zeros go out as 128
        // and then 80.
        for (uint32_t left = size + 8; left > 0;) {
          uint32_t piece = std::min<uint32_t>(left, sizeof zeros);
          if (!Send(zeros, piece)) break;
          left -= piece;
        }
        continue;
      }
      if (!Send(frame.data(), 6 + size + 2)) continue;
      // The wait grows with the block: 1024 bytes give 128 + 500 = 628.
      if (!port_->Read(&answer, 1, static_cast<int32_t>(size / 8 + 500))) continue;
      if (answer == kAck) {
        written = true;
      } else if (answer == kNak) {
        // A NAK here is followed by one more byte, which is read away so that the next try does
        // not take it for its answer.
        uint8_t ignored = 0;
        ReadByte(&ignored);
      }
    }
    platform::WipeBytes(frame.data(), frame.size());
    if (!written) return false;
    address += size;
    done += size;
  }
  if (progress) progress->OnBytesDone(length);
  return true;
}

// False means either not blank or no answer after all tries, so it does not prove that the range
// holds data. The wait grows with the range: 65536 bytes give 655 + 500 = 1155.
bool BootLink::IsBlank(uint32_t address, uint32_t length) {
  for (int t = 0; t < kCommandTries; ++t) {
    if (Stopped()) return false;
    if (Command('T', t, nullptr) != kAcknowledged) continue;
    uint8_t request[8];
    Put32(request, address);
    Put32(request + 4, length);
    uint8_t answer = 0;
    if (!Send(request, sizeof request) || !port_->Read(&answer, 1, static_cast<int32_t>(length / 100 + 500))) continue;
    if (answer == kAck) return true;
    if (answer == kNak) return false;
  }
  return false;
}

bool BootLink::EraseSector(uint32_t address, LinkProgress* progress) {
  for (int t = 0; t < kCommandTries; ++t) {
    if (Stopped()) return false;
    if (Command('C', t, progress) != kAcknowledged) continue;
    uint8_t request[4];
    Put32(request, address);
    uint8_t answer = 0;
    // Erasing gets a much longer wait than the other commands. Any answer but ACK, NAK included,
    // leads to another try.
    if (!Send(request, sizeof request) || !port_->Read(&answer, 1, 16000)) continue;
    if (answer == kAck) return true;
  }
  return false;
}

// Sends nothing; WriteMemory passes the key to the device before each block. A key other than 0
// also turns the scrambling off.
bool BootLink::SetWriteKey(uint16_t key) {
  writeKey_ = key;
  return true;
}

// Sends the SHA-1 based digest, not the text. triesLeft receives the count the device reports, or
// -1 when none arrived. The loop does its own resynchronising because Command calls this method.
bool BootLink::SendPassword(int* triesLeft, const char* newText) {
  ReplacePassword(newText);
  uint8_t digest[20] = {};
  if (hasPassword_) Sha1WithPrefix(password_.data(), password_.size(), digest, sizeof digest);
  int tries = -1;
  bool result = false;
  for (int t = 0; t < kCommandTries; ++t) {
    if (Stopped() || !IsOpen()) break;
    if (NeedsResync(t) && !Resynchronise(nullptr, t)) continue;
    uint8_t answer = 0;
    if (!SendFrame('p', nullptr) || !ReadByte(&answer)) continue;
    // A device that refuses 'p' itself takes no digest, and that counts as success.
    if (answer == kNak) {
      result = true;
      break;
    }
    if (answer != kAck) continue;
    if (!Send(digest, sizeof digest) || !ReadByte(&answer)) continue;
    uint8_t left = 0;
    if (answer == kAck) {
      if (ReadByte(&left)) tries = left;
      result = true;
      break;
    }
    // A refused digest ends the loop at once, since another try would only send the same digest
    // again.
    if (answer == kNak) {
      if (ReadByte(&left)) tries = left;
      break;
    }
  }
  platform::WipeBytes(digest, sizeof digest);
  if (triesLeft) *triesLeft = tries;
  return result;
}

bool BootLink::SendCommandZ() {
  if (!Has(Capability::CommandZ)) return false;
  for (int t = 0; t < kCommandTries; ++t) {
    if (Stopped()) return false;
    CommandResult r = Command('z', t, nullptr);
    if (r == kAcknowledged) {
      // After this command the link no longer counts as synchronised, so Close will not send the
      // closing 'X'.
      synchronised_ = false;
      return true;
    }
    if (r == kRefused) return false;
  }
  return false;
}

bool BootLink::ReadInformationBlock() {
  uint8_t block[kInformationBlockSize];
  if (!ReadMemory(kInformationBlockAddress, sizeof block, block, nullptr)) return false;
  static const uint8_t signature[8] = {0xAB, 0xCD, 0xEF, 'Q', 'o', 'r', ':', 'V'};
  if (std::memcmp(block, signature, sizeof signature) != 0) return false;
  // The version has to be set before Has is asked below. The RAM size is stored in units of 1024
  // bytes, so 512 becomes 524288. Both stay set even if reading the minimum OS version then fails.
  bootVersion_ = Get16(block + 116);
  ramSize_ = uint32_t{Get16(block + 200)} * 1024;
  if (Has(Capability::MinimumOs)) {
    uint8_t version[8];
    if (!ReadMinimumOsVersion(version)) return false;
    minimumOs_ = Get32(version) | uint64_t{Get32(version + 4)} << 32;
  }
  return true;
}

}  // namespace flintmark
