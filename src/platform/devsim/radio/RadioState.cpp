/*
 * Loads and saves a simulated radio's settings and monitor answers in the device folder, and lays
 * out and opens its flash. Reading starts from the generation's defaults and lets the file
 * override single keys; the generation itself comes from the caller and is not stored with them.
 * Writing uses the same keys and number forms that the reader accepts.
 */
#include "platform/devsim/radio/RadioState.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/device/SettingsFile.h"

namespace devsim {

namespace {

// Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10. A leading minus is
// refused first because strtoull would wrap it instead of failing, and *end catches trailing text.
// On failure value stays untouched.
bool ParseWord(const std::string& text, uint32_t* value) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Needs exactly 40 hex digits, high digit first: "a7" gives 10 * 16 + 7 = 167. A bad digit leaves
// the earlier bytes already written, so callers should pass a copy they can drop.
bool ParseDigest(const std::string& text, uint8_t digest[20]) {
  if (text.size() != 40) return false;
  for (int i = 0; i < 20; ++i) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = text[2 * i + k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    digest[i] = static_cast<uint8_t>(v);
  }
  return true;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

}  // namespace

RadioSettings DefaultRadioSettings(uint32_t generation) {
  RadioSettings s;
  s.generation = generation;
  s.hardwareId = generation == 1 ? kRadioHardwareIdGeneration1
                 : generation == 2 ? kRadioHardwareIdGeneration2
                                   : kRadioHardwareIdGeneration0;
  return s;
}

bool ReadRadioSettings(const std::string& deviceName, uint32_t generation, RadioSettings* out, std::string* error) {
  // Works on a local copy, so a bad value or an unknown key leaves *out as it was.
  RadioSettings s = DefaultRadioSettings(generation);
  for (const auto& setting : ReadSettingsFile(deviceName, "radio")) {
    const std::string& key = setting.first;
    const std::string& value = setting.second;
    uint32_t n = 0;
    auto fail = [&] {
      *error = "radio: bad " + key;
      return false;
    };
    if (key == "hardware_id") {
      // "reject" is kept as an empty hardwareId, which the writer turns back into the same word.
      if (value == "reject") s.hardwareId.reset();
      else if (ParseWord(value, &n)) s.hardwareId = n;
      else return fail();
    } else if (key == "battery") {
      if (!ParseWord(value, &s.batteryMillivolts)) return fail();
    } else if (key == "load_flag") {
      if (!ParseWord(value, &n) || n > 1) return fail();
      s.loadFlag = n != 0;
    } else if (key == "digest") {
      if (!ParseDigest(value, s.digest)) return fail();
    } else if (key == "at_speed") {
      if (!ParseWord(value, &s.atSpeed)) return fail();
    } else if (key == "version") {
      if (!ParseWord(value, &s.version)) return fail();
    } else if (key == "fs_answer") {
      if (value != "FSOK" && value != "FSBAT" && value != "FSBC" && value != "FSERR") return fail();
      s.fsAnswer = value;
    } else {
      *error = "radio: unknown key " + key;
      return false;
    }
  }
  std::string text;
  if (ReadWholeFile(DeviceFolderPath(deviceName) / "radio-tazmot", &text)) {
    std::istringstream lines(text);
    std::string command, answer;
    // Lines come in pairs, command then answer. Blank lines are skipped only where a command is
    // expected; after a command a blank line is its empty answer, and so is a missing last line.
    while (std::getline(lines, command)) {
      if (!command.empty() && command.back() == '\r') command.pop_back();
      if (command.empty()) continue;
      if (!std::getline(lines, answer)) answer.clear();
      if (!answer.empty() && answer.back() == '\r') answer.pop_back();
      s.tazmotAnswers.emplace_back(command, answer);
    }
  }
  *out = s;
  return true;
}

bool WriteRadioSettings(const std::string& deviceName, const RadioSettings& s) {
  std::ostringstream o;
  o << "hardware_id = " << (s.hardwareId ? Hex(*s.hardwareId) : std::string("reject")) << "\n"
    << "battery = " << Hex(s.batteryMillivolts) << "\n"
    << "load_flag = " << (s.loadFlag ? 1 : 0) << "\n"
    << "digest = " << DigestHex(s.digest) << "\n"
    << "at_speed = " << s.atSpeed << "\n"
    << "version = " << Hex(s.version) << "\n"
    << "fs_answer = " << s.fsAnswer << "\n";
  return WritePrivateFile(DeviceFolderPath(deviceName) / "radio", o.str());
}

// Commands must be non-empty and neither text may contain a line break, or the reader would pair
// the lines differently.
bool WriteTazmotAnswers(const std::string& deviceName, const std::vector<std::pair<std::string, std::string>>& answers) {
  std::string text;
  for (const auto& [command, answer] : answers) text += command + "\n" + answer + "\n";
  return WritePrivateFile(DeviceFolderPath(deviceName) / "radio-tazmot", text);
}

// Generation 0 has 8 * 0x2000 + 63 * 0x10000 = 0x400000 bytes, the others 0x800000. Base 0 makes
// offsets and addresses equal, which RadioDevice's version lookup relies on.
FlashGeometry RadioFlashGeometry(uint32_t generation) {
  FlashGeometry g;
  g.base = 0;
  g.chipId = generation == 0 ? 0x4Du : 0x8Du;
  g.sectorRuns = {{8, 0x2000}, {generation == 0 ? 63u : 127u, 0x10000}};
  return g;
}

std::filesystem::path RadioFlashFolder(const std::string& deviceName) { return DeviceFolderPath(deviceName) / "radio-flash"; }

std::unique_ptr<FlashStore> OpenRadioFlash(const std::string& deviceName, uint32_t generation, std::string* error) {
  const std::filesystem::path folder = RadioFlashFolder(deviceName);
  std::string why;
  // The device folder is checked before radio-flash is created in it, so a refused device gets no
  // new folder.
  if (!IsPlainDeviceFolder(deviceName, &why)) {
    *error = deviceName + ": " + why;
    return nullptr;
  }
  if (!MakePrivateFolder(folder)) {
    *error = deviceName + ": cannot make radio-flash/";
    return nullptr;
  }
  return FlashStore::Open(folder, RadioFlashGeometry(generation), error);
}

// The top byte picks the prefix and the other three are printed in hex: 0x0A020113 gives
// "R02.01.13". Top bytes without a case, or above 0x0D, keep "ERROR ".
std::string RadioVersionText(uint32_t version) {
  const uint32_t top = version >> 24;
  const char* prefix = "ERROR ";
  if (version <= 0x0DFFFFFFu) {
    switch (top) {
      case 0: prefix = "old D"; break;
      case 3: prefix = "I"; break;
      case 4: prefix = "L"; break;
      case 5: prefix = "D"; break;
      case 10: prefix = "R"; break;
      case 11: prefix = "T"; break;
      case 12: prefix = "A"; break;
      case 13: prefix = "B"; break;
      default: break;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%s%02X.%02X.%02X", prefix, (version >> 16) & 0xFF, (version >> 8) & 0xFF,
                version & 0xFF);
  return text;
}

}  // namespace devsim
