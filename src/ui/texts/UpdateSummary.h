#pragma once
// The summary of what an update will do to the device, as the final pages
// and the servers show it, and the device's items no desktop package
// describes (which the load removes).

#include <cstdint>
#include <string>

class DeviceConfig;
class Loader;
class LoaderPackageDatabase;

// What the summary found, besides its lines.
enum UpdateSummaryFlags : uint32_t {
  kSummaryDataBackedUp = 0x2,
  kSummaryApplicationsRetrieved = 0x4,
  kSummaryDataErased = 0x100,
  kSummaryAreaErased = 0x200,
  kSummaryApplicationsDeleted = 0x400,
  kSummaryUnrecognizedItems = 0x800,
  kSummaryDataSpaceChanged = 0x1000,
  kSummaryRadioLoaded = 0x100000,
  kSummaryApplicationsIncluded = 0x200000,
  kSummaryDataRestored = 0x400000,
  kSummaryProvisioned = 0x1800000,
};

// The lines of the summary, each followed by "\r\n\r\n"; "No actions are
// required.\r\n" when there is none. `flags` (may be null) receives the
// UpdateSummaryFlags found.
void BuildUpdateSummary(const DeviceConfig& deviceConfig, const DeviceConfig& newConfig, std::string* text,
                        Loader& engine, LoaderPackageDatabase& packages, uint32_t* flags);
// The same without the flags.
void GetUpdateSummaryText(std::string* text, Loader& engine, LoaderPackageDatabase& packages,
                          const DeviceConfig& deviceConfig, const DeviceConfig& newConfig);

// Only when the database holds an active system package: the device's
// module groups the new configuration drops and the database made packages
// for (one "    <description>\r\n" line each), and the device's other
// modules it drops that no package provides ("    <name>\r\n"). Both are
// logged (component "Summary", priority 1). The texts are emptied first.
void ListUnrecognizedItems(LoaderPackageDatabase& packages, const DeviceConfig& deviceConfig,
                           const DeviceConfig& newConfig, std::string* applications, std::string* modules);
