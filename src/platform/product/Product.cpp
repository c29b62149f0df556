// The suite's branding library: names, registry path, folders and string
// table of the Driftwhale product. The program binds its exports by name
// at run time. Built without one export (LOADER_PRODUCT_WITHOUT_LANGUAGE_ID)
// it stands for an incomplete installation.

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "platform/core/LoaderHome.h"
#include "platform/module/Library.h"

#define PRODUCT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kRegistryPath = "Software\\Orvanta\\Driftwhale";
constexpr uint32_t kBrandId = 1;

// The needed size for a null buffer or size 0; else the text copied with
// its null byte when it fits, 0 when it does not.
uint32_t CopyText(const std::string& text, char* buffer, uint32_t size) {
  const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
  if (!buffer || size == 0) return needed;
  if (size < needed) return 0;
  std::memcpy(buffer, text.c_str(), needed);
  return needed;
}

// A product folder under $LOADER_HOME; empty when there is no home.
std::string HomeFolder(const char* relative) {
  try {
    return (platform::LoaderHome() / relative / "Orvanta" / "Driftwhale").string();
  } catch (const std::exception&) {
    return std::string();
  }
}

uint32_t CopyFolder(const char* relative, uint32_t size, char* buffer) {
  std::string folder = HomeFolder(relative);
  return folder.empty() ? 0 : CopyText(folder, buffer, size);
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) extern const LoaderStringTableEntry LoaderStringTable[];
const LoaderStringTableEntry LoaderStringTable[] = {
    {1, u"Driftwhale"},
    {2, u"Orvanta"},
    {3, u"Driftwhale Desktop Software"},
    {4, u"Driftwhale Loader"},
    {0, nullptr},
};
}

PRODUCT_EXPORT const char* GetBrandString(uint32_t id) {
  switch (id) {
    case 1: return "Driftwhale";
    case 2: return "Orvanta";
    case 3: return "Driftwhale Desktop Software";
    default: return nullptr;
  }
}

// The product has no brand images of its own.
PRODUCT_EXPORT uint32_t GetBrandBitmap(uint32_t, uint32_t) { return 0; }
PRODUCT_EXPORT uint32_t GetBrandIcon(uint32_t, uint32_t, uint32_t) { return 0; }

PRODUCT_EXPORT uint32_t GetProductRegistryPath(char* buffer, uint32_t size) {
  return CopyText(kRegistryPath, buffer, size);
}

PRODUCT_EXPORT uint32_t GetBrandID() { return kBrandId; }

PRODUCT_EXPORT uint32_t GetInstallationDirectory(uint32_t size, char* buffer) {
  return CopyFolder("Program Files", size, buffer);
}

PRODUCT_EXPORT uint32_t GetUserDataDirectory(uint32_t size, char* buffer) {
  return CopyFolder("AppData/Roaming", size, buffer);
}

PRODUCT_EXPORT uint32_t GetCommonDataDirectory(uint32_t size, char* buffer) {
  return CopyFolder("ProgramData", size, buffer);
}

#ifndef LOADER_PRODUCT_WITHOUT_LANGUAGE_ID
PRODUCT_EXPORT uint32_t GetLanguageID() { return 0x0409; }  // English (United States)
#endif
