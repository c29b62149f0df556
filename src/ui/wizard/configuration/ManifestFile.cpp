/*
 * Writes a text list of a configuration's modules and their sizes when a machine-wide registry
 * value asks for it. That switch is tested before any other work; then the vendor id gives the
 * file name, the modules give the text, and the file is replaced in one step.
 */
#include "ui/wizard/configuration/ManifestFile.h"

#include <cstdio>

#include "device_config/DeviceConfig.h"
#include "foundation/registry/RegKey.h"
#include "logging/clogger/CLogger.h"
#include "platform/filesystem/AtomicFile.h"
#include "platform/filesystem/DirectoryApi.h"

namespace {

constexpr const char* kProductKey = "Software\\Orvanta\\Sorvane";
constexpr int kSizeAttribute = 3;

}  // namespace

std::string ManifestFileName(int32_t vendorId) {
  char folder[4096] = {};
  // A buffer that is too short makes the call return the size it needs, so a length of 4096 or
  // more is a failure just as 0 is.
  const DWORD length = win::GetTempPathA(sizeof folder, folder);
  // Without the folder there is no name (never one in the current folder).
  if (length == 0 || length >= sizeof folder) return {};
  // The folder path already ends in a backslash, so the name follows directly.
  return std::string(folder, length) + "LoaderManifest_VENDOR" + std::to_string(vendorId) + ".txt";
}

std::string ManifestText(const DeviceConfig& configuration) {
  std::string text;
  for (const DeviceConfig::ModulePtr& module : configuration.GetModules()) {
    if (!module) continue;
    std::string name = module->GetName();
    if (name.find('.') == std::string::npos) name += ".cod";
    // Rounded down: 70000 bytes are listed as 68K, and anything under 1024 bytes as 0K.
    const int kilobytes = module->GetAttribute(kSizeAttribute) / 1024;
    text += name + "," + std::to_string(kilobytes) + "K\n";
  }
  return text;
}

void WriteManifestFile(const DeviceConfig& configuration) {
  RegKey key(win::HKEY_LOCAL_MACHINE, kProductKey, false, win::KEY_READ);
  DWORD generate = 0;
  if (!key.QueryDWORD("GenerateManifest", &generate) || generate == 0) return;
  uint32_t vendor = 0;
  configuration.GetParameter(DeviceConfig::kVendorID, &vendor);
  const std::string file = ManifestFileName(static_cast<int32_t>(vendor));
  if (file.empty()) return;
  LOG_PRINT("Finish", 20, "Generating manifest file in %s", file.c_str());
  const std::string text = ManifestText(configuration);
  // A file that cannot be written is not reported.
  platform::WriteFileAtomically(file, text.data(), text.size());
}
