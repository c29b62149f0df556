#pragma once
// What a simulated radio modem keeps in its device's folder: the "radio"
// settings file ("key = value" lines), the monitor's answers in
// "radio-tazmot" (lines taking turns as command and answer) and its NOR
// flash in "radio/flash.bin" (4 MB on generation 0, else 8 MB; 8 KB
// sectors 0-7, then 64 KB sectors).
//
// Keys of "radio": hardware_id (a number, or "reject" for a radio that
// does not know the request), battery (millivolts, 0xFFFFFFFF without a
// battery), load_flag (0/1), digest (40 hex digits), at_speed (bit/s),
// version (the firmware version word), fs_answer (FSOK, FSBAT, FSBC or
// FSERR).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/devsim/device/FlashStore.h"

namespace devsim {

inline constexpr uint32_t kRadioHardwareIdGeneration1 = 0x04000905u;
inline constexpr uint32_t kRadioHardwareIdGeneration2 = 0x84000F05u;
inline constexpr uint32_t kRadioHardwareIdGeneration0 = 0x505u;

struct RadioSettings {
  uint32_t generation = 2;
  std::optional<uint32_t> hardwareId;  // none: the request is rejected
  uint32_t batteryMillivolts = 4000;
  bool loadFlag = false;
  uint8_t digest[20] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint32_t atSpeed = 115200;
  uint32_t version = 0x0A010203u;  // R01.02.03
  std::string fsAnswer = "FSOK";
  // The monitor's table: command, answer.
  std::vector<std::pair<std::string, std::string>> tazmotAnswers;
};

// The settings of a generation before the folder says anything.
RadioSettings DefaultRadioSettings(uint32_t generation);

// The folder's settings over the generation's defaults; false with a reason
// for a value that does not parse.
bool ReadRadioSettings(const std::string& deviceName, uint32_t generation, RadioSettings* settings,
                       std::string* error);
bool WriteRadioSettings(const std::string& deviceName, const RadioSettings& settings);
bool WriteTazmotAnswers(const std::string& deviceName,
                        const std::vector<std::pair<std::string, std::string>>& answers);

// The radio's flash shape: base 0, 8 KB sectors 0-7, then 64 KB ones.
FlashGeometry RadioFlashGeometry(uint32_t generation);
std::filesystem::path RadioFlashFolder(const std::string& deviceName);
std::unique_ptr<FlashStore> OpenRadioFlash(const std::string& deviceName, uint32_t generation, std::string* error);

// The firmware version as its text ("R01.02.03", "old D01.02.03",
// "ERROR 00.00.00").
std::string RadioVersionText(uint32_t version);

}  // namespace devsim
