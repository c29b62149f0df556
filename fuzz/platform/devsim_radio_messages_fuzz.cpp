// Plays arbitrary host TMP messages to a simulated radio. Input: one byte
// choosing the generation (low two bits, modulo 3) and whether the radio is
// first booted into its RAM image (bit 2), then records {u16 length,
// message}. Every message the radio sends must be a whole TMP message of at
// most 2048 bytes.

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/devsim/radio/RadioState.h"
#include "platform/devsim/radio/RadioTestData.h"
#include "platform/devsim/radio/TmpDeviceSide.h"

namespace {

// Runs a simulated radio through one input. The fuzz function opens a flash store in a folder for
// the chosen generation, builds the radio on it, opens the channel, optionally plays the RAM boot,
// then plays the input's records. Check is handed to the radio as its output callback, so a
// malformed message aborts during the call that caused it. The parent folder is made once per
// process, and LOADER_HOME is set along with it, before a radio exists; later inputs of the same
// generation reuse the same flash folder.
const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    char pattern[] = "/tmp/devsim-radio-fuzz-XXXXXX";
    std::filesystem::path made = ::mkdtemp(pattern);
    // The radio saves its settings below the home, never the user's.
    ::setenv("LOADER_HOME", made.c_str(), 1);
    return made;
  }();
  return folder;
}

// Bytes 2 and 3 hold the length, low byte first, and count the header too: 10 00 there means 16
// bytes in all. The size test comes first, so a message under four bytes aborts before those bytes
// are read.
void Check(const std::vector<uint8_t>& m) {
  if (m.size() < 4 || m.size() > 2048 || (size_t{m[2]} | size_t{m[3]} << 8) != m.size()) std::abort();
}

// The speed sits in bytes 8 to 11 of the body, low byte first: 115200 (0x1C200) becomes 00 C2 01
// 00.
std::vector<uint8_t> Speed(uint32_t speed) {
  std::vector<uint8_t> body(12, 0);
  for (int i = 0; i < 4; ++i) body[8 + i] = static_cast<uint8_t>(speed >> (8 * i));
  return devsim::MakeTmpMessage(devsim::kTmpControlSignalsOut, body);
}

void Feed(devsim::TmpDeviceSide& radio, const std::vector<uint8_t>& m) { radio.OnMessage(m.data(), m.size()); }

void Data(devsim::TmpDeviceSide& radio, const std::vector<uint8_t>& bytes) {
  // 2044 bytes and a four-byte header make the 2048 limit; 5000 bytes go out as 2044, 2044 and
  // 912.
  for (size_t at = 0; at < bytes.size(); at += 2044) {
    std::vector<uint8_t> part(bytes.begin() + static_cast<long>(at),
                              bytes.begin() + static_cast<long>(std::min(at + 2044, bytes.size())));
    Feed(radio, devsim::MakeTmpMessage(devsim::kTmpData, part));
  }
}

void BootRamImage(devsim::TmpDeviceSide& radio, uint32_t generation) {
  Feed(radio, devsim::MakeTmpMessage(devsim::kTmpBootVandrel, {2}));
  if (generation == 2) {
    Data(radio, {'F', 'S', 'S', 'T', '\r', '\n'});
    Data(radio, {'F', 'S', 'U', 'B', 'B', 'S', '\r', '\n'});
  }
  if (generation == 0) Feed(radio, Speed(19200));
  const devsim::RadioRamImage& image = devsim::TestRadioRamImage(generation);
  std::vector<uint8_t> download{0x55, 0x55, 0x55, 0xAA};
  for (int i = 3; i >= 0; --i) download.push_back(static_cast<uint8_t>(image.address >> (8 * i)));
  // The length field has two bytes, high byte first, so the image must stay below 65536 bytes.
  download.push_back(static_cast<uint8_t>(image.bytes.size() >> 8));
  download.push_back(static_cast<uint8_t>(image.bytes.size()));
  download.push_back(0);
  download.push_back(0);
  uint8_t sum = 0;
  // The sum covers the address and length (indices 4 to 9) and the image, not the leading 55 55 55
  // AA. Its complement goes last: a sum of 0x34 is sent as 0xCB.
  for (size_t i = 4; i < 10; ++i) sum = static_cast<uint8_t>(sum + download[i]);
  for (uint8_t b : image.bytes) sum = static_cast<uint8_t>(sum + b);
  download.insert(download.end(), image.bytes.begin(), image.bytes.end());
  download.push_back(static_cast<uint8_t>(~sum));
  Data(radio, download);
  Feed(radio, Speed(115200));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The values 0 and 3 both choose generation 0.
  const uint32_t generation = (data[0] & 3) % 3;
  const std::filesystem::path flashFolder = Folder() / ("flash" + std::to_string(generation));
  std::error_code ec;
  std::filesystem::create_directories(flashFolder, ec);
  std::unique_ptr<devsim::FlashStore> flash =
      devsim::FlashStore::Open(flashFolder, devsim::RadioFlashGeometry(generation), nullptr);
  if (!flash) std::abort();
  auto device = std::make_unique<devsim::RadioDevice>(
      devsim::DefaultRadioSettings(generation), std::move(flash), [](const char*, int64_t) { return false; },
      [](const std::string&) {});
  devsim::TmpDeviceSide radio("fuzz", std::move(device), [](const char*, int64_t) { return false; },
                              [](const std::string&) {}, Check);
  radio.OnChannelOpen();
  if (data[0] & 4) BootRamImage(radio, generation);
  size_t at = 1;
  while (at + 2 <= size) {
    // A length beyond the input is cut to what remains: with 10 bytes and at = 1, it is at most 7.
    // A zero length still moves on by two.
    const size_t length = std::min<size_t>(size_t{data[at]} | size_t{data[at + 1]} << 8, size - at - 2);
    radio.OnMessage(data + at + 2, length);
    at += 2 + length;
  }
  return 0;
}
