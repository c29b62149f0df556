/*
 * Reads the registry on each call and keeps nothing, so a changed value counts from the next call
 * on.
 */
#include "ui/texts/MakerWebAddress.h"

#include "foundation/registry/RegKey.h"

namespace {

constexpr const char* kProductKey = "Software\\Orvanta\\Sorvane";

}  // namespace

std::string GetMakerWebAddress() {
  RegKey key(win::HKEY_LOCAL_MACHINE, kProductKey, false, win::KEY_READ);
  std::string value;
  if (key.QueryString("MakerWebAddress", &value) && !value.empty()) return value;
  return kDefaultMakerWebAddress;
}
