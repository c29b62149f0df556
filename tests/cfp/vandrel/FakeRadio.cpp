/*
 * Plays the radio's side of every exchange out of memory, so that a host loader can be run against
 * it. SendFrame takes one TMP message, answers control requests at once and hands serial bytes to
 * the handler that line_ selects; replies queue in out_ until ReceiveFrame fetches them singly.
 * Boot chooses the first line state, an accepted bootrom download moves on to the RAM image, and
 * its write and erase commands change flash. Serial bytes pass either way only while hostSpeed
 * equals RadioSpeed. The tunnel carrier wraps the same radio in checked packets, and the builder
 * assembles image files independently of both.
 */
#include "FakeRadio.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "cfp/vandrel/image/VandrelFileImage.h"
#include "cfp/vandrel/loader/VandrelRamImages.h"
#include "cfp/vandrel/link/VandrelSbepFraming.h"
#include "cfp/vandrel/link/VandrelTmpMessages.h"

namespace cfp_test {

using namespace QOR_CFP;

namespace {

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more never reaches
// the sign bit of an int.
uint32_t LE32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
void PutLE32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t BE(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Eight 8 KB sectors fill the first 64 KB and 64 KB sectors follow: 0x6000 is sector 3, 0x10000 is
// 1 + 7 = 8, and 0x20000 is 9.
uint32_t Sector(uint32_t address) { return address < 0x10000 ? address / 8192 : ((address >> 16) & 0xFF) + 7; }
// Inverse of Sector for a sector's first byte: 9 gives (9 - 7) << 16 = 0x20000.
uint32_t SectorStart(uint32_t sector) { return sector < 8 ? sector * 8192 : (sector - 7) << 16; }
uint32_t SectorSize(uint32_t sector) { return sector < 8 ? 8192 : 65536; }

}  // namespace

FakeRadio::FakeRadio(int generation_) : Transport(kTransportUsb), generation(generation_) {
  hardwareId = generation == 1 ? 0x04000905 : generation == 2 ? 0x84000F05 : 0x505;
  // 0xFF is the erased state, so a new radio can be programmed without an erase.
  flash.assign(generation == 0 ? 0x400000 : 0x800000, 0xFF);
  std::memset(digest, 0xFF, sizeof digest);
}

int FakeRadio::Abort() {
  // Nothing clears this again; from here on SendFrame and ReceiveFrame both return 1.
  aborted_ = true;
  return 0;
}

int FakeRadio::Open(int, int) {
  // The host finds a boot confirmation waiting before it has sent a message.
  Reply(kTmpBootVandrelComplete, {});
  return 0;
}

const Bytes* FakeRadio::LastOfType(uint8_t type) const {
  // Searches from the newest message back. The pointer goes into tmpSent, so the next SendFrame
  // may invalidate it.
  for (auto it = tmpSent.rbegin(); it != tmpSent.rend(); ++it)
    if ((*it)[0] == type) return &*it;
  return nullptr;
}

int FakeRadio::CountOfType(uint8_t type) const {
  return static_cast<int>(std::count_if(tmpSent.begin(), tmpSent.end(), [&](const Bytes& m) { return m[0] == type; }));
}

void FakeRadio::Reply(uint8_t type, const Bytes& body) {
  // The length is little-endian and counts the four header bytes: a 4-byte body gives 8.
  Bytes m{type, 0, static_cast<uint8_t>(body.size() + 4), static_cast<uint8_t>((body.size() + 4) >> 8)};
  m.insert(m.end(), body.begin(), body.end());
  out_.push_back(std::move(m));
}

uint32_t FakeRadio::RadioSpeed() const {
  switch (line_) {
    case LineState::kBootrom: return generation == 0 ? 19200 : 115200;
    case LineState::kRamImage: return ramSpeed_;
    default: return atSpeed;
  }
}

void FakeRadio::Line(const std::string& text) {
  // Text sent at the wrong speed is lost without a trace, so the host notices only that no answer
  // comes.
  if (hostSpeed != RadioSpeed()) return;
  // 2044 bytes and the header make a 2048-byte message; a text of 5000 bytes leaves as 2044, 2044
  // and 912.
  for (size_t at = 0; at < text.size(); at += 2044) {
    const std::string piece = text.substr(at, 2044);
    Reply(kTmpData, Bytes(piece.begin(), piece.end()));
  }
}

int FakeRadio::SendFrame(const uint8_t* data, int length) {
  if (aborted_) return 1;
  Bytes m(data, data + length);
  // Recorded before the length check, so tests also see messages too short to be answered.
  tmpSent.push_back(m);
  if (m.size() < 4) return 0;
  const uint8_t type = m[0];
  switch (type) {
    case kTmpBootVandrel:
      // Opening the tunnel is confirmed without a reset: boots, the line state and buffered input
      // stay as they are.
      if (m[4] == kTmpBootOpenTunnel)
        Reply(kTmpBootVandrelComplete, {});
      else
        Boot(m[4]);
      break;
    case kTmpHardwareIdRequest:
      if (rejectHardwareId)
        Reply(kTmpCodeReject, {});
      else {
        Bytes b;
        PutLE32(b, hardwareId);
        Reply(kTmpHardwareIdResponse, b);
      }
      break;
    case kTmpBatteryVoltageRequest: {
      Bytes b;
      PutLE32(b, battery);
      Reply(kTmpBatteryVoltageResponse, b);
      break;
    }
    case kTmpSetLoadStatus:
      // A 2 only asks for the flag; other values are stored first. The reply carries the resulting
      // flag in both cases.
      if (m[4] != 2) loadFlag = m[4];
      Reply(kTmpLoadStatusReturn, {loadFlag});
      break;
    // The reply echoes the subcode and gives the digest after the change; a subcode that neither
    // erases nor updates is a plain read.
    case kTmpDigestRequest: {
      if (m[4] == kTmpDigestErase) std::memset(digest, 0xFF, sizeof digest);
      if (m[4] == kTmpDigestUpdate) std::memcpy(digest, &m[5], sizeof digest);
      Bytes b{m[4]};
      b.insert(b.end(), digest, digest + 20);
      Reply(kTmpDigestResponse, b);
      break;
    }
    case kTmpControlTimings: break;
    case kTmpControlSignalsOut: {
      const uint32_t values = LE32(&m[4]), mask = LE32(&m[8]), speed = LE32(&m[12]);
      // A speed of 0 keeps the present host speed.
      if (speed != 0) hostSpeed = speed;
      // The bit must be set in both mask and values. Clearing it does not leave Tazmot mode.
      if (mask & values & 0x10000) tazmotMode = true;
      Bytes b;
      PutLE32(b, 0x8000);
      Reply(kTmpControlSignalsIn, b);
      break;
    }
    case kTmpData:
      // Queued before the bytes are handled, so the confirmation precedes whatever they provoke.
      // It is sent even when the speeds differ and the bytes are dropped.
      Reply(kTmpDataSent, {});
      if (hostSpeed == RadioSpeed()) Bytes_(m.data() + 4, m.size() - 4);
      break;
    default: Reply(kTmpCodeReject, {}); break;
  }
  return 0;
}

int FakeRadio::ReceiveFrame(uint8_t* buffer, int* length, int capacity, int) {
  *length = -1;
  if (aborted_) return 1;
  // An empty queue is no error: the result is 0 with the length left at -1, and the timeout is not
  // waited out.
  if (out_.empty()) return 0;
  Bytes m = std::move(out_.front());
  out_.pop_front();
  // The message has already left the queue, so bytes beyond the capacity are lost.
  const size_t n = std::min(m.size(), static_cast<size_t>(capacity));
  std::memcpy(buffer, m.data(), n);
  *length = static_cast<int>(n);
  return 0;
}

// Restarts the serial side only; flash, digest and load flag survive as they would in a real
// reset.
void FakeRadio::Boot(uint8_t mode) {
  ++boots;
  input_.clear();
  ramImageRunning = false;
  downloadBoot_ = mode == kTmpBootDownload;
  bootromGreeted_ = false;
  // The AT+MTEST request takes effect here, at the next boot that is not a download, and holds for
  // later ones too.
  tazmotMode = tazmotAfterReset_ && !downloadBoot_;
  Reply(kTmpBootVandrelComplete, {});
  if (generation == 2) {
    // Set before the greeting, because Line compares the host speed with that of the current
    // state. Generation 2 enters the dialogue in either boot mode, and the host's next command
    // decides between bootrom and AT.
    line_ = LineState::kDialogue;
    Line("Corramist\r\n");
  } else {
    line_ = downloadBoot_ ? LineState::kBootrom : LineState::kAT;
  }
}

void FakeRadio::Bytes_(const uint8_t* data, size_t count) {
  if (line_ == LineState::kBootrom) return BootromBytes(data, count);
  if (line_ == LineState::kRamImage) return SbepBytes(data, count);
  // In the text states one data message is one command. Nothing is joined across messages, unlike
  // the bootrom and RAM image input, which collects in input_.
  const std::string text(reinterpret_cast<const char*>(data), count);
  commands.push_back(text);
  if (line_ == LineState::kDialogue) return DialogueLine(text);
  AtLine(text);
}

void FakeRadio::DialogueLine(const std::string& text) {
  if (text == "FSST\r\n") {
    Line(fsAnswer);
  } else if (text == "FSUBBS\r\n") {
    Line("FSUBBS OK\r\nKP 2.5.1\r\n" + std::string(codeErased ? "no SU version" : version) +
         "\r\nReady To Program UARTB\r\n");
    // Changed after the answer, which therefore still leaves at atSpeed; from here the bootrom's
    // rate counts.
    line_ = LineState::kBootrom;
  } else if (text == "FSPU\r\n") {
    // With the switch off the radio stays silent and remains in the dialogue.
    if (answerFspu) {
      Line("FSOK\r\n");
      line_ = LineState::kAT;
    }
  }
}

void FakeRadio::AtLine(const std::string& text) {
  if (tazmotMode) {
    if (text == "\r" || text == "\r\n" || text == "AT\r\n") return Line("TAZMOT> ");
    std::string command = text.substr(0, text.find('\r'));
    auto it = tazmot.find(command);
    Line((it != tazmot.end() ? it->second : std::string("??")) + "\r\nTAZMOT> ");
    return;
  }
  if (text == "AT\r\n") return Line(generation == 0 ? "OK\r" : "0\r");
  if (text == "AT+FREV?\r") return Line("\r\n" + version + "\r\nOK\r");
  // Accepted without an answer. Only generation 2 changes mode; generation 0 falls through to
  // ERROR.
  if (text == "AT+WVMODE=4\r\n" && generation != 0) {
    if (generation == 2) tazmotMode = true;
    return;
  }
  if (text == "AT+MTEST=CPW,14,1,188,82\r\n" && generation == 0) {
    tazmotAfterReset_ = true;
    return Line("OK\r");
  }
  Line("ERROR\r");
}

void FakeRadio::BootromBytes(const uint8_t* data, size_t count) {
  input_.insert(input_.end(), data, data + count);
  if (generation == 0 && !bootromGreeted_) {
    // The greeting is recognised by the last two bytes received, so earlier noise does no harm. A
    // silent bootrom empties its input and ignores each retry the same way.
    if (input_.size() >= 2 && input_[input_.size() - 2] == 'a' && input_.back() == 'A') {
      input_.clear();
      if (!silentBootrom) {
        bootromGreeted_ = true;
        Line("Z");
      }
    }
    return;
  }
  // A download is a 12-byte header, the image and one checksum byte, and may arrive in pieces: an
  // image of 100 bytes is complete at 113.
  if (input_.size() < 12) return;
  const uint32_t length = BE(&input_[8], 2);
  if (input_.size() < 12 + length + 1) return;
  const VandrelRamImage& image = GetVandrelRamImage(generation);
  uint8_t sum = 0;
  // The sum covers the address and length in bytes 4 to 9 and then the image, and is sent
  // inverted: a sum of 0x34 needs the byte 0xCB.
  for (size_t i = 4; i < 10; ++i) sum = static_cast<uint8_t>(sum + input_[i]);
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + input_[12 + i]);
  const bool good = BE(&input_[4], 4) == image.address && length == image.length &&
                    std::memcmp(&input_[12], image.data, length) == 0 && input_[12 + length] == static_cast<uint8_t>(~sum);
  // Kept for a rejected download as well, so a test can inspect what was sent.
  ramImageHeader.assign(input_.begin(), input_.begin() + 12);
  input_.clear();
  // A bad download gets no answer, and the bootrom is ready for another.
  if (!good) return;
  // Sent before the state changes, hence at the bootrom's speed. Generation 0 answers at 19200 and
  // then listens at 115200, so the host must switch in between.
  Line(std::string(1, '\x42'));
  line_ = LineState::kRamImage;
  ramSpeed_ = 115200;
  ramImageRunning = true;
}

void FakeRadio::Answer(Bytes message) {
  // Callers leave a zero as the last byte for the checksum to replace.
  if (message.size() > 1) message.back() = SbepChecksum(message.data(), static_cast<uint32_t>(message.size() - 1));
  if (badChecksumOnce && message.size() > 1) {
    // XOR with a nonzero value always changes the checksum, and the switch then turns itself off.
    message.back() ^= 0x5A;
    badChecksumOnce = false;
  }
  Line(std::string(message.begin(), message.end()));
}

void FakeRadio::SbepBytes(const uint8_t* data, size_t count) {
  input_.insert(input_.end(), data, data + count);
  for (;;) {
    if (input_.empty()) return;
    // No message starts below 0xF0, so such bytes are skipped until the stream is in step again.
    if (input_[0] < 0xF0) {
      input_.erase(input_.begin());
      continue;
    }
    // The length functions read the header, so it must be whole first: two bytes for a short
    // generation-0 message, four for extended and group ones.
    const size_t header = generation != 0 || (input_[0] & 0x0F) == 0x0F ? 4 : 2;
    if (input_.size() < header) return;
    const uint32_t total = generation == 0 ? SbepMessageLength(input_.data()) : SbepGroupMessageLength(input_.data());
    if (input_.size() < total) return;
    Bytes message(input_.begin(), input_.begin() + total);
    input_.erase(input_.begin(), input_.begin() + total);
    // A damaged message is dropped unanswered, and the loop continues with what follows it.
    if (!SbepChecksumMatches(message.data(), total)) continue;
    SbepMessage(message);
  }
}

void FakeRadio::SbepMessage(const Bytes& message) {
  if (generation == 0)
    ArbeckMessage(message);
  else
    MistrelMessage(message);
}

// NOR programming can only clear bits. Writing 0xF0 over 0x00 asks for 0xF0 & ~0x00 = 0xF0 new
// ones and is refused. The whole range is checked first, so a refused write changes nothing.
bool FakeRadio::Program(uint32_t address, const uint8_t* data, size_t count) {
  if (address + count > flash.size()) return false;
  for (size_t i = 0; i < count; ++i)
    if ((data[i] & ~flash[address + i]) != 0) return false;
  for (size_t i = 0; i < count; ++i) flash[address + i] &= data[i];
  return true;
}

// Callers check the sector against the chip's last one beforehand.
void FakeRadio::EraseSector(uint32_t sector) {
  erasedSectors.push_back(sector);
  std::fill_n(flash.begin() + SectorStart(sector), SectorSize(sector), 0xFF);
}

void FakeRadio::ArbeckMessage(const Bytes& m) {
  const uint8_t opcode = m[1];
  const uint32_t maxSector = Sector(static_cast<uint32_t>(flash.size() - 1));
  auto location = [&](uint8_t op, uint32_t address) {
    Answer({0xF4, op, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address), 0});
  };
  switch (opcode) {
    case 0x13: Answer({0xF1, 0x82, 0}); break;  // sync
    // No answer is sent, and the new rate holds at once, so the host has to follow before its next
    // message.
    case 0x26: ramSpeed_ = m[4] == 2 ? 460800 : m[4] == 0 ? 115200 : 230400; break;
    case 0x40: ++kindlepinRequests; Line("\x50"); Answer({0xF1, 0x90, 0}); break;
    case 0x41: ++kindlepinRequests; Line("\x50"); Answer({0xF1, 0x91, 0}); break;
    case 0x15: {
      const uint32_t sector = BE(&m[2], 2);
      if (sector > maxSector) {
        Line("\x60");
        break;
      }
      EraseSector(sector);
      Line("\x50");
      Answer({0xF1, 0x84, 0});
      break;
    }
    // Writes run one behind: a block is held until the next one or an empty write programs it, and
    // the answer names the block just programmed. Writes to A and B and then an empty one answer
    // 0xFFFFFF, A, B.
    case 0x17: {
      // The count includes three address bytes and the checksum: 260 means 256 data bytes.
      const uint32_t length = BE(&m[2], 2) - 4;
      const uint32_t address = BE(&m[4], 3);
      if (length == 0) {
        if (!pending_) {
          Line("\x50");
          location(0x84, 0xFFFFFF);
          break;
        }
        // Cleared before programming, so a block that fails here is not tried again.
        pending_ = false;
        if (!Program(pendingAddress_, pendingData_.data(), pendingData_.size())) {
          Answer({0xF1, 0x85, 0});
          break;
        }
        // The fault falsifies only the reported address; the data went to the right place.
        location(0x84, outOfOrder ? pendingAddress_ + 4 : pendingAddress_);
        break;
      }
      writes.push_back(address);
      Bytes data(m.begin() + 7, m.begin() + 7 + length);
      // With alwaysBuffer each new block replaces the held one, which then never reaches flash.
      if (!pending_ || alwaysBuffer) {
        pending_ = true;
        pendingAddress_ = address;
        pendingData_ = data;
        location(0x84, 0xFFFFFF);
        break;
      }
      const uint32_t previous = pendingAddress_;
      // On failure the old block stays pending and the new one is not taken.
      if (!Program(previous, pendingData_.data(), pendingData_.size())) {
        Answer({0xF1, 0x85, 0});
        break;
      }
      pendingAddress_ = address;
      pendingData_ = data;
      location(0x84, outOfOrder ? previous + 4 : previous);
      break;
    }
    default: Line("\x60"); break;
  }
}

void FakeRadio::MistrelMessage(const Bytes& m) {
  if (m[1] != 0x22 || m.size() < 7) return;
  const uint8_t group = m[4], function = m[5];
  // The length 4 covers group, function, status and checksum; the top bit of the function marks an
  // answer.
  auto status = [&](uint8_t g, uint8_t f, uint8_t st) { Answer({0xFF, 0x23, 0, 4, g, static_cast<uint8_t>(f | 0x80), st, 0}); };
  const uint32_t maxSector = Sector(static_cast<uint32_t>(flash.size() - 1));
  if (group == 1 && function == 0) {
    // The host addresses flash from 0x10000000, so 0x10020000 becomes offset 0x20000.
    const uint32_t address = BE(&m[6], 4) - 0x10000000u;
    const uint32_t length = BE(&m[10], 2);
    writes.push_back(address);
    if (refuseStatusWrites > 0) {
      --refuseStatusWrites;
      // The status says only that the write failed; the host fetches this code through group 3,
      // function 3.
      lastError_ = 0x0202;
      return status(1, 0, 1);
    }
    if (!Program(address, &m[12], length)) {
      lastError_ = 0x0202;
      return status(1, 0, 1);
    }
    return status(1, 0, 0);
  }
  if (group == 1 && function == 2) {
    const uint32_t first = m[6] << 16 | m[7], last = m[8] << 16 | m[9];
    // Sectors 0 to 2, the first 24 KB, cannot be erased. Both range checks come before the loop,
    // so a refused request erases nothing.
    if (first < 3) {
      lastError_ = 0x0208;
      return status(1, 2, 1);
    }
    if (last > maxSector) {
      lastError_ = 0x020B;
      return status(1, 2, 1);
    }
    for (uint32_t s = first; s <= last; ++s) EraseSector(s);
    return status(1, 2, 0);
  }
  if (group == 1 && function == 1) {
    const uint32_t address = BE(&m[6], 4) - 0x10000000u;
    const uint32_t count = BE(&m[10], 2);
    Bytes a{0xFF, 0x23, 0, 0, 1, 0x81, 0};
    for (int i = 3; i >= 0; --i) a.push_back(static_cast<uint8_t>((address + 0x10000000u) >> (8 * i)));
    a.push_back(static_cast<uint8_t>(count >> 8));
    a.push_back(static_cast<uint8_t>(count));
    a.insert(a.end(), flash.begin() + address, flash.begin() + address + count);
    a.push_back(0);
    // Filled in last, when the size is known. The length omits the four header bytes: reading 256
    // bytes gives 266, or 0x010A.
    a[2] = static_cast<uint8_t>((a.size() - 4) >> 8);
    a[3] = static_cast<uint8_t>(a.size() - 4);
    return Answer(a);
  }
  // Reading the code does not clear it, so it outlasts later successful writes.
  if (group == 3 && function == 3)
    return Answer({0xFF, 0x23, 0, 6, 3, 0x83, 0, static_cast<uint8_t>(lastError_ >> 8), static_cast<uint8_t>(lastError_), 0});
  if (group == 5 && function == 0) {
    ramSpeed_ = m[7] == 4 ? 921600 : m[7] == 2 ? 460800 : 115200;
    return;
  }
  status(group, function, 1);
}

// ------------------------------------------------------------- tunnel

int TunnelCarrier::SendFrame(const uint8_t* data, int length) {
  Bytes packet(data, data + length);
  packets.push_back(packet);
  // A packet is a little-endian length, 184, 128, the TMP message and a CRC-32. A malformed one is
  // swallowed with success, as if lost on the way.
  if (length < 8 || packet[2] != 184 || packet[3] != 128) return 0;
  // The CRC covers the header too, everything but its own four bytes.
  const uLong crc = crc32(0, packet.data(), static_cast<uInt>(length - 4));
  if (LE32(&packet[length - 4]) != crc) return 0;
  return radio_.SendFrame(packet.data() + 4, length - 8);
}

int TunnelCarrier::ReceiveFrame(uint8_t* buffer, int* length, int capacity, int timeoutMs) {
  uint8_t message[4096];
  int count = -1;
  const int rc = radio_.ReceiveFrame(message, &count, sizeof message, timeoutMs);
  *length = -1;
  if (rc != 0 || count < 0) return rc;
  Bytes packet{0, 0, 184, 128};
  packet.insert(packet.end(), message, message + count);
  // Counts the CRC before it is appended, since the CRC must cover the finished length: an 8-byte
  // message gives 16.
  const size_t total = packet.size() + 4;
  packet[0] = static_cast<uint8_t>(total);
  packet[1] = static_cast<uint8_t>(total >> 8);
  PutLE32(packet, static_cast<uint32_t>(crc32(0, packet.data(), static_cast<uInt>(packet.size()))));
  // Altered after the CRC was computed, so the host's check must fail.
  if (badPackets) packet[4 + 2] = static_cast<uint8_t>(packet[4 + 2] + 1);
  const size_t n = std::min(packet.size(), static_cast<size_t>(capacity));
  std::memcpy(buffer, packet.data(), n);
  *length = static_cast<int>(n);
  return 0;
}

// ------------------------------------------------------------ image files

RadioFileBuilder& RadioFileBuilder::Version(uint32_t version) {
  version_ = version;
  return *this;
}
RadioFileBuilder& RadioFileBuilder::Block(uint32_t address, const Bytes& bytes) {
  blocks_.push_back({address, bytes});
  return *this;
}
RadioFileBuilder& RadioFileBuilder::Ids(const std::vector<uint32_t>& ids) {
  ids_ = ids;
  // Ids or regions alone are enough to add the configuration chunk.
  configuration_ = true;
  return *this;
}
RadioFileBuilder& RadioFileBuilder::Regions(const std::vector<std::vector<uint32_t>>& regions) {
  regions_ = regions;
  configuration_ = true;
  return *this;
}
RadioFileBuilder& RadioFileBuilder::Script(const std::string& text) {
  script_ = text;
  return *this;
}

Bytes RadioFileBuilder::Build() const {
  Bytes head;
  auto chunk = [&](uint32_t type, const Bytes& body) {
    PutLE32(head, type);
    // A chunk's size includes its 8-byte header: a 4-byte body gives 12.
    PutLE32(head, static_cast<uint32_t>(8 + body.size()));
    head.insert(head.end(), body.begin(), body.end());
  };
  Bytes magic;
  PutLE32(magic, VandrelFileImage::kMagicA);
  chunk(0, magic);
  Bytes version;
  PutLE32(version, version_);
  chunk(1, version);
  if (configuration_) {
    // Word 0 is a place for the total size. Each record starts with its own size in bytes, so 12
    // is three words and 20 is five.
    std::vector<uint32_t> words{0, VandrelFileImage::kConfigurationVersion, 12, 1, 2};
    for (const auto& r : regions_) words.insert(words.end(), {20, 2, r[0], r[1], r[2]});
    for (uint32_t id : ids_) words.insert(words.end(), {12, 3, id});
    // One region and one id make 5 + 5 + 3 = 13 words, so 52 bytes.
    words[0] = static_cast<uint32_t>(4 * words.size());
    Bytes body;
    for (uint32_t w : words) PutLE32(body, w);
    chunk(4, body);
  }
  if (!script_.empty()) {
    Bytes body(script_.begin(), script_.end());
    body.push_back(0);
    // The first character stays plain because a reader needs it to find the key position: 'A' is
    // 65, so the start is 260 modulo the key size.
    uint32_t position = (body[0] * 4u) % VandrelFileImage::kScriptKeySize;
    // The bound also leaves the closing zero plain.
    for (size_t i = 1; i + 1 < body.size(); ++i) {
      body[i] ^= VandrelFileImage::ScriptKey()[position];
      position = (position + 1) % VandrelFileImage::kScriptKeySize;
    }
    chunk(3, body);
  }
  // Block chunks, their bytes behind the end chunk.
  size_t dataAt = head.size() + blocks_.size() * 20 + 8;
  // The data offset allows 20 bytes for each block chunk and 8 for the end chunk: after 100 bytes
  // of head, two blocks put the first data at 148.
  for (const auto& [address, bytes] : blocks_) {
    Bytes body;
    PutLE32(body, address);
    PutLE32(body, static_cast<uint32_t>(bytes.size()));
    PutLE32(body, static_cast<uint32_t>(dataAt));
    chunk(2, body);
    dataAt += bytes.size();
  }
  chunk(255, {});
  // Must keep the order in which the offsets were given out.
  for (const auto& block : blocks_) head.insert(head.end(), block.second.begin(), block.second.end());
  return head;
}

}  // namespace cfp_test
