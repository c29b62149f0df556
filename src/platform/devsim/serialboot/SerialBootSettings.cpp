/*
 * Turns the settings text into a SerialBootSettings and back, and works out the sector count for a
 * flash type. SetSerialBootSetting checks and stores one value; ParseSerialBootSettings calls it
 * line by line on a set of defaults, so keys the text leaves out keep theirs.
 * FormatSerialBootSettings writes the same keys in the forms the setter reads, and
 * ReadSerialBootSettings puts the file name in front of error messages.
 */
#include "platform/devsim/serialboot/SerialBootSettings.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/devsim/device/DeviceFolder.h"

namespace devsim {

namespace {

constexpr const char* kFileName = "serialboot";
constexpr const char* kCommandLetters = "UvoHrz";

// Base 0 takes the prefix into account: "0x10" is 16, "010" is 8 and "10" is 10. A leading sign is
// refused because strtoull would turn "-1" into the largest number.
bool ParseUnsigned(const std::string& text, uint64_t maximum, uint64_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  // strtoull reports overflow through errno but does not clear it, so an old error would otherwise
  // spoil a good number.
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > maximum) return false;
  *value = v;
  return true;
}

// Words are hex with or without the prefix, so "10" gives 16; "1FF" passes the length test but
// exceeds 0xFF and fails. Empty text gives an empty list and succeeds.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* bytes) {
  std::istringstream words(text);
  std::vector<uint8_t> out;
  for (std::string word; words >> word;) {
    uint64_t v = 0;
    if (word.size() > 4 || !ParseUnsigned(word.rfind("0x", 0) == 0 ? word : "0x" + word, 0xFF, &v)) return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  *bytes = std::move(out);
  return true;
}

std::string Hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string out;
  char text[4];
  for (uint8_t b : bytes) {
    std::snprintf(text, sizeof text, "%02X", b);
    out += (out.empty() ? "" : " ") + std::string(text);
  }
  return out;
}

}  // namespace

bool SerialBootSettings::Knows(char command) const { return knows.find(command) != std::string::npos; }

std::string SerialBootKeysHelp() {
  return "flash-type (0-0xFFFF), boot-version (0-0xFFFF), ram-kb (0-0xFFFF), min-os-version (64-bit number), "
         "hardware-id (32-bit number), hardware-name (text), knows (letters of UvoHrz), scramble-seed (0-0xFFFF), "
         "required-version (8 hex bytes, or none), other-programmer (0 or 1), sync-bytes (hex bytes), "
         "line-rate (0 = off, or a multiple 1-1000), compaction (a countdown start 0-252, 253, or silent)";
}

// Each branch stores only after its check has passed, so a refused value leaves s as it was. An
// unknown key is an error too.
bool SetSerialBootSetting(SerialBootSettings* s, const std::string& key, const std::string& value,
                          std::string* error) {
  uint64_t v = 0;
  auto fail = [&](const std::string& allowed) {
    if (error) *error = "bad value '" + value + "' for " + key + ": allowed " + allowed;
    return false;
  };
  if (key == "flash-type") {
    if (!ParseUnsigned(value, 0xFFFF, &v)) return fail("a number 0-0xFFFF");
    s->flashType = static_cast<uint16_t>(v);
  } else if (key == "boot-version") {
    if (!ParseUnsigned(value, 0xFFFF, &v)) return fail("a number 0-0xFFFF");
    s->bootVersion = static_cast<uint16_t>(v);
  } else if (key == "ram-kb") {
    if (!ParseUnsigned(value, 0xFFFF, &v)) return fail("a number 0-0xFFFF");
    s->ramKb = static_cast<uint32_t>(v);
  } else if (key == "min-os-version") {
    if (!ParseUnsigned(value, ~uint64_t{0}, &v)) return fail("a 64-bit number");
    s->minOsVersion = v;
  } else if (key == "hardware-id") {
    if (!ParseUnsigned(value, 0xFFFFFFFFu, &v)) return fail("a 32-bit number");
    s->hardwareId = static_cast<uint32_t>(v);
  } else if (key == "hardware-name") {
    // The file holds one setting a line, so a line break in the name would end the value early
    // when it is read back.
    if (value.size() > 50 || value.find_first_of("\r\n") != std::string::npos)
      return fail("a text of at most 50 characters on one line");
    s->hardwareName = value;
  } else if (key == "knows") {
    if (value != "none" && value.find_first_not_of(kCommandLetters) != std::string::npos)
      return fail("letters of UvoHrz, or none");
    s->knows = value == "none" ? "" : value;
  } else if (key == "scramble-seed") {
    if (!ParseUnsigned(value, 0xFFFF, &v)) return fail("a number 0-0xFFFF");
    s->scrambleSeed = static_cast<uint16_t>(v);
  } else if (key == "required-version") {
    std::vector<uint8_t> bytes;
    if (value == "none") {
      s->requiredVersion.reset();
    } else {
      if (!ParseHexBytes(value, &bytes) || bytes.size() != 8) return fail("8 hex bytes, or none");
      s->requiredVersion = bytes;
    }
  } else if (key == "other-programmer") {
    if (value != "0" && value != "1") return fail("0 or 1");
    s->otherProgrammer = value == "1";
  } else if (key == "sync-bytes") {
    std::vector<uint8_t> bytes;
    if (!ParseHexBytes(value, &bytes) || bytes.size() > 64) return fail("up to 64 hex bytes");
    s->syncBytes = bytes;
  } else if (key == "line-rate") {
    if (!ParseUnsigned(value, 1000, &v)) return fail("0 (off) or a multiple 1-1000");
    s->lineRate = static_cast<uint32_t>(v);
  } else if (key == "compaction") {
    if (value == "silent") {
      s->compaction = kCompactionSilent;
    } else {
      // The limit is kCompactionFailed, 253, so the number covers both the countdown starts and
      // the failure code. Silence is stored as -1 and can be set only by its word, since
      // ParseUnsigned refuses a sign.
      if (!ParseUnsigned(value, kCompactionFailed, &v)) return fail("a countdown start 0-252, 253, or silent");
      s->compaction = static_cast<int>(v);
    }
  } else {
    if (error) *error = "unknown key '" + key + "': allowed " + SerialBootKeysHelp();
    return false;
  }
  return true;
}

bool ParseSerialBootSettings(const std::string& text, SerialBootSettings* settings, std::string* error) {
  // Filled apart and copied at the end, so a bad line leaves the caller's settings untouched.
  SerialBootSettings s;
  std::istringstream lines(text);
  std::string line;
  auto trim = [](std::string t) {
    size_t a = t.find_first_not_of(" \t\r");
    size_t b = t.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
  };
  while (std::getline(lines, line)) {
    // The first '=' splits the line, so "hardware-name = A=B" keeps "A=B". A line without one is
    // skipped, and when a key comes twice the later value wins.
    size_t eq = line.find('=');
    if (trim(line).empty() || trim(line)[0] == '#' || eq == std::string::npos) continue;
    if (!SetSerialBootSetting(&s, trim(line.substr(0, eq)), trim(line.substr(eq + 1)), error)) return false;
  }
  *settings = s;
  return true;
}

// A new key needs a line here besides its branch in SetSerialBootSetting, or its value falls back
// to the default after a write and a read.
std::string FormatSerialBootSettings(const SerialBootSettings& s) {
  std::string out;
  out += "flash-type = " + Hex(s.flashType, 4) + "\n";
  out += "boot-version = " + Hex(s.bootVersion, 4) + "\n";
  out += "ram-kb = " + std::to_string(s.ramKb) + "\n";
  out += "min-os-version = " + Hex(s.minOsVersion, 16) + "\n";
  out += "hardware-id = " + Hex(s.hardwareId, 8) + "\n";
  out += "hardware-name = " + s.hardwareName + "\n";
  out += "knows = " + (s.knows.empty() ? std::string("none") : s.knows) + "\n";
  out += "scramble-seed = " + Hex(s.scrambleSeed, 4) + "\n";
  out += "required-version = " + (s.requiredVersion ? HexBytes(*s.requiredVersion) : std::string("none")) + "\n";
  out += "other-programmer = " + std::string(s.otherProgrammer ? "1" : "0") + "\n";
  out += "sync-bytes = " + HexBytes(s.syncBytes) + "\n";
  out += "line-rate = " + std::to_string(s.lineRate) + "\n";
  out += "compaction = " + (s.compaction == kCompactionSilent ? std::string("silent") : std::to_string(s.compaction)) +
         "\n";
  return out;
}

// symlink_status does not follow links, so a symbolic link under this name does not count; a
// missing file gives false without an exception.
bool HasSerialBootFile(const std::string& deviceName) {
  std::error_code ec;
  return std::filesystem::is_regular_file(
      std::filesystem::symlink_status(DeviceFolderPath(deviceName) / kFileName, ec));
}

bool ReadSerialBootSettings(const std::string& deviceName, SerialBootSettings* settings, std::string* error) {
  std::string text;
  if (!HasSerialBootFile(deviceName) || !ReadWholeFile(DeviceFolderPath(deviceName) / kFileName, &text)) {
    if (error) *error = "serialboot: missing";
    return false;
  }
  if (!ParseSerialBootSettings(text, settings, error)) {
    if (error) *error = "serialboot: " + *error;
    return false;
  }
  return true;
}

bool WriteSerialBootSettings(const std::string& deviceName, const SerialBootSettings& settings) {
  return WritePrivateFile(DeviceFolderPath(deviceName) / kFileName, FormatSerialBootSettings(settings));
}

bool SerialBootSectorCount(uint16_t flashType, int* n64) {
  int n = -1;
  switch (flashType) {
    case 0x3008: n = 46; break;
    case 0x5056: n = 78; break;
    case 0x8890: n = 31; break;
    case 0x8892: n = 15; break;
    case 0x8894: n = 7; break;
    case 0x8896: n = 63; break;
    default:
      // Other types below 0x1000 give the flash size in 64 KiB blocks, one of which is split into
      // the eight small sectors: 0x0010 gives 15. Types 0 and 1 give -1 and 0 and are refused
      // below.
      if (flashType < 0x1000) n = (flashType & 0xFFF) - 1;
  }
  // With 1023 large sectors the flash takes 1024 * 0x10000 = 0x4000000 bytes and its base is 0;
  // one more would put the base below zero.
  if (n < 1 || n > 1023) return false;  // must fit below the top of the 64 MB space
  *n64 = n;
  return true;
}

}  // namespace devsim
