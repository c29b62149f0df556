// Arbitrary bytes as an ".ali" descriptor: its summary, then the
// applications pass with the summary's package chosen, without and with a
// target device (the first byte picks its radio and model).

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <list>
#include <string>

#include "FuzzModuleKinds.h"
#include "device_config/targeting/TargetDevice.h"
#include "packages/database/PackageDB.h"
#include "packages/sources/ALIPackageSource.h"
#include "platform/com/Apartment.h"

// Stores the input after its first byte as a descriptor file, then takes it through summaries and
// two application loads on one database. Each summary is registered as a candidate before the
// first load. The second load follows a clear and has a target device set, so the same source is
// read under both conditions.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool inCom = win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED));
  const std::string& folder = fuzzkit::RunFolder();
  if (!inCom || folder.empty() || size < 1) return 0;
  const std::string path = folder + "/input.ali";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // source opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data + 1),
                                              static_cast<std::streamsize>(size - 1));
  packagedb::PackageDB db(nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr);
  db.SetModuleKindsForTesting(fuzzkit::NameKinds());
  ALIPackageSource source(path.c_str(), 0, 0);
  std::list<PackageSummary> summaries;
  source.GetPackageSummaries(&summaries);
  for (const PackageSummary& summary : summaries) db.SetCandidate(PackageCandidate(summary, path));
  source.Load(&db, packagedb::PackageDB::loadApplications, nullptr);
  db.Clear();
  auto* target = new TargetDevice(nullptr, false);
  // The two low bits vary independently: 0 gives datatac and 850, 3 gives mobitex and 950.
  target->Define("radio", (data[0] & 1) ? "mobitex" : "datatac");
  target->Define("model", (data[0] & 2) ? "950" : "850");
  db.SetTargetDevice(target);
  source.Load(&db, packagedb::PackageDB::loadApplications, nullptr);
  source.GetErrorLine();
  return 0;
}
