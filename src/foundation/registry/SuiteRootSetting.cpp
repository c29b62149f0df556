/*
 * Splits a setting's text into sub-key and value name, then reads that string under the current
 * user's root.
 */
#include "foundation/registry/SuiteRootSetting.h"

#include <cstring>

#include "foundation/registry/RegKey.h"
#include "platform/registry/Registry.h"

namespace {

constexpr const char kSuiteRoot[] = "Software\\Orvanta\\Driftwhale";

}  // namespace

bool ReadSuiteSetting(const char* setting, std::string* out) {
  if (!setting || !out) return false;
  std::string path = kSuiteRoot;
  const char* name = setting;
  // Only the last backslash splits: "A\B\" gives sub-key "A\B" and an empty value name.
  if (const char* last = std::strrchr(setting, '\\')) {
    path += '\\';
    path.append(setting, static_cast<size_t>(last - setting));
    name = last + 1;
  }
  RegKey key;
  if (!key.Open(win::HKEY_CURRENT_USER, path.c_str(), false, win::KEY_READ)) return false;
  // Querying into a local keeps the caller's string unchanged on failure.
  std::string value;
  if (!key.QueryString(name, &value)) return false;
  *out = std::move(value);
  return true;
}
