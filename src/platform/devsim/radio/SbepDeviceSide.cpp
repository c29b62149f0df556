/*
 * Plays the radio's end of the serial-boot protocol on top of a flash store. Input gathers line
 * bytes into frames and checks them, Handle answers the requests common to all generations, and
 * the rest goes to HandleArbeck for generation 0 or HandleGroup for the others. Both reach the
 * flash through the same Program and EraseSector rules and differ in how they report errors.
 * Answers are appended to the caller's buffer in order, and a requested line speed is held until
 * TakeSpeedChange collects it.
 */
#include "platform/devsim/radio/SbepDeviceSide.h"

#include <cstdio>

namespace devsim {

namespace {

constexpr uint8_t kAck = 0x50, kRefuse = 0x60;
// Sectors 0 to 2 end at 3 * 0x2000 = 0x6000, so this and the next constant must change together.
constexpr uint32_t kProtectedSectors = 3;
constexpr uint32_t kProtectedEnd = 0x6000;
// Generations 1 and 2 add this to the top byte of every flash address.
constexpr uint32_t kAddressBias = 0x10000000u;

// Group answers carry just a 0 or 1 status; the code itself is fetched with the group 3 query.
// Generation 0 only tests for kNoError and never sends a code.
enum : uint16_t {
  kNoError = 0,
  kUnsupportedGroup = 0x0100,
  kUnsupportedOpcode = 0x0101,
  kInsufficientMemory = 0x0102,
  kVerificationError = 0x0202,
  kProgramProtect = 0x0204,
  kEraseProtect = 0x0208,
  kCommandSequence = 0x0209,
  kNoSuchSector = 0x020B,
  kInvalidAddress = 0x020D,
  kUnsupportedUart = 0x0600,
  kUnsupportedBaud = 0x0601,
};

uint32_t Be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

void PutBe(std::vector<uint8_t>& out, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An empty result means the generation does not know the code, and the callers then refuse and
// leave the speed as it is.
std::optional<uint32_t> SpeedOfCode(uint8_t code, uint32_t generation) {
  switch (code) {
    case 0: return 115200;
    case 1: return 230400;
    case 2: return 460800;
    case 3: return 57600;
    case 4:
      if (generation != 0) return 921600;
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

// For F1 13 the sum is 0x104, cut to 0x04, and its complement 0xFB is the checksum.
uint8_t SbepSum(const uint8_t* bytes, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return static_cast<uint8_t>(~sum);
}

std::vector<uint8_t> SbepSealed(std::vector<uint8_t> message) {
  message.push_back(SbepSum(message.data(), message.size()));
  return message;
}

// The header's low nibble is the length, and headers from 0xF0 up have an opcode byte that it does
// not fully cover: F1 13 FB has nibble 1 and 3 bytes in all. Nibble 15 means a 16-bit length
// follows, which counts the checksum: FF 17 04 04 announces 0x404 + 4 = 1032 bytes, that is 1024
// of data, 3 of address, 4 of header and the checksum.
size_t SbepFrameLength(const uint8_t* bytes, size_t have) {
  if (have == 0) return 0;
  const uint8_t header = bytes[0];
  const size_t n = header & 0x0F;
  const bool command = header >= 0xF0;
  if (n != 15) return command ? n + 2 : n + 1;
  const size_t field = command ? 2 : 1;
  if (have < field + 2) return 0;
  return (size_t{bytes[field]} << 8 | bytes[field + 1]) + (command ? 4 : 3);
}

// The 64 KB sectors continue the numbering after the eight small ones: 0xFFFF is in sector 7,
// 0x10000 in sector 8. The mask makes addresses repeat every 16 MB.
uint32_t RadioSectorOf(uint32_t address) {
  return address < 0x10000 ? address / 0x2000 : ((address >> 16) & 0xFF) + 7;
}
uint32_t RadioSectorAddress(uint32_t sector) { return sector < 8 ? sector * 0x2000 : (sector - 7) << 16; }
uint32_t RadioSectorSize(uint32_t sector) { return sector < 8 ? 0x2000 : 0x10000; }

SbepDeviceSide::SbepDeviceSide(uint32_t generation, FlashStore& flash, FaultCheck fault, EventLog log)
    : generation_(generation), flash_(flash), fault_(std::move(fault)), log_(std::move(log)) {}

// Reading clears the request, so one change is applied once.
std::optional<uint32_t> SbepDeviceSide::TakeSpeedChange() {
  std::optional<uint32_t> speed = speedChange_;
  speedChange_.reset();
  return speed;
}

// Requests may arrive split or several at a time. Whole frames are handled in order, and an
// unfinished one stays in line_ for the next call.
void SbepDeviceSide::Input(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out) {
  line_.insert(line_.end(), bytes, bytes + count);
  size_t at = 0;
  while (at < line_.size()) {
    // Requests all start with a command header; anything else is noise.
    if (line_[at] < 0xF0) {
      ++at;
      continue;
    }
    const size_t total = SbepFrameLength(&line_[at], line_.size() - at);
    if (total == 0) break;
    // A false header could announce up to 64 KB and stall the line while waiting for it. Dropping
    // one byte lets the search resume right behind it.
    if (total > kSbepLargestMessage) {
      log_("radio: out of sync, header dropped");
      ++at;
      continue;
    }
    if (line_.size() - at < total) break;
    std::vector<uint8_t> message(line_.begin() + static_cast<long>(at), line_.begin() + static_cast<long>(at + total));
    // The frame counts as consumed before its checksum is tested, so a bad one is skipped whole
    // and gets a single refusal byte.
    at += total;
    if (SbepSum(message.data(), total - 1) != message[total - 1]) {
      log_("radio: request with a bad checksum refused");
      out.push_back(kRefuse);
      continue;
    }
    Handle(message, out);
  }
  line_.erase(line_.begin(), line_.begin() + static_cast<long>(at));
}

void SbepDeviceSide::Send(std::vector<uint8_t> message, std::vector<uint8_t>& out) {
  std::vector<uint8_t> sealed = SbepSealed(std::move(message));
  // Numbers count sealed messages from 1; bare acknowledge and refusal bytes are not counted. XOR
  // with a nonzero value makes the checksum wrong for certain.
  if (fault_(kFaultRadioBadChecksum, ++sent_)) sealed.back() ^= 0x5A;
  out.insert(out.end(), sealed.begin(), sealed.end());
}

// A frame has at least two bytes (F0 and its checksum), so the opcode can be read unchecked. Other
// F1 requests fall through to the generation's handler, which refuses them.
void SbepDeviceSide::Handle(const std::vector<uint8_t>& m, std::vector<uint8_t>& out) {
  // The short requests every generation knows.
  if (m[0] == 0xF1) {
    switch (m[1]) {
      case 0x13:
        Send({0xF1, 0x82}, out);
        return;
      case 0x40:
        log_("radio: bootstrap library initialised");
        out.push_back(kAck);
        Send({0xF1, 0x90}, out);
        return;
      case 0x41:
        log_("radio: bootstrap key programmed");
        out.push_back(kAck);
        Send({0xF1, 0x91}, out);
        return;
      default:
        break;
    }
  }
  if (generation_ == 0) HandleArbeck(m, out);
  else HandleGroup(m, out);
}

// All bytes are checked before any is written, so a refused block leaves the flash unchanged.
// Programming can clear bits but not set them: 0xF0 may become 0x30, but 0x0F over 0xF0 is
// refused. Testing the start against the protected end is enough, as the block runs upward from
// there.
uint16_t SbepDeviceSide::Program(uint32_t address, const std::vector<uint8_t>& data) {
  if (data.empty()) return kNoError;
  if (!flash_.Contains(address, static_cast<uint32_t>(data.size()))) return kInvalidAddress;
  if (address < kProtectedEnd) return kProgramProtect;
  std::vector<uint8_t> old(data.size());
  flash_.Read(address, static_cast<uint32_t>(data.size()), old.data());
  for (size_t i = 0; i < data.size(); ++i)
    if ((old[i] & data[i]) != data[i]) {
      char line[80];
      std::snprintf(line, sizeof line, "radio: write at 0x%06X refused, a 0 bit would become 1",
                    static_cast<unsigned>(address + i));
      log_(line);
      return kVerificationError;
    }
  flash_.Program(address, data.data(), static_cast<uint32_t>(data.size()));
  flash_.Journal({0x17, address, static_cast<uint32_t>(data.size()), false});
  return kNoError;
}

uint16_t SbepDeviceSide::EraseSector(uint32_t sector) {
  const uint32_t address = RadioSectorAddress(sector);
  if (sector < kProtectedSectors) return kEraseProtect;
  // Sector 0xFF + 7 = 262 starts at 0xFF0000, the last one a three-byte address can name.
  if (sector > 0xFF + 7 || !flash_.Contains(address, RadioSectorSize(sector))) return kNoSuchSector;
  flash_.EraseUnit(address);
  flash_.Journal({0x15, address, RadioSectorSize(sector), true});
  return kNoError;
}

// Also reports generation 0's erases and the played write refusals of the other generations. The
// mask cuts the location to three bytes, which drops the address bias.
void SbepDeviceSide::WriteAnswer(bool refused, uint32_t location, std::vector<uint8_t>& out) {
  std::vector<uint8_t> answer{0xF4, static_cast<uint8_t>(refused ? 0x85 : 0x84)};
  PutBe(answer, location & 0xFFFFFF, 3);
  Send(answer, out);
}

// Each answer is about the block before it. Writes at 0x10000 and 0x10400 followed by an empty one
// are answered with 0xFFFFFF, 0x10000 and 0x10400, and the last block reaches the flash only
// through that empty write. If the waiting block fails to program, the new one is dropped with it.
// An empty write with nothing waiting is answered with its own address.
void SbepDeviceSide::ArbeckWrite(uint32_t address, std::vector<uint8_t> data, std::vector<uint8_t>& out) {
  const int64_t number = ++writes_;
  out.push_back(kAck);
  bool refused = fault_(kFaultRadioRefuseWrite, number);
  uint32_t location = address;
  if (refused) {
    pending_.reset();
  } else if (pending_) {
    // The previous block goes to flash now; the answer names it.
    location = pending_->address;
    refused = Program(pending_->address, pending_->data) != kNoError;
    pending_.reset();
    if (!data.empty() && !refused) pending_ = Pending{address, std::move(data)};
  } else if (!data.empty()) {
    pending_ = Pending{address, std::move(data)};
    location = kSbepBufferedLocation;
  }
  // These two faults alter the answer alone; the flash and the waiting block are already settled.
  if (fault_(kFaultRadioDoubleBuffered, number)) location = kSbepBufferedLocation;
  if (fault_(kFaultRadioWrongLocation, number)) location += 0x400;
  WriteAnswer(refused, location, out);
}

// A case returns once it has answered; each break leads to the one refusal byte at the end.
void SbepDeviceSide::HandleArbeck(const std::vector<uint8_t>& m, std::vector<uint8_t>& out) {
  const size_t n = m.size();
  switch (m[1]) {
    // Reads see the flash alone, not a block still waiting in pending_. The length field covers
    // address, data and checksum, so 16 bytes give 20.
    case 0x11: {  // F5 11 count address(3)
      if (n != 7) break;
      const uint32_t count = m[2], address = Be(&m[3], 3);
      if (!flash_.Contains(address, count)) break;
      std::vector<uint8_t> answer{0xFF, 0x80};
      PutBe(answer, count + 4, 2);
      PutBe(answer, address, 3);
      answer.resize(answer.size() + count);
      flash_.Read(address, count, &answer[answer.size() - count]);
      Send(answer, out);
      return;
    }
    case 0x15: {  // F4 15 sector(2) 03
      if (n != 6) break;
      const uint32_t sector = Be(&m[2], 2);
      if (EraseSector(sector) != kNoError) break;
      out.push_back(kAck);
      WriteAnswer(false, RadioSectorAddress(sector), out);
      return;
    }
    case 0x17: {  // FF 17 length+4 address(3) data
      // Eight bytes is the frame without data, which is the flush.
      if (n < 8 || m[0] != 0xFF) break;
      const uint32_t address = Be(&m[4], 3);
      ArbeckWrite(address, std::vector<uint8_t>(m.begin() + 7, m.end() - 1), out);
      return;
    }
    case 0x26: {  // F4 26 01 00 code
      if (n != 6) break;
      const std::optional<uint32_t> speed = SpeedOfCode(m[4], generation_);
      if (!speed) break;
      out.push_back(kAck);
      // The speed is just noted here, so the acknowledge can still leave at the old one.
      speedChange_ = speed;
      return;
    }
    default:
      break;
  }
  out.push_back(kRefuse);
}

void SbepDeviceSide::GroupAnswer(uint8_t group, uint8_t function, uint16_t error, const std::vector<uint8_t>& data,
                                 std::vector<uint8_t>& out) {
  // A success does not clear the last error, and neither does querying it.
  if (error != kNoError) lastError_ = error;
  std::vector<uint8_t> answer{0xFF, 0x23, 0, 0, group, static_cast<uint8_t>(function | 0x80),
                              static_cast<uint8_t>(error == kNoError ? 0 : 1)};
  answer.insert(answer.end(), data.begin(), data.end());
  // The field covers what follows the 4 header bytes: an answer without data has 7 - 4 + 1 = 4.
  const size_t field = answer.size() - 4 + 1;  // the checksum counts too
  answer[2] = static_cast<uint8_t>(field >> 8);
  answer[3] = static_cast<uint8_t>(field);
  Send(answer, out);
}

void SbepDeviceSide::HandleGroup(const std::vector<uint8_t>& m, std::vector<uint8_t>& out) {
  const size_t n = m.size();
  if (m[0] != 0xFF || m[1] != 0x22 || n < 7) {
    out.push_back(kRefuse);
    return;
  }
  const uint8_t group = m[4], function = m[5];
  // Flash addresses carry 0x10 added to their top byte.
  auto flashAddress = [](const uint8_t* p, uint32_t* address) {
    const uint32_t raw = Be(p, 4);
    if (raw < kAddressBias) return false;
    *address = raw - kAddressBias;
    return true;
  };
  if (group == 1 && function == 0 && n >= 13) {  // write: address(4) length(2) data
    // Refused and malformed writes are counted as well, so fault numbers follow the requests and
    // not the blocks stored.
    const int64_t number = ++writes_;
    uint32_t address = 0;
    const uint32_t length = Be(&m[10], 2);
    if (fault_(kFaultRadioRefuseWrite, number)) {
      WriteAnswer(true, Be(&m[6], 4), out);
      return;
    }
    // Stands when the address is below the bias. The 13 bytes are header, group, function,
    // address, length and checksum, so the length must match what remains.
    uint16_t error = kInvalidAddress;
    if (length != n - 13) error = kCommandSequence;
    else if (flashAddress(&m[6], &address)) error = Program(address, std::vector<uint8_t>(m.begin() + 12, m.end() - 1));
    GroupAnswer(1, 0, error, {}, out);
    return;
  }
  if (group == 1 && function == 1 && n == 13) {  // read: address(4) count(2)
    uint32_t address = 0;
    const uint32_t count = Be(&m[10], 2);
    if (!flashAddress(&m[6], &address) || !flash_.Contains(address, count))
      return GroupAnswer(1, 1, kInvalidAddress, {}, out);
    if (count > 1024) return GroupAnswer(1, 1, kInsufficientMemory, {}, out);
    // The answer repeats the request's address and count ahead of the data.
    std::vector<uint8_t> data(m.begin() + 6, m.begin() + 12);
    data.resize(6 + count);
    flash_.Read(address, count, data.data() + 6);
    GroupAnswer(1, 1, kNoError, data, out);
    return;
  }
  // Both ends are included, and the first failure stops the run with earlier sectors already
  // erased. A range of 2 to 4 fails at protected sector 2 and leaves 3 and 4 untouched.
  if (group == 1 && function == 2 && n == 11) {  // erase: first(2) last(2)
    const uint32_t first = Be(&m[6], 2), last = Be(&m[8], 2);
    uint16_t error = first > last ? kCommandSequence : kNoError;
    for (uint32_t s = first; error == kNoError && s <= last; ++s) error = EraseSector(s);
    GroupAnswer(1, 2, error, {}, out);
    return;
  }
  if (group == 3 && function == 3) {  // the last error
    GroupAnswer(3, 3, kNoError, {static_cast<uint8_t>(lastError_ >> 8), static_cast<uint8_t>(lastError_)}, out);
    return;
  }
  if (group == 5 && function == 0 && n == 9) {  // line speed: uart, code
    const std::optional<uint32_t> speed = SpeedOfCode(m[7], generation_);
    if (m[6] != 1) return GroupAnswer(5, 0, kUnsupportedUart, {}, out);
    if (!speed) return GroupAnswer(5, 0, kUnsupportedBaud, {}, out);
    // The answer is queued before the change is noted, and a refused request leaves the speed
    // alone.
    GroupAnswer(5, 0, kNoError, {}, out);
    speedChange_ = speed;
    return;
  }
  // Other group 5 requests, including function 0 with another length, report success and change
  // nothing.
  if (group == 5) {
    GroupAnswer(5, function, kNoError, {}, out);
    return;
  }
  // A known function with a wrong length also ends here: a group 1 read of 12 bytes gets 0x0101,
  // while group 2 gets 0x0100.
  GroupAnswer(group, function, group == 1 || group == 3 ? kUnsupportedOpcode : kUnsupportedGroup, {}, out);
}

}  // namespace devsim
