/*
 * Reads and writes the "key = value" text that describes a simulated device, and turns passwords
 * into the digest kept there. ParseIdentity starts from the defaults of DeviceIdentity, lets each
 * line set its field and hands the result out only when the whole text has passed. FormatIdentity
 * writes keys that ParseIdentity knows, so a new field needs a change in both. Passwords go
 * through ToCp1252, SHA1 and DigestHex, which yields the same lower-case form that the
 * password_sha1 key demands.
 */
#include "platform/devsim/device/DeviceIdentity.h"

#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/codepage/CodePage.h"
#include "platform/codepage/Cp1252Table.h"

namespace devsim {

namespace {

// The order must match the enumerators of DeviceMode, since ModeName and ModeFromName cast between
// mode and index. A new mode also needs the count in ModeFromName raised.
constexpr const char* kModeNames[] = {"bootrom", "ramloader", "os", "massstorage", "detached"};

// Removing "\r" lets files with CR LF line ends parse. For " ab " b is 1 and e is 2, so the length
// is e - b + 1 = 2.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool ParseNumber(const std::string& text, uint64_t limit, uint64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 takes the base from the prefix: "0x10" is 16, "10" is ten and "010" is 8.
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // errno catches a value beyond 64 bits and *end trailing characters, as in "12k". strtoull
  // accepts a minus sign and wraps the value, so the sign is refused separately.
  if (errno || *end || text[0] == '-' || v > limit) return false;
  *value = v;
  return true;
}

// The words are matched exactly, in lower case; for another word *value is left as it was.
bool ParseFlag(const std::string& text, bool* value) {
  if (text == "yes" || text == "1" || text == "true") *value = true;
  else if (text == "no" || text == "0" || text == "false") *value = false;
  else return false;
  return true;
}

std::string Hex(uint64_t v) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(v));
  return buffer;
}

bool IsHexDigest(const std::string& s) {
  // Two digits for each of the 20 digest bytes. Upper-case digits are refused, as DigestHex writes
  // lower case.
  if (s.size() != 40) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool ToCp1252(const std::u16string& text, std::string* bytes) {
  bytes->clear();
  for (char16_t u : text) {
    // In these two ranges the character code and the Windows-1252 byte are equal, so no table is
    // needed.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      bytes->push_back(static_cast<char>(u));
      continue;
    }
    int found = -1;
    // The table stands for the bytes 0x80 to 0x9F, so a match at index 5 gives the byte 0x85.
    // U+FFFD is kept from matching, which makes text with that replacement character fail.
    for (int i = 0; i < 32; ++i)
      if (platform::kCp1252Table[i] == u && u != 0xFFFD) found = 0x80 + i;
    if (found < 0) return false;
    bytes->push_back(static_cast<char>(found));
  }
  return true;
}

}  // namespace

const char* ModeName(DeviceMode mode) { return kModeNames[static_cast<int>(mode)]; }

std::optional<DeviceMode> ModeFromName(const std::string& name) {
  for (int i = 0; i < 5; ++i)
    if (name == kModeNames[i]) return static_cast<DeviceMode>(i);
  return std::nullopt;
}

// *out is written at the very end, so a failure leaves the caller's identity as it was. When a key
// appears twice the later line wins. The error pointer must not be null.
bool ParseIdentity(const std::string& text, DeviceIdentity* out, std::string* error) {
  DeviceIdentity id;
  bool havePin = false;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Blank and comment lines count too, so the number in an error is the line's place in the
    // file.
    ++number;
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    auto fail = [&](const char* why) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (eq == std::string::npos) return fail("no \"=\"");
    // The split is at the first "=", so a value may hold further ones.
    std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    uint64_t n = 0;
    if (key == "pin") {
      if (!ParseNumber(value, 0xFFFFFFFF, &n)) return fail("bad pin");
      id.pin = static_cast<uint32_t>(n);
      // A flag of its own, because 0 is a possible pin and cannot stand for a missing one.
      havePin = true;
    } else if (key == "guid") {
      // 36 characters between two braces make 38. What stands between the braces is not checked.
      if (value.size() != 38 || value.front() != '{' || value.back() != '}') return fail("bad guid");
      id.guid = value;
    } else if (key == "hub_address") {
      id.hubAddress = value;
    } else if (key == "hardware_id") {
      if (!ParseNumber(value, 0xFFFFFFFF, &n)) return fail("bad hardware_id");
      id.hardwareId = static_cast<uint32_t>(n);
    } else if (key == "vendor_id") {
      // "none" also undoes a vendor_id set by an earlier line.
      if (value == "none") id.vendorId.reset();
      else if (ParseNumber(value, 0xFFFFFFFF, &n)) id.vendorId = static_cast<uint32_t>(n);
      else return fail("bad vendor_id");
    } else if (key == "connector") {
      if (value == "serial") id.connector = 1;
      else if (value == "usb") id.connector = 2;
      else if (value == "bluetooth") id.connector = 3;
      else return fail("bad connector");
    } else if (key == "port" || key == "network_type" || key == "radio_generation" || key == "password_maximum" ||
               key == "password_left") {
      if (!ParseNumber(value, 0xFFFFFFFF, &n)) return fail("bad number");
      uint32_t v = static_cast<uint32_t>(n);
      if (key == "port") id.port = v;
      else if (key == "network_type") id.networkType = v;
      else if (key == "radio_generation") id.radioGeneration = v;
      else if (key == "password_maximum") id.passwordMaximum = v;
      else id.passwordLeft = v;
    } else if (key == "os_version" || key == "vm_version" || key == "radio_id" || key == "waf_mask" ||
               key == "java_info_length") {
      // All of these take a 32-bit number; java_info_length alone has a narrower range, and it is
      // tested before the field is set.
      if (!ParseNumber(value, 0xFFFFFFFF, &n)) return fail("bad number");
      uint32_t v = static_cast<uint32_t>(n);
      if (key == "os_version") id.osVersion = v;
      else if (key == "vm_version") id.vmVersion = v;
      else if (key == "radio_id") id.radioId = v;
      else if (key == "waf_mask") id.wafMask = v;
      else if (v < 16 || v > 32) return fail("bad java_info_length");
      else id.javaInfoLength = v;
    } else if (key == "java_no_groups") {
      if (!ParseFlag(value, &id.javaNoGroups)) return fail("bad java_no_groups");
    } else if (key == "java_waf_confirm") {
      if (!ParseFlag(value, &id.javaWafConfirm)) return fail("bad java_waf_confirm");
    } else if (key == "hwid_override_mask" || key == "hwid_override") {
      if (!ParseNumber(value, 0xFFFFFFFF, &n)) return fail("bad number");
      (key == "hwid_override" ? id.hwidOverride : id.hwidOverrideMask) = static_cast<uint32_t>(n);
    } else if (key == "his_values" || key == "usbms_values") {
      std::istringstream words(value);
      std::array<uint32_t, 3>& values = key == "his_values" ? id.hisValues : id.usbmsValues;
      std::string word;
      // Exactly three numbers are needed: "1 2" fails inside the loop and "1 2 3 4" at the test
      // after it.
      for (uint32_t& v : values) {
        if (!(words >> word) || !ParseNumber(word, 0xFFFFFFFF, &n)) return fail("bad value list");
        v = static_cast<uint32_t>(n);
      }
      if (words >> word) return fail("bad value list");
    } else if (key == "core_app_version" || key == "mtu" || key == "mru") {
      // The limit makes the cast to 16 bits lossless.
      if (!ParseNumber(value, 0xFFFF, &n)) return fail("bad 16-bit number");
      uint16_t v = static_cast<uint16_t>(n);
      if (key == "core_app_version") id.coreAppVersion = v;
      else if (key == "mtu") id.mtu = v;
      else id.mru = v;
    } else if (key == "modem") {
      if (!ParseFlag(value, &id.modem)) return fail("bad modem flag");
    } else if (key == "challenge") {
      if (value == "ex") id.extendedChallenge = true;
      else if (value == "old") id.extendedChallenge = false;
      else return fail("bad challenge");
    } else if (key == "password_sha1") {
      // An empty value and "none" both mean no password and are stored as an empty string.
      if (!value.empty() && value != "none" && !IsHexDigest(value)) return fail("bad password_sha1");
      id.passwordSha1 = value == "none" ? std::string() : value;
    } else {
      // An unknown key is an error, so a misspelt one does not quietly leave a default in force.
      // The temporary string lives until fail has copied it into *error.
      return fail(("unknown key " + key).c_str());
    }
  }
  if (!havePin) {
    *error = "no pin";
    return false;
  }
  // An accepted guid line stores 38 characters, so an empty string here means there was no such
  // line.
  if (id.guid.empty()) {
    *error = "no guid";
    return false;
  }
  *out = id;
  return true;
}

std::string FormatIdentity(const DeviceIdentity& id) {
  std::ostringstream o;
  // Indexed by the connector number. Slot 0 serves for 0 and for values above 3, so a connector of
  // 7 is written as "usb".
  static const char* kConnectors[] = {"usb", "serial", "usb", "bluetooth"};
  o << "pin = " << Hex(id.pin) << "\n"
    << "guid = " << id.guid << "\n"
    << "hub_address = " << id.hubAddress << "\n"
    << "hardware_id = " << Hex(id.hardwareId) << "\n"
    << "vendor_id = " << (id.vendorId ? Hex(*id.vendorId) : std::string("none")) << "\n"
    << "connector = " << kConnectors[id.connector <= 3 ? id.connector : 0] << "\n"
    << "port = " << id.port << "\n"
    << "network_type = " << id.networkType << "\n"
    << "core_app_version = " << Hex(id.coreAppVersion) << "\n"
    << "modem = " << (id.modem ? "yes" : "no") << "\n"
    << "radio_generation = " << id.radioGeneration << "\n"
    << "mtu = " << id.mtu << "\n"
    << "mru = " << id.mru << "\n"
    << "challenge = " << (id.extendedChallenge ? "ex" : "old") << "\n"
    << "password_maximum = " << id.passwordMaximum << "\n"
    << "password_left = " << id.passwordLeft << "\n"
    << "password_sha1 = " << (id.passwordSha1.empty() ? std::string("none") : id.passwordSha1) << "\n";
  // Java VM answers, written only when set.
  if (id.osVersion || id.vmVersion || id.radioId || id.wafMask || id.javaInfoLength != 32)
    o << "os_version = " << Hex(id.osVersion) << "\n"
      << "vm_version = " << Hex(id.vmVersion) << "\n"
      << "radio_id = " << Hex(id.radioId) << "\n"
      << "waf_mask = " << Hex(id.wafMask) << "\n"
      << "java_info_length = " << id.javaInfoLength << "\n";
  // Written only when true; without the line ParseIdentity keeps the default, false.
  if (id.javaNoGroups) o << "java_no_groups = yes\n";
  if (id.javaWafConfirm) o << "java_waf_confirm = yes\n";
  // RAM-loader answers, written only when set.
  if (id.hwidOverrideMask != 0 || id.hwidOverride != 0)
    o << "hwid_override_mask = " << Hex(id.hwidOverrideMask) << "\n"
      << "hwid_override = " << Hex(id.hwidOverride) << "\n";
  auto list = [&o](const char* key, const std::array<uint32_t, 3>& values) {
    // Three zeros are the default and need no line. Otherwise all three are written, as
    // ParseIdentity demands: 0, 5, 0 becomes "0x0 0x5 0x0".
    if (values == std::array<uint32_t, 3>{}) return;
    o << key << " =";
    for (uint32_t v : values) o << " " << Hex(v);
    o << "\n";
  };
  list("his_values", id.hisValues);
  list("usbms_values", id.usbmsValues);
  return o.str();
}

std::string DigestHex(const uint8_t digest[20]) {
  static const char* kHex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 20; ++i) {
    // High half first: the byte 0xA7 gives "a" and then "7".
    s.push_back(kHex[digest[i] >> 4]);
    s.push_back(kHex[digest[i] & 15]);
  }
  return s;
}

std::string PasswordDigestHex(const std::u16string& text) {
  std::string bytes;
  if (!ToCp1252(text, &bytes)) bytes.clear();
  uint8_t digest[20];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return DigestHex(digest);
}

bool PasswordDigestHex(const std::string& utf8, std::string* hex) {
  std::u16string wide;
  // An empty text skips the conversion, whose result of 0 would read as a failure, and gets the
  // digest of no bytes.
  if (!utf8.empty()) {
    // The first call has no buffer and returns the number of UTF-16 units; the second fills the
    // string resized to that. 65001 is the UTF-8 code page, and the flag makes malformed bytes
    // fail instead of being replaced.
    int n = win::MultiByteToWideChar(65001, 8 /* MB_ERR_INVALID_CHARS */, utf8.data(), static_cast<int>(utf8.size()),
                                     nullptr, 0);
    if (n <= 0) return false;
    wide.resize(n);
    win::MultiByteToWideChar(65001, 8, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  }
  std::string bytes;
  // Converts only to learn whether each character has a byte. The overload called next converts
  // the same text again and has no way to report a failure.
  if (!ToCp1252(wide, &bytes)) return false;
  *hex = PasswordDigestHex(wide);
  return true;
}

}  // namespace devsim
