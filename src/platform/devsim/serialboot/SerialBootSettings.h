#pragma once
// The settings of a simulated serial-boot device, in its folder's
// "serialboot" file ("key = value"). The file's presence makes the serial
// line of the device its boot code rather than the Java VM.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

inline constexpr int kCompactionSilent = -1;
inline constexpr int kCompactionFailed = 253;

struct SerialBootSettings {
  uint16_t flashType = 0x8892;
  uint16_t bootVersion = 0x1110;
  uint32_t ramKb = 2048;
  uint64_t minOsVersion = 0;
  uint32_t hardwareId = 0x01010100;
  std::string hardwareName = "QOR Corvanthessilaine for Mobitex (Intel)";
  // Which of the optional commands U v o H r z the boot code knows.
  std::string knows = "vHorz";
  uint16_t scrambleSeed = 0;
  std::optional<std::vector<uint8_t>> requiredVersion;  // 8 bytes
  bool otherProgrammer = false;
  std::vector<uint8_t> syncBytes;  // sent before the EOT of the handshake
  uint32_t lineRate = 0;           // 0: unthrottled; else a multiple of the real rate
  // What the device sends at 9600 baud after 'X' while the load-state
  // marker is 0: a countdown from this value to 0 and then 254, or 253
  // alone, or nothing (kCompactionSilent). It moves no module.
  int compaction = 50;

  bool Knows(char command) const;
};

// Every key with what it allows, for messages.
std::string SerialBootKeysHelp();
// Sets one key from text; false with a message naming the allowed values.
bool SetSerialBootSetting(SerialBootSettings* settings, const std::string& key, const std::string& value,
                          std::string* error);
bool ParseSerialBootSettings(const std::string& text, SerialBootSettings* settings, std::string* error);
std::string FormatSerialBootSettings(const SerialBootSettings& settings);

bool HasSerialBootFile(const std::string& deviceName);
bool ReadSerialBootSettings(const std::string& deviceName, SerialBootSettings* settings, std::string* error);
bool WriteSerialBootSettings(const std::string& deviceName, const SerialBootSettings& settings);

// The flash layout the boot code has for its flash type: n64 sectors of
// 64 KiB and 8 of 8 KiB ending at 0x4000000. False when the type has none.
bool SerialBootSectorCount(uint16_t flashType, int* n64);

}  // namespace devsim
