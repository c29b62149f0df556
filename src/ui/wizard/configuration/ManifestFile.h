#pragma once
// The manifest of the wizard's new configuration that the summary page
// writes when the product's registry asks for it ("GenerateManifest" under
// HKEY_LOCAL_MACHINE "Software\Orvanta\Sorvane"): one text line per module,
// its name (".cod" added to a name without a ".") and its size in whole
// kilobytes, in the per-user temporary folder. The file is replaced whole,
// owner-only, never written through a link; when it cannot be written
// nothing is reported.

#include <cstdint>
#include <string>

class DeviceConfig;

// "LoaderManifest_VENDOR<VendorID>.txt" in the per-user temporary folder;
// empty when that folder cannot be had.
std::string ManifestFileName(int32_t vendorId);
// The lines, each ending in "\n".
std::string ManifestText(const DeviceConfig& configuration);
// Writes the file when the registry value exists and is not 0.
void WriteManifestFile(const DeviceConfig& configuration);
