// Arbitrary bytes as an ".alx" descriptor: opened, summarised and asked
// for its attributes, then loaded through a whole source selection for a
// device (the OS choice included) and once more for applications against
// a target device with strict matching, recording index data.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "FuzzModuleKinds.h"
#include "device_config/DeviceConfig.h"
#include "device_config/targeting/TargetDevice.h"
#include "packages/database/PackageDB.h"
#include "packages/sources/XMLPackageSource.h"
#include "platform/com/Apartment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool inCom = win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED));
  const std::string& folder = fuzzkit::RunFolder();
  if (!inCom || folder.empty() || size < 1) return 0;
  const std::string path = folder + "/input.alx";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data + 1),
                                              static_cast<std::streamsize>(size - 1));
  packagedb::PackageDB db(nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr);
  db.SetModuleKindsForTesting(fuzzkit::NameKinds());
  auto* source = static_cast<XMLPackageSource*>(
      db.AddSource(path, std::make_unique<XMLPackageSource>(path.c_str(), 0, 0, 0)));
  std::list<PackageSummary> summaries;
  source->GetPackageSummaries(&summaries);
  for (const PackageSummary& summary : summaries) db.SetCandidate(PackageCandidate(summary, path));
  std::set<std::string> names;
  source->GetAttributeNames(&names);
  if (!names.empty()) {
    std::set<std::string> values;
    source->GetAttributeValues(names.begin()->c_str(), &values);
  }
  DeviceConfig config;
  config.SetParameter(DeviceConfig::kHardwareID, fuzzkit::kHardwareId);
  config.SetParameter(DeviceConfig::kFlashSizeKB, (data[0] & 1) ? 32768 : 16384);
  config.SetParameter(DeviceConfig::kNetworkFrequencies, data[0] & 0x0E);
  config.SetParameter(DeviceConfig::kVendorID, 100);
  db.SelectPackageSources(&config, (data[0] & 0x10) != 0, nullptr);
  // The chosen OS file goes with the packages: let the device go first.
  db.SetTargetDevice(nullptr);
  db.Clear();
  auto* target = new TargetDevice(nullptr, false);
  target->Define("model", "8700");
  target->Define("_vendorID", "100");
  target->Define("_flashSize", "16M");
  target->Define("_platformVersion", "4.2.0.1");
  target->SetFilterInstructions((data[0] & 0x20) ? "strict:model" : "");
  db.SetTargetDevice(target);
  source->Load(&db, packagedb::PackageDB::loadSystemApplications, nullptr);
  source->Load(&db, packagedb::PackageDB::loadApplications | packagedb::PackageDB::recordIndexData, nullptr);
  return 0;
}
