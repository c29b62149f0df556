/*
 * Plays a radio modem as a state machine fed by serial bytes. Boot picks the starting state and
 * line speed; Input then hands whole lines to the dialogue, AT or monitor handler, single bytes to
 * the bootrom, and raw chunks to the RAM image's protocol object. Handlers append their answers to
 * out and may change state_, so the rest of the same chunk is read under the new state's rules.
 */
#include "platform/devsim/radio/RadioDevice.h"

#include <cstring>

#include "platform/devsim/radio/RadioTestData.h"

namespace devsim {

namespace {

constexpr uint32_t kBootromSpeedGeneration0 = 19200;
constexpr uint32_t kDefaultSpeed = 115200;
constexpr uint8_t kBootedByte = 0x06;
constexpr size_t kDownloadHeader = 12;
constexpr uint32_t kProtectedEnd = 0x6000;

std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

RadioDevice::RadioDevice(RadioSettings settings, std::unique_ptr<FlashStore> flash, SbepDeviceSide::FaultCheck fault,
                         SbepDeviceSide::EventLog log)
    : settings_(std::move(settings)), flash_(std::move(flash)), fault_(std::move(fault)), log_(std::move(log)) {}

RadioDevice::~RadioDevice() = default;

void RadioDevice::Boot(int mode, std::vector<uint8_t>& out) {
  // Opening the tunnel only starts a radio that is off; a running one keeps its state, half-read
  // line and speed, and no prompt is sent.
  if (mode == 3) {
    if (state_ == State::Off) {
      state_ = stickyMonitor_ ? State::Monitor : State::AtMode;
      speed_ = settings_.atSpeed;
    }
    return;
  }
  sbep_.reset();
  line_.clear();
  download_bytes_.clear();
  previous_ = 0;
  fsstSeen_ = false;
  download_ = mode == 2;
  if (download_) stickyMonitor_ = false;
  log_(download_ ? "radio: booted in download mode" : "radio: booted in execute mode");
  // Generation 2 enters the dialogue in both modes, and download_ later decides whether FSUBBS or
  // FSPU is accepted.
  if (settings_.generation == 2) {
    state_ = State::Dialogue;
    speed_ = settings_.atSpeed;
    if (!Muted(kMuteGreeting)) Text("Corramist\r\n", out);
    return;
  }
  if (download_) {
    state_ = State::Bootrom;
    speed_ = settings_.generation == 0 ? kBootromSpeedGeneration0 : kDefaultSpeed;
    return;
  }
  StartFirmware(out);
}

void RadioDevice::StartFirmware(std::vector<uint8_t>& out) {
  speed_ = settings_.atSpeed;
  state_ = stickyMonitor_ ? State::Monitor : State::AtMode;
  if (state_ == State::Monitor && !Muted(kMuteMonitor)) Text("TAZMOT> ", out);
}

void RadioDevice::Input(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out) {
  switch (state_) {
    case State::Off:
      return;
    case State::Bootrom:
      for (size_t i = 0; i < count; ++i) {
        BootromByte(bytes[i], out);
        if (state_ == State::RamImage) {
          if (i + 1 < count) Input(bytes + i + 1, count - i - 1, out);
          return;
        }
      }
      return;
    case State::RamImage: {
      std::vector<uint8_t> answers;
      sbep_->Input(bytes, count, answers);
      // Muting drops only the answers: the bytes have already been handled, and a speed change is
      // still picked up below.
      if (!Muted(kMuteSbep)) out.insert(out.end(), answers.begin(), answers.end());
      if (std::optional<uint32_t> speed = sbep_->TakeSpeedChange()) {
        log_("radio: line speed " + std::to_string(*speed));
        speed_ = *speed;
      }
      return;
    }
    case State::Dialogue:
    case State::AtMode:
    case State::Monitor:
      break;
  }
  for (size_t i = 0; i < count; ++i) {
    const char c = static_cast<char>(bytes[i]);
    // The dialogue's lines end with "\r\n"; the firmware and the monitor
    // take a line at its carriage return.
    const bool end = state_ == State::Dialogue ? c == '\n' : c == '\r';
    if (end) {
      // The line is copied and cleared before its handler runs, because line_ doubles as the
      // bootrom's search window and must be empty if the handler moves there.
      std::string line = line_;
      line_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (state_ == State::Dialogue) Dialogue(line, out);
      else if (state_ == State::AtMode) AtCommand(line, out);
      else if (state_ == State::Monitor) MonitorLine(line, out);
      if (state_ == State::Bootrom || state_ == State::RamImage) {
        // Whatever follows belongs to the next state.
        if (i + 1 < count) Input(bytes + i + 1, count - i - 1, out);
        return;
      }
    } else if (c != '\n' || state_ == State::Dialogue) {
      // Outside the dialogue a line feed is skipped, so "AT\r\n" does not leave one at the head of
      // the next line. Past 4096 characters the excess is dropped, and the line still ends at its
      // terminator.
      if (line_.size() < 4096) line_.push_back(c);
    }
  }
}

// FSST must come first; until then FSUBBS and FSPU get no answer, and neither does an unknown
// line. Muting hides an answer, but the state still changes.
void RadioDevice::Dialogue(const std::string& line, std::vector<uint8_t>& out) {
  const std::string fsAnswer = settings_.fsAnswer + "\r\n";
  if (line == "FSST") {
    fsstSeen_ = true;
    if (!Muted(kMuteFsst)) Text(fsAnswer, out);
  } else if (line == "FSUBBS" && fsstSeen_ && download_) {
    if (!Muted(kMuteFsubbs)) {
      const std::string kindlepin = KindlepinVersion();
      Text("UARTB boot select\r\n", out);
      Text((kindlepin.empty() ? std::string("no Kindlepin") : kindlepin) + "\r\n", out);
      Text((CodeErased() ? std::string("no SU version") : VersionText()) + "\r\n", out);
      Text("Ready To Program UARTB\r\n", out);
    }
    state_ = State::Bootrom;
    speed_ = kDefaultSpeed;
  } else if (line == "FSPU" && fsstSeen_ && !download_) {
    if (!Muted(kMuteFspu)) Text(fsAnswer, out);
    state_ = State::AtMode;
  }
}

// Muting returns before the command is looked at, so unlike in the dialogue no mode change
// happens. Generation 0 answers in words and the others in digits, but the version query ends in
// "OK\r" for all.
void RadioDevice::AtCommand(const std::string& raw, std::vector<uint8_t>& out) {
  const std::string line = Trimmed(raw);
  if (line.empty() || Muted(kMuteAt)) return;
  const bool old = settings_.generation == 0;
  const std::string ok = old ? "OK\r" : "0\r";
  if (line == "AT") {
    Text(ok, out);
  } else if (line == "AT+FREV?") {
    Text(VersionText() + "\r" + "OK\r", out);
  } else if (old && line == "AT+MTEST=CPW,14,1,188,82") {
    Text(ok, out);
    stickyMonitor_ = true;
    state_ = State::Monitor;
    log_("radio: monitor mode");
  } else if (!old && line == "AT+WVMODE=4") {
    Text(ok, out);
    state_ = State::Monitor;
    log_("radio: monitor mode");
  } else {
    Text(old ? "ERROR\r" : "4\r", out);
  }
}

void RadioDevice::MonitorLine(const std::string& raw, std::vector<uint8_t>& out) {
  if (Muted(kMuteMonitor)) return;
  const std::string line = Trimmed(raw);
  if (!line.empty()) {
    bool known = false;
    for (const auto& [command, answer] : settings_.tazmotAnswers)
      if (command == line) {
        Text(answer + "\r\n", out);
        known = true;
        break;
      }
    if (!known) Text("Unknown command: " + line + "\r\n", out);
    log_("radio: monitor command " + line);
  }
  Text("TAZMOT> ", out);
}

// An empty download_bytes_ means the marker is still being searched for; afterwards it holds the
// frame so far, marker included, so header offsets count from the marker.
void RadioDevice::BootromByte(uint8_t byte, std::vector<uint8_t>& out) {
  if (download_bytes_.empty()) {
    if (previous_ == 'a' && byte == 'A' && !Muted(kMuteBootromZ)) out.push_back('Z');
    // The download starts with 55 55 55 AA; the window holds the last
    // four bytes.
    line_.push_back(static_cast<char>(byte));
    if (line_.size() > 4) line_.erase(line_.begin());
    previous_ = byte;
    if (line_ == std::string("\x55\x55\x55\xAA", 4)) {
      download_bytes_.assign(line_.begin(), line_.end());
      line_.clear();
    }
    return;
  }
  download_bytes_.push_back(byte);
  if (download_bytes_.size() < kDownloadHeader) return;
  const uint8_t* h = download_bytes_.data();
  const uint32_t address = uint32_t{h[4]} << 24 | uint32_t{h[5]} << 16 | uint32_t{h[6]} << 8 | h[7];
  const uint32_t length = uint32_t{h[8]} << 8 | h[9];
  // The frame is 12 header bytes, the payload and one check byte: length bytes 01 00 give 256, so
  // 269 bytes must have arrived.
  if (download_bytes_.size() < kDownloadHeader + length + 1) return;
  uint8_t sum = 0;
  // The check byte is the complement of the 8-bit sum over address, length and payload; header
  // bytes 10 and 11 are left out. A sum of 0x35 needs 0xCA.
  for (size_t i = 4; i < 10; ++i) sum = static_cast<uint8_t>(sum + h[i]);
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + h[kDownloadHeader + i]);
  const bool checksum = static_cast<uint8_t>(~sum) == download_bytes_.back();
  const RadioRamImage& image = TestRadioRamImage(settings_.generation);
  const bool known = address == image.address && length == image.bytes.size() &&
                     std::memcmp(h + kDownloadHeader, image.bytes.data(), length) == 0;
  // h points into this buffer, so both verdicts are taken before it is cleared. Clearing also
  // returns the bootrom to its marker search, so the host can try again after a refusal.
  download_bytes_.clear();
  previous_ = 0;
  if (!checksum || !known || Muted(kMuteBootromBoot)) {
    log_(!checksum ? "radio bootrom: download with a bad checksum ignored"
                   : !known ? "radio bootrom: not this radio's RAM image, ignored"
                            : "radio bootrom: download ignored");
    return;
  }
  log_("radio bootrom: RAM image booted");
  out.push_back(kBootedByte);
  state_ = State::RamImage;
  speed_ = kDefaultSpeed;
  sbep_ = std::make_unique<SbepDeviceSide>(settings_.generation, *flash_, fault_, log_);
}

bool RadioDevice::ReadBe32(uint32_t address, uint32_t* value) const {
  uint8_t b[4];
  if (!flash_->Contains(address, 4) || !flash_->Read(address, 4, b)) return false;
  *value = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  return true;
}

// Follows two pointers: the word at 0xE0 names a record, whose first word names a structure with
// the text 56 bytes in. 0 and 0xFFFFFFFF, the erased value, count as no pointer, and a text that
// is empty or starts with 0xFF falls back to the settings.
std::string RadioDevice::VersionText() const {
  uint32_t record = 0, text = 0;
  if (ReadBe32(0xE0, &record) && record != 0 && record != 0xFFFFFFFFu && ReadBe32(record, &text) && text != 0 &&
      text != 0xFFFFFFFFu && flash_->Contains(text + 56, 1)) {
    char bytes[64] = {};
    // Reads at most 63 bytes, so the zeroed buffer keeps a final NUL, and stops at the end of the
    // flash: a text at 0x3FFFF0 in a flash of 0x400000 bytes leaves room for 16.
    const uint32_t room = static_cast<uint32_t>(
        std::min<uint64_t>(sizeof bytes - 1, uint64_t{flash_->Geometry().Size()} - (text + 56)));
    flash_->Read(text + 56, room, reinterpret_cast<uint8_t*>(bytes));
    const std::string found(bytes, strnlen(bytes, room));
    if (!found.empty() && static_cast<uint8_t>(found[0]) != 0xFF) return found;
  }
  return RadioVersionText(settings_.version);
}

// Takes the first marker only, skips to the end of its NUL-terminated string and over the zeros
// after it, then returns up to 31 characters.
std::string RadioDevice::KindlepinVersion() const {
  std::vector<uint8_t> block(kProtectedEnd);
  flash_->Read(0, kProtectedEnd, block.data());
  const size_t markerLength = sizeof kKindlepinMarker - 1;
  for (size_t at = 0; at + markerLength <= block.size(); ++at) {
    if (std::memcmp(&block[at], kKindlepinMarker, markerLength) != 0) continue;
    size_t p = at;
    while (p < block.size() && block[p] != 0) ++p;
    while (p < block.size() && block[p] == 0) ++p;
    size_t end = p;
    while (end < block.size() && block[end] != 0 && end - p < 31) ++end;
    return std::string(block.begin() + static_cast<long>(p), block.begin() + static_cast<long>(end));
  }
  return {};
}

bool RadioDevice::CodeErased() const {
  const uint32_t size = flash_->Geometry().Size();
  return flash_->IsErased(kProtectedEnd, size - kProtectedEnd);
}

}  // namespace devsim
