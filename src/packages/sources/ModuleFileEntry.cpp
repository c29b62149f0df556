/*
 * Reads the screen model lists from the registry and tests a module file's condition bits against
 * the device with them.
 */
#include "packages/sources/ModuleFileEntry.h"

#include "device_config/targeting/TargetDevice.h"
#include "foundation/registry/RegKey.h"

ScreenModelLists ScreenModelLists::Read() {
  ScreenModelLists lists;
  RegKey key(win::HKEY_CURRENT_USER, kSettingsKey, false, win::KEY_READ);
  std::string value;
  if (key.QueryString("SmallScreenModels", &value) && !value.empty()) lists.small = value;
  // Cleared so that the first list cannot be taken for the second.
  value.clear();
  if (key.QueryString("LargeScreenModels", &value) && !value.empty()) lists.large = value;
  return lists;
}

bool PassesConditions(const TargetDevice* target, uint32_t conditions, const ScreenModelLists& models) {
  if (!target) return true;
  struct Test {
    uint32_t bit;
    const char* name;
    // A reference, so the pattern strings must outlive the table; hence the static radio names.
    const std::string& pattern;
  };
  static const std::string kMobitex = "mobitex";
  static const std::string kDatatac = "datatac";
  const Test tests[] = {
      {ModuleFileEntry::kSmallScreen, "model", models.small},
      {ModuleFileEntry::kLargeScreen, "model", models.large},
      {ModuleFileEntry::kMobitex, "radio", kMobitex},
      {ModuleFileEntry::kDatatac, "radio", kDatatac},
  };
  for (const Test& test : tests) {
    // Conditions add up: 0x28 needs both a small-screen model and a "mobitex" radio.
    if ((conditions & test.bit) && !target->MatchAttribute(test.name, test.pattern.c_str())) return false;
  }
  return true;
}
