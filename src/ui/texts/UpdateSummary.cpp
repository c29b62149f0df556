/*
 * Builds the text that tells the user what an update will do, together with a set of flags for the
 * same findings. BuildUpdateSummary asks the engine about its choices, compares the sector counts
 * of the two configurations, then lists the package changes, adding lines in that fixed order.
 * ListUnrecognizedItems runs last and affects only the flags and the log. Text and flags are
 * gathered in locals and handed out at the end, so either output may be null.
 */
#include "ui/texts/UpdateSummary.h"

#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/PackageDB.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "logging/clogger/CLogger.h"

namespace {

constexpr const char* kLogComponent = "Summary";
// Ends a line and leaves a blank one after it. The indented list entries use a single "\r\n"
// instead, which keeps them together under their heading.
constexpr const char* kLineEnd = "\r\n\r\n";
constexpr const char* kIndent = "    ";

enum SummaryText : UINT {
  kApplicationsIncludedText = 6201,
  kApplicationsDeletedText = 6202,
  kNoActionsText = 6203,
  kSpaceIncreasedText = 6204,
  kSpaceDecreasedText = 6205,
  kDataRestoredText = 6209,
  kUnrecognizedModulesText = 6234,
  kApplicationsRetrievedText = 6263,
  kRadioLoadedText = 6264,
  kUnrecognizedApplicationsText = 6323,
  kDataBackedUpText = 6378,
  kProvisionedText = 6379,
  kReactivatedText = 6404,
};

std::string Text(UINT id) {
  std::string text;
  LoadResourceString(id, &text);
  return text;
}

void AddLine(std::string& summary, const std::string& line) { summary += line + kLineEnd; }

// The text with its "%d" put in as the amount; a text without one is kept
// (the language text is never used as a format).
std::string WithAmount(const std::string& text, uint64_t amount) {
  // Only the first "%d" is replaced: "Up by %d K" with 160 gives "Up by 160 K". The 2 added below
  // skips the mark itself.
  const size_t at = text.find("%d");
  if (at == std::string::npos) return text;
  return text.substr(0, at) + std::to_string(amount) + text.substr(at + 2);
}

// Compares without regard to ASCII case and passes over null groups and groups without a name.
bool HasGroupNamed(const DeviceConfig& config, const char* name) {
  for (const DeviceConfig::GroupPtr& group : config.GetModuleGroups())
    if (group && group->GetName() && strcasecmp(group->GetName(), name) == 0) return true;
  return false;
}

bool HasModuleNamed(const DeviceConfig& config, const char* name) {
  for (const DeviceConfig::ModulePtr& module : config.GetModules())
    if (module && strcasecmp(module->GetName(), name) == 0) return true;
  return false;
}

}  // namespace

void ListUnrecognizedItems(LoaderPackageDatabase& packages, const DeviceConfig& deviceConfig,
                           const DeviceConfig& newConfig, std::string* applications, std::string* modules) {
  applications->clear();
  modules->clear();
  // Both outputs are already emptied here, so the caller gets empty texts, not old ones, when
  // there is no system package.
  if (!packages.HasSystemSoftwarePart()) return;
  PackageDB& database = packages.Programmers();
  // Clears the 0x400 bit of the language id before descriptions are looked up: 0x409 becomes
  // 0x009.
  const uint32_t language = static_cast<uint32_t>(packages.GetLanguageId()) & ~0x400u;

  LOG_PRINT(kLogComponent, 1, "%s", Text(kUnrecognizedApplicationsText).c_str());
  // Modules of the groups reported below. The second loop skips them, so a module is not reported
  // again beside its group.
  std::set<std::string> members;
  for (const DeviceConfig::GroupPtr& group : deviceConfig.GetModuleGroups()) {
    const char* name = group ? group->GetName() : nullptr;
    // A group is reported only if it has a name, the new configuration lacks it and the database
    // knows that name as a package.
    if (!name || HasGroupNamed(newConfig, name) || !database.inPackageNameSet(name)) continue;
    // A missing or empty description falls back to the group's name, so the line is never just an
    // indent.
    const char* description = group->GetDescription(language);
    *applications += std::string(kIndent) + (description && *description ? description : name) + "\r\n";
    LOG_PRINT(kLogComponent, 1, "%s", name);
    // No count is asked for: the first null or empty module name ends the group's list.
    for (uint32_t i = 0;; ++i) {
      const char* member = group->GetModule(i);
      if (!member || !*member) break;
      members.insert(member);
    }
  }

  LOG_PRINT(kLogComponent, 1, "%s", Text(kUnrecognizedModulesText).c_str());
  for (const DeviceConfig::ModulePtr& module : deviceConfig.GetModules()) {
    if (!module) continue;
    const char* name = module->GetName();
    // Three tests must all pass: the module belongs to no reported group, the new configuration
    // lacks it, and the database reports it as not among its module names.
    if (members.count(name) || HasModuleNamed(newConfig, name) || !database.notInModuleNameSet(name)) continue;
    const std::string line = std::string(kIndent) + name + "\r\n";
    *modules += line;
    LOG_PRINT(kLogComponent, 1, "%s", line.c_str());
  }
}

void BuildUpdateSummary(const DeviceConfig& deviceConfig, const DeviceConfig& newConfig, std::string* text,
                        Loader& engine, LoaderPackageDatabase& packages, uint32_t* flags) {
  std::string summary;
  uint32_t found = 0;

  // 1. Data backup.
  if (engine.IsBackupPossible() && engine.GetBackupChoice()) {
    // In migration mode only the restore is announced. Otherwise the backup line is used, both
    // data flags are set, and an activated device gets the reactivation line as well.
    if (engine.IsMigrationMode()) {
      AddLine(summary, Text(kDataRestoredText));
      found |= kSummaryDataRestored;
    } else {
      AddLine(summary, Text(kDataBackedUpText));
      found |= kSummaryDataRestored | kSummaryDataBackedUp;
      if (engine.IsDeviceActivated()) AddLine(summary, Text(kReactivatedText));
    }
  }
  // 2. Provisioning.
  if ((engine.IsProvisionRequested() && engine.IsPolicyRestoreRequested()) || engine.IsMailProvisioningEnabled()) {
    AddLine(summary, Text(kProvisionedText));
    found |= kSummaryProvisioned;
  }
  // 3. The device's own applications are retrieved before the erase.
  if (engine.GetLoadPlan().retrieval) {
    AddLine(summary, Text(kApplicationsRetrievedText));
    found |= kSummaryApplicationsRetrieved;
  }
  // 4.
  if (engine.HasAppDataEraseReason(255)) found |= kSummaryDataErased;
  // Kept in a variable because the package listing in step 7 depends on it too. Neither erase
  // check adds a line; they show only in the flags.
  const bool areaErased = engine.HasAppAreaEraseReason(255);
  if (areaErased) found |= kSummaryAreaErased;
  // 5.
  if (engine.GetLoadPlan().radio || engine.GetRadioLoadChoice()) {
    AddLine(summary, Text(kRadioLoadedText));
    found |= kSummaryRadioLoaded;
  }
  // 6. Application data space, in 64 bits: small sectors still count.
  uint32_t current = 0, planned = 0, bytesPerSector = 0;
  deviceConfig.GetParameter(DeviceConfig::kAppSectors, &current);
  newConfig.GetParameter(DeviceConfig::kAppSectors, &planned);
  newConfig.GetParameter(DeviceConfig::kBytesPerSector, &bytesPerSector);
  if (current != planned) {
    // Fewer application sectors in the new configuration are reported as more data space. The
    // direction is settled before subtracting, because the unsigned difference would otherwise
    // wrap.
    const bool increased = planned < current;
    const uint64_t sectors = increased ? current - planned : planned - current;
    // Multiplying before dividing keeps small sectors: 3 sectors of 512 bytes give 1536 / 1024 =
    // 1, where 512 / 1024 first would give 0. Going from 100 to 60 sectors of 4096 bytes reports
    // 160.
    const uint64_t kilobytes = uint64_t{bytesPerSector} * sectors / 1024;
    AddLine(summary, WithAmount(Text(increased ? kSpaceIncreasedText : kSpaceDecreasedText), kilobytes));
    found |= kSummaryDataSpaceChanged;
  }
  // 7. Packages deleted and included.
  std::string deleted, included;
  for (const LoaderPackageDatabase::PackageChange& change : packages.ListPackageChanges(areaErased)) {
    if (change.hidden) continue;
    // Kind 1 is a deletion and kinds 2 to 4 are inclusions; a change of another kind appears in
    // neither list.
    if (change.kind == 1) deleted += std::string(kIndent) + change.name + "\r\n";
    if (change.kind >= 2 && change.kind <= 4) included += std::string(kIndent) + change.name + "\r\n";
  }
  // The heading is written only when there are entries, and the last "\r\n" sets a blank line
  // before the next section.
  if (!deleted.empty()) {
    summary += Text(kApplicationsDeletedText) + "\r\n" + deleted + "\r\n";
    found |= kSummaryApplicationsDeleted;
  }
  if (!included.empty()) {
    summary += Text(kApplicationsIncludedText) + "\r\n" + included + "\r\n";
    found |= kSummaryApplicationsIncluded;
  }
  // 8. Items no package describes are logged, not listed.
  std::string applications, modules;
  ListUnrecognizedItems(packages, deviceConfig, newConfig, &applications, &modules);
  // Unrecognized applications raise the flag only while the engine's option to list the device's
  // applications is off; unrecognized modules raise it either way.
  if ((!applications.empty() && !engine.GetListDeviceApplications()) || !modules.empty())
    found |= kSummaryUnrecognizedItems;
  // 9.
  if (summary.empty()) summary = Text(kNoActionsText) + "\r\n";
  // 10.
  if (text) *text = summary;
  // The flags can be nonzero beside the "no actions" text, since erasures and unrecognized items
  // add no line. Callers that need those must read the flags.
  if (flags) *flags = found;
}

void GetUpdateSummaryText(std::string* text, Loader& engine, LoaderPackageDatabase& packages,
                          const DeviceConfig& deviceConfig, const DeviceConfig& newConfig) {
  BuildUpdateSummary(deviceConfig, newConfig, text, engine, packages, nullptr);
}
