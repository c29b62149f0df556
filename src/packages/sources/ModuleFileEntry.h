#pragma once
// A module file that a registry package key or an ".ali" descriptor names,
// with the condition bits that decide whether it applies to the target
// device. Kept only while one package is built.

#include <cstdint>
#include <string>

class TargetDevice;

struct ModuleFileEntry {
  // Condition bits.
  static constexpr uint32_t kSmallScreen = 0x08;
  static constexpr uint32_t kLargeScreen = 0x10;
  static constexpr uint32_t kMobitex = 0x20;
  static constexpr uint32_t kDatatac = 0x40;
  // The bits a registry "Flags" value carries as conditions.
  static constexpr uint32_t kConditionMask = 0xFF8;

  std::string path;
  std::string name;
  uint32_t conditions = 0;
};

// The device models behind the screen-size conditions, "|"-separated.
// Read from HKEY_CURRENT_USER "Software\Orvanta\Driftwhale\Loader" values
// "SmallScreenModels" and "LargeScreenModels"; the defaults name the older
// models.
struct ScreenModelLists {
  static constexpr const char* kSettingsKey = "Software\\Orvanta\\Driftwhale\\Loader";
  static constexpr const char* kDefaultSmall = "850|857";
  static constexpr const char* kDefaultLarge = "950|957";

  std::string small = kDefaultSmall;
  std::string large = kDefaultLarge;

  // The settings as they stand now; a missing or empty value keeps its
  // default.
  static ScreenModelLists Read();
};

// True when the device passes every test whose bit the conditions carry;
// with no device every file passes. Bits other than the four above have no
// effect.
bool PassesConditions(const TargetDevice* target, uint32_t conditions, const ScreenModelLists& models);
