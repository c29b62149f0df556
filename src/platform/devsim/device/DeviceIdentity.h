#pragma once
// What a simulated device is: the "identity" file of its folder, one
// "key = value" per line. The password is kept only as the SHA-1 of its
// Windows-1252 bytes, never as text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace devsim {

enum class DeviceMode { Bootrom, RamLoader, Os, MassStorage, Detached };

const char* ModeName(DeviceMode mode);
std::optional<DeviceMode> ModeFromName(const std::string& name);

struct DeviceIdentity {
  uint32_t pin = 0;
  std::string guid;  // "{...}"
  std::string hubAddress;
  uint32_t hardwareId = 0;
  std::optional<uint32_t> vendorId;
  uint32_t connector = 2;  // 1 serial, 2 USB, 3 Bluetooth
  uint32_t port = 0;
  uint32_t networkType = 0;
  uint16_t coreAppVersion = 0;
  bool modem = false;
  uint32_t radioGeneration = 0;
  uint16_t mtu = 0x4000;
  uint16_t mru = 0x4000;
  uint32_t passwordMaximum = 10;
  uint32_t passwordLeft = 10;
  std::string passwordSha1;  // 40 lower-case hex digits, empty without a password
  bool extendedChallenge = true;  // OnChallengeEx, else the older challenge
  // What the RAM loader reports: the hardware-id override and the OS types
  // it applies to, and the HIS and USBMS values per mode 0-2.
  uint32_t hwidOverrideMask = 0;
  uint32_t hwidOverride = 0;
  std::array<uint32_t, 3> hisValues{};
  std::array<uint32_t, 3> usbmsValues{};
  // What the Java VM reports as device information: its length (16-32
  // bytes) and the fields past the hardware id and PIN. Whether it answers
  // 113 to module-group writes and to radio switches (a second step).
  uint32_t osVersion = 0;
  uint32_t vmVersion = 0;
  uint32_t radioId = 0;
  uint32_t wafMask = 0;
  uint32_t javaInfoLength = 32;
  bool javaNoGroups = false;
  bool javaWafConfirm = false;
};

// False with a reason for an unknown key, a bad value or a missing PIN or
// GUID.
bool ParseIdentity(const std::string& text, DeviceIdentity* identity, std::string* error);
std::string FormatIdentity(const DeviceIdentity& identity);

// SHA-1 (hex) of the Windows-1252 bytes of a UTF-8 text; false when the text
// is no valid UTF-8 or holds a character Windows-1252 lacks.
bool PasswordDigestHex(const std::string& utf8, std::string* hex);
// The same for UTF-16 text.
std::string PasswordDigestHex(const std::u16string& text);
std::string DigestHex(const uint8_t digest[20]);

}  // namespace devsim
