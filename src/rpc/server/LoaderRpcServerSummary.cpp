// The update summary of the connected device and the choice of what an
// update loads: details of one application, more descriptors, selecting
// and removing applications.

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/java/InstallOverhead.h"
#include "device_config/targeting/DevicePackageConfiguration.h"
#include "foundation/system/VersionValues.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/model/PackageFile.h"
#include "packages/sources/PackageSource.h"
#include "programmers/LoadProblem.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/core/values/LoaderRpcResultRecords.h"
#include "rpc/server/LoaderRpcServer.h"
#include "rpc/server/LogFuncEntry.h"
#include "rpc/server/ServerText.h"

namespace {

constexpr const char* kComponent = "LoaderRpcServer";
constexpr int kSearchTask = 26;
constexpr int kHiddenAppsText = 6270;
constexpr int kUnavailableText = 6256;
constexpr int kNotInstalledText = 6151;
// These two kinds are put into a LoadProblem only to fetch the matching text from the engine for
// the summary; no load step has failed when they are used.
constexpr int kInsufficientSpaceKind = 13;
constexpr int kDataSpaceWarningKind = 12;

using DbPackage = packagedb::Package;

std::string Text(int id) {
  std::string text;
  LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

// A null text becomes an empty one, so the results of the item getters can be passed in directly.
std::u16string Wire(const char* text) { return ToWireText(text ? text : ""); }

// Gives null both for a null item and for an item that is not a package, so callers need a single
// test.
DbPackage* AsPackage(PackageItem* item) { return dynamic_cast<DbPackage*>(item); }

// The entries of a list text, each trimmed of blanks and line breaks;
// empty entries are dropped.
std::string Trimmed(const std::string& entry) {
  static const char* const kBlanks = " \t\n\r\f\v";
  // For " a b \n" the first kept character is at 1 and the last at 3, which gives a length of 3
  // and the text "a b". A text of blanks only has no first position and returns empty, which the
  // callers take as a reason to drop the entry.
  const size_t first = entry.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  return entry.substr(first, entry.find_last_not_of(kBlanks) - first + 1);
}

// Comma-separated ids; an entry that begins with a quote runs to the same
// quote followed by a comma (or to the end) and loses its quotes.
std::vector<std::u16string> SplitQuotedIds(const std::u16string& list) {
  std::vector<std::u16string> ids;
  size_t at = 0;
  // The bound includes list.size(), so an empty list or a trailing comma gives one more empty
  // entry, which the filter at the end removes. Both branches set next past the size when the list
  // is used up, and that ends the loop.
  while (at <= list.size()) {
    // Leading blanks before a quote still let the quote open the entry.
    size_t start = at;
    while (start < list.size() && (list[start] == u' ' || list[start] == u'\t')) ++start;
    std::u16string entry;
    size_t next;
    if (start < list.size() && (list[start] == u'"' || list[start] == u'\'')) {
      const char16_t quote = list[start];
      // Only the quote and comma together close the entry, so commas inside it survive. In "a,b",c
      // the pair is found at 4, the entry is the three characters from 1, a,b, and the next entry
      // starts at 6 with c.
      std::u16string closing{quote, u','};
      size_t end = list.find(closing, start + 1);
      if (end == std::u16string::npos) {
        entry = list.substr(start + 1);
        // This is the last entry, with no comma after it. Its closing quote is removed if it is
        // there, and a missing one is tolerated.
        if (!entry.empty() && entry.back() == quote) entry.pop_back();
        next = list.size() + 1;
      } else {
        entry = list.substr(start + 1, end - start - 1);
        next = end + 2;
      }
    } else {
      // An unquoted entry is taken from its very start, blanks included; they are trimmed with the
      // others below.
      size_t end = list.find(u',', at);
      if (end == std::u16string::npos) end = list.size();
      entry = list.substr(at, end - at);
      next = end + 1;
    }
    ids.push_back(entry);
    at = next;
  }
  std::vector<std::u16string> kept;
  for (const std::u16string& id : ids) {
    // Trimmed works on engine text, so each id is converted there and back. Quoted ids are trimmed
    // too, so quotes protect commas but not blanks at the ends.
    const std::u16string trimmed = ToWireText(Trimmed(ToEngineText(id)));
    if (!trimmed.empty()) kept.push_back(trimmed);
  }
  return kept;
}

// Ids separated by any run of commas and semicolons.
std::vector<std::u16string> SplitPlainIds(const std::u16string& list) {
  std::vector<std::u16string> ids;
  std::u16string entry;
  // The extra pass at i == list.size() stands in for a final separator and flushes the last entry.
  // In "a,;b" the entry between the two separators is empty and dropped, which leaves a and b.
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == u',' || list[i] == u';') {
      const std::u16string trimmed = ToWireText(Trimmed(ToEngineText(entry)));
      if (!trimmed.empty()) ids.push_back(trimmed);
      entry.clear();
    } else {
      entry += list[i];
    }
  }
  return ids;
}

// Items below `item` (and the item), depth first, hidden ones with all
// below them left out; those with a package id.
void CollectListedItems(DbPackage* item, std::vector<DbPackage*>& items) {
  // Null is accepted, so GetUpdateSummary can call this without a system package. A hidden item
  // ends the descent here, and its children are left out even if they are not hidden themselves.
  if (!item || item->HasFlag(PackageItem::kHidden)) return;
  // The id text is dereferenced, so GetText must not give null for kId. A parent is added before
  // its children, and an item without an id is left out while its children are still visited.
  if (*item->GetText(PackageItem::kId)) items.push_back(item);
  for (int i = 0; i < item->GetChildCount(); ++i) CollectListedItems(item->GetChild(i), items);
}

// A path a client may add as a descriptor: absolute, a regular file once
// links are resolved (a FIFO would block the handler), ".alx" or ".ali".
bool IsAcceptableDescriptorPath(std::string path) {
  // Backslashes count as slashes in the tests below; path is a copy, so the caller's text stays
  // unchanged.
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path[0] != '/') return false;
  // Without this test the subtraction below would wrap around for a path shorter than an
  // extension.
  if (path.size() < 4) return false;
  const std::string extension = path.substr(path.size() - 4);
  if (strcasecmp(extension.c_str(), ".alx") != 0 && strcasecmp(extension.c_str(), ".ali") != 0) return false;
  char resolved[PATH_MAX];
  // realpath fails for a path that does not exist, so this also refuses missing files and broken
  // links.
  if (!realpath(path.c_str(), resolved)) return false;
  struct stat info {};
  return stat(resolved, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// A missing package database and one that cannot be seen as a PackageDB both end as null with one
// log line. Most handlers turn that into result 2, while GetAppDetails returns with nothing
// written.
packagedb::PackageDB* LoaderRpcServer::EngineDatabase() {
  LoaderPackageDatabase* packages = engine_.GetPackageDatabase();
  packagedb::PackageDB* database = packages ? packagedb::AsDatabase(&packages->Programmers()) : nullptr;
  if (!database) LOG_PRINT(kComponent, 1, "The engine has no package database to work on");
  return database;
}

// Finds the action that stands for an item together with what lies below it. An action of the
// package itself wins and its children are not looked at; they are asked only when it has none and
// is active. Items that are not packages give 0.
int LoaderRpcServer::ResolveItemAction(packagedb::PackageDB& database, PackageItem* item) {
  DbPackage* package = AsPackage(item);
  if (!package) return 0;
  const int own = package->GetDeviceAction(&database, false);
  if (own != 0) return own;
  if (!package->IsActive()) return 0;
  int action = 0;
  for (int i = 0; i < package->GetChildCount(); ++i) action = ResolveItemAction(database, package->GetChild(i));
  return action;
}

// Fills the engine's database, matches it with the device and sets the selection anew; returns 0
// or a loader result code. A selection made by the client does not survive this, so DeleteApps and
// AddAppSources collect the selected names first and select them again afterwards.
// GetUpdateSummary passes its localOnly choice as sourcesOnly.
int LoaderRpcServer::LoadPackageDB(bool deselectAll, bool sourcesOnly, bool webService) {
  packagedb::PackageDB* database = EngineDatabase();
  LoaderPackageDatabase* packages = engine_.GetPackageDatabase();
  // This one test covers packages as well, because EngineDatabase gives null when the engine has
  // no package database.
  if (!database) return 2;
  DeviceConfig& config = engine_.GetDeviceConfigForPackages();
  // 1-2.
  LoaderTaskList tasks;
  engine_.GetOperationTasks(lop_loadpkgs, tasks);
  UpdateTasks(lop_loadpkgs, tasks);
  // Wevon takes part only in a full load; sourcesOnly switches it off whatever the client chose.
  database->SetWevonEnabled(webService && !sourcesOnly);
  if (sourcesOnly) {
    // 3. The device package configuration of the program's folder.
    std::string text;
    uint32_t hardwareId = 0, flashSizeKB = 0;
    config.GetParameter(DeviceConfig::kHardwareID, &hardwareId);
    config.GetParameter(DeviceConfig::kFlashSizeKB, &flashSizeKB);
    DevicePackageConfiguration* found = nullptr;
    if (createDefaultDevicePackageConfiguration(applicationFolder_, &text, true) &&
        getDevicePackageConfiguration(hardwareId, flashSizeKB, text, &found) && found) {
      // The raw pointer filled in above is owned from here on by the package database, through the
      // unique_ptr. The conditions are tested in order, since the text written by the first call
      // is the input of the second.
      packages->SetDevicePackageConfiguration(std::unique_ptr<DevicePackageConfiguration>(found));
      packages->InitPackageSources(config, &Loader::OnPackageDownloadProgress, &engine_);
      packages->Reload(config, engine_.GetInvoker());
      // A PIN of 0 means that no device was saved. The kept descriptor is added after the reload
      // and before the sources are selected, so the selection can take it into account.
      if (savedDevice_.pin != 0 && !savedApplicationNames_.empty()) {
        // The saved device's descriptor, from the path the engine kept
        // when it wrote it.
        int reason = 0;
        const std::string& kept = engine_.GetOtaListPath();
        // A descriptor that cannot be loaded is logged and does not stop the load. With no kept
        // path LoadPackageFile is not called, and 3 is logged as the reason.
        if (kept.empty() || !packages->LoadPackageFile(kept, &reason))
          LOG_PRINT(kComponent, 10, "No additional saved package source added. Reason: \"%i\"", kept.empty() ? 3 : reason);
        PostTaskProgress(lop_loadpkgs, kSearchTask, 0, false);
        packages->SelectPackageSources(config, nullptr);
        PostTaskProgress(lop_loadpkgs, kSearchTask, 0, true);
      } else {
        packages->SelectPackageSources(config, nullptr);
      }
    }
  } else {
    // 4.
    PostTaskProgress(lop_loadpkgs, kSearchTask, 0, false);
    const int result = RunOperation(lop_loadpkgs, 0, Loader::kLaunchStarted, [this] { return engine_.LoadPackages(); });
    PostTaskProgress(lop_loadpkgs, kSearchTask, 0, true);
    // Leaving here skips the matching and selecting below, so callers must not go on to use the
    // database as if it were prepared.
    if (result != 0) return result;
  }
  // 5.
  database->MatchDeviceModules(&config);
  database->MatchPackagesToGroups(&config);
  database->PreserveDeviceModules(&config);
  if (deselectAll)
    database->DeselectPreservedItems();
  else
    database->SelectPreservedItems();
  // 6. A system update of an ARM device erases and backs up.
  DbPackage* system = database->GetSystemPackage();
  if (system && engine_.GetDeviceFamily() == 2) {
    DbPackage* part = nullptr;
    // The search stops at the first child flagged kSystem; later ones are not considered.
    for (int i = 0; i < system->GetChildCount() && !part; ++i)
      if (system->GetChild(i)->HasFlag(PackageItem::kSystem)) part = system->GetChild(i);
    // An action of 0 means the system part would not change, so the erase reasons, the backup
    // choices and the provisioning question are left alone.
    if (part && part->GetDeviceAction(database, false) != 0) {
      engine_.SetAppDataEraseReason(0x04, true);
      engine_.SetAppAreaEraseReason(0x40, true);
      engine_.SetBackupChoice(true);
      engine_.SetBackupWithPassword(false);
      engine_.SetFullBackup(true);
      LoaderProvisionOptions answer;
      if (AskProvisionOptions(engine_.GetConnectParams().pin, 0, nullptr, 0, savedDevice_.pin != 0, &answer)) {
        // Once a device has been saved, only an answer for its PIN is used, and another answer is
        // blanked before it is set. With no saved device the answer is taken as it comes.
        if (savedDevice_.pin != 0 && answer.mailServerPin != savedDevice_.pin) {
          answer.mailServerPin = 0;
          answer.policyText.clear();
          answer.serviceBookText.clear();
        }
        engine_.SetProvisionOptions(answer.mailServerPin, answer.policyText, answer.serviceBookText);
      }
    }
  }
  // 7.
  for (const std::string& name : savedApplicationNames_) {
    DbPackage* item = database->FindPackage(name.c_str());
    if (!item) item = database->FindGroup(name.c_str());
    if (item) item->SetSelected(true);
  }
  return 0;
}

// Reads the device, reloads the packages if the choices call for it and describes the outcome in
// the results. The return value is true on every path; failures are result codes. The other
// handlers reach this through RunStoredSummary to answer with a fresh summary after a change.
bool LoaderRpcServer::GetUpdateSummary(const RpcParams& params, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::GetUpdateSummary");
  trace.Entry();
  // 1.
  CTRPC::LoaderRpcUpdateSummaryOptionsImpl options;
  // Unlike in SaveDevice, options that cannot be read are not an error here.
  options.ReadParams(params, nullptr);
  const bool updateOnly = options.FieldBool(0), excludeVirtual = options.FieldBool(1),
             excludeLocal = options.FieldBool(2), includeWevon = options.FieldBool(3),
             excludeIfBackLevel = options.FieldBool(4);
  // 2-3.
  int result = ReadDeviceConfig();
  const DeviceConfig& config = engine_.GetDeviceConfig();
  uint32_t hardwareId = 0, vendorId = 0;
  // The first failure decides the code: that of the device read, then 3 if the device gives no
  // hardware or vendor id, then 2 if there is no database. Each later step runs only while result
  // is still 0.
  if (result == 0 && (!config.GetParameter(DeviceConfig::kHardwareID, &hardwareId) ||
                      !config.GetParameter(DeviceConfig::kVendorID, &vendorId)))
    result = 3;
  packagedb::PackageDB* database = result == 0 ? EngineDatabase() : nullptr;
  if (result == 0 && !database) result = 2;
  if (result != 0) {
    CTRPC::SetLoaderResult(results, result);
    return true;
  }
  std::string platformVersion, applicationsVersion;
  config.GetOSVersionTexts(&platformVersion, &applicationsVersion);
  // 4. A bundle older than the device's software leaves local packages out.
  bool localOnly = excludeLocal;
  if (excludeIfBackLevel && !excludeLocal) {
    // The version test uses a database and a device configuration of its own, so the engine's
    // packages and the current selection stay untouched.
    packagedb::PackageDB temporary(nullptr, nullptr, registryRoot_.c_str(), languageId_, nullptr);
    temporary.SetWevonEnabled(includeWevon);
    DeviceConfig copy(config);
    temporary.LoadRegisteredPackages(&copy, engine_.GetInvoker());
    std::string bundlePlatform, bundleApplications;
    localOnly = false;
    // Without a bundle there is nothing to compare and localOnly stays false.
    if (temporary.GetSystemBundleInfo(nullptr, &bundlePlatform, &bundleApplications, nullptr, nullptr, nullptr)) {
      // Versions that cannot be compared count the same as an older bundle.
      auto olderOrUnrelated = [](const std::string& bundle, const std::string& device) {
        const int compared = ModuleVersion(bundle.c_str()).Compare(ModuleVersion(device.c_str()));
        return compared == ModuleVersion::kOlder || compared == ModuleVersion::kNotComparable;
      };
      localOnly = olderOrUnrelated(bundlePlatform, platformVersion) ||
                  olderOrUnrelated(bundleApplications, applicationsVersion);
    }
  }
  // 5.
  DbPackage* system = database->GetSystemPackage();
  if (!system || system->GetChildCount() == 0 || localOnly != summary_.localOnly ||
      includeWevon != summary_.includeWevon || reloadNeeded_) {
    // A reload also resets the selection, so it is done only for a changed source choice, an empty
    // system package or a pending request. updateOnly is missing from the test because it merely
    // filters the list built further down.
    result = LoadPackageDB(excludeVirtual, localOnly, includeWevon);
    if (result != 0) {
      CTRPC::SetLoaderResult(results, result);
      return true;
    }
    // The load may have replaced the system package, so the pointer from before it must not be
    // used.
    system = database->GetSystemPackage();
  }
  // 6.
  summary_ = SummaryChoices{updateOnly, excludeVirtual, localOnly, includeWevon};
  reloadNeeded_ = false;
  // 7.
  bool systemAvailable = false, systemBackLevel = false, changes = false, systemUpdate = false;
  // The flags come from the direct children of the system package. changes is raised by any
  // updated or added child, systemUpdate only by one flagged kSystem.
  for (int i = 0; system && i < system->GetChildCount(); ++i) {
    DbPackage* part = system->GetChild(i);
    const int action = ResolveItemAction(*database, part);
    if (part->HasFlag(PackageItem::kSystem)) {
      systemAvailable = true;
      if (action == PackageItem::kDowngraded) systemBackLevel = true;
    }
    if (action == PackageItem::kUpdated || action == PackageItem::kAdded) {
      changes = true;
      if (part->HasFlag(PackageItem::kSystem)) systemUpdate = true;
    }
  }
  // 8-10.
  CTRPC::LoaderRpcUpdateSummaryImpl summary;
  summary.SetFieldBool(1, systemAvailable);
  summary.SetFieldBool(2, systemBackLevel);
  summary.SetFieldBool(3, webServiceRefused_);
  summary.SetFieldString(5, ToWireText(platformVersion).c_str());
  summary.SetFieldString(6, ToWireText(applicationsVersion).c_str());
  std::string bundlePlatform, bundleApplications;
  const bool bundle = database->GetSystemBundleInfo(nullptr, &bundlePlatform, &bundleApplications, nullptr, nullptr,
                                                    nullptr);
  if (systemUpdate && bundle)
    summary.SetFieldBool(4, !config.MatchesAppsVersion(ParseVersion(bundleApplications.c_str())));
  // The bundle's versions are reported only when the system part would move up or down; otherwise
  // fields 3 and 4 are left unset.
  if ((systemUpdate || systemBackLevel) && bundle) {
    summary.SetFieldString(3, ToWireText(bundlePlatform).c_str());
    summary.SetFieldString(4, ToWireText(bundleApplications).c_str());
  }
  // 11.
  if (!updateOnly || (changes && !systemBackLevel)) {
    std::vector<DbPackage*> listed, kept;
    CollectListedItems(system, listed);
    for (DbPackage* item : listed) {
      const int action = ResolveItemAction(*database, item);
      // The filter uses the resolved action, so a parent without an action of its own can be kept
      // because of a child.
      if (!updateOnly || action == PackageItem::kUpdated || action == PackageItem::kAdded) kept.push_back(item);
    }
    // With nothing to list, the sizes, the space texts and the applications are all left out of
    // the summary.
    if (!kept.empty()) {
      uint32_t added = 0, removed = 0;
      database->ComputeLoadSizes(&added, &removed, nullptr, engine_.HasAppAreaEraseReason(255));
      summary.SetFieldString(2, ToWireText(Text(kHiddenAppsText)).c_str());
      summary.SetFieldInt(1, static_cast<int32_t>(scaleForInstallOverhead(database->GetHiddenPackagesSize())));
      uint32_t usable = 0, nand = 0;
      config.GetParameter(DeviceConfig::kUsableFlashSizeBytes, &usable);
      config.GetParameter(DeviceConfig::kNANDDevice, &nand);
      // From here on space is counted in whole kilobytes. 1500000 bytes become 1464 KB, and the
      // summary then reports 1464 * 1024 = 1499136 bytes.
      const int32_t freeKilobytes = database->ComputeAvailableSpace(usable, added, removed, nand != 0) / 1024;
      LOG_PRINT(kComponent, 20, "size remaining on the device: %d KB", freeKilobytes);
      LoadProblem problem;
      if (freeKilobytes < 0) {
        // Too little space gives the error text in field 1 and clears the warning in field 0. The
        // other branch does the reverse, so a client never receives both texts.
        problem.kind = kInsufficientSpaceKind;
        summary.SetFieldString(1, ToWireText(engine_.GetStepErrorStringId(problem)).c_str());
        summary.SetFieldString(0, u"");
        summary.SetFieldInt(0, 0);
      } else {
        summary.SetFieldString(1, u"");
        summary.SetFieldInt(0, freeKilobytes * 1024);
        // The warning limit depends on the device. With 800 KB free there is no warning when the
        // low byte of the hardware id is 8, as 800 is not below 350, but there is one on other
        // devices, where the limit is 1024.
        const int32_t least = config.HardwareIdLowByteIs8() ? 350 : 1024;
        problem.kind = kDataSpaceWarningKind;
        // The converted text is a temporary that lives until the end of this statement, so its
        // c_str() must not be kept in a variable for a later call.
        summary.SetFieldString(0, freeKilobytes < least ? ToWireText(engine_.GetStepErrorStringId(problem)).c_str()
                                                        : u"");
      }
      summary.SetFieldBool(0, systemUpdate || systemBackLevel);
      for (DbPackage* item : kept) {
        // Each application is created here, handed to the summary by pointer in AddApp and not
        // deleted in this function.
        auto* app = new CTRPC::LoaderRpcAppImpl;
        const int own = item->GetDeviceAction(database, false);
        // This is the item's own action, not the resolved one used by the filter, so a parent
        // listed only for its child reports 0. Values outside 1 to 4 are also sent as 0.
        app->SetAction(own >= 1 && own <= 4 ? own : 0);
        app->SetFieldString(0, Wire(item->GetText(PackageItem::kId)).c_str());
        app->SetFieldString(1, Wire(item->GetText(PackageItem::kName)).c_str());
        app->SetFieldString(2, Wire(item->GetText(PackageItem::kDescription)).c_str());
        app->SetFieldString(3, Wire(item->GetText(PackageItem::kVersion)).c_str());
        app->SetFieldString(4, Wire(item->GetText(PackageItem::kVendor)).c_str());
        app->SetFieldString(5, Wire(item->GetText(PackageItem::kCopyright)).c_str());
        app->SetFieldBool(0, item->HasFlag(PackageItem::kRequired));
        app->SetFieldBool(1, item->GetLoadAction() != 0);
        app->SetFieldInt(0, static_cast<int32_t>(scaleForInstallOverhead(static_cast<uint32_t>(item->GetValue(1)))));
        PackageSource* source = item->GetSource();
        // Tells the client whether the application can be removed. DeleteApps makes the same
        // checks again and also refuses mandatory items.
        app->SetFieldBool(2, source && source->CanDeletePackages() && item->IsTopLevel());
        // A parent is named only if it has a parent itself, so items directly below the root are
        // sent without one.
        if (DbPackage* parent = item->GetParentPackage(); parent && parent->GetParent())
          app->SetParent(Wire(parent->GetText(PackageItem::kId)).c_str());
        summary.AddApp(app);
      }
    }
  }
  // 12.
  summary.WriteResults(results);
  CTRPC::SetLoaderResult(results, 0);
  return true;
}

// Answers with the summary for the choices of the last successful request, so a changed selection
// is shown under the same filter.
bool LoaderRpcServer::RunStoredSummary(RpcResults& results) {
  RpcParams stored;
  CTRPC::LoaderRpcUpdateSummaryOptionsImpl options;
  options.SetFieldBool(0, summary_.updateOnly);
  options.SetFieldBool(1, summary_.excludeVirtual);
  // The stored localOnly goes in as excludeLocal and the version test is switched off below.
  // GetUpdateSummary then arrives at the same value and sees no changed choice, so it does not
  // reload and lose the selection the caller has just made, as long as no reload is pending and
  // the system package has children.
  options.SetFieldBool(2, summary_.localOnly);
  options.SetFieldBool(3, summary_.includeWevon);
  options.SetFieldBool(4, false);
  options.WriteParams(stored, nullptr);
  return GetUpdateSummary(stored, results);
}

bool LoaderRpcServer::GetAppDetails(const RpcParams& params, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::GetAppDetails");
  trace.Entry();
  // Read where it lies: an id can be most of the request.
  const std::u16string* id = params.FindParamString("app_id");
  std::string key;
  packagedb::PackageDB* database = nullptr;
  // A missing id, an id that gives no key and a missing database all return true with nothing
  // written to the results, and so does an id that is not a package.
  if (!id || !ToItemKey(*id, &key) || !(database = EngineDatabase())) return true;
  DbPackage* item = AsPackage(database->FindItem(key));
  if (!item) return true;
  CTRPC::LoaderRpcAppDetailsImpl details;
  // The position in this array is the number of the result field, so the order must stay as the
  // client reads it.
  const int kinds[] = {PackageItem::kId,      PackageItem::kName,   PackageItem::kDescription,
                       PackageItem::kVersion, PackageItem::kVendor, PackageItem::kCopyright};
  for (int field = 0; field < 6; ++field) details.SetFieldString(field, Wire(item->GetText(kinds[field])).c_str());
  if (PackageSource* source = item->GetSource()) details.SetFieldString(6, Wire(source->GetLocation()).c_str());
  for (const packagedb::PackageDependency& dependency : item->GetDependencies()) {
    auto* entry = new CTRPC::LoaderRpcAppDependencyImpl;
    entry->SetFieldString(0, Wire(dependency.id.c_str()).c_str());
    // A dependency found in the database is sent with its name and its plain GetValue(1), without
    // the install overhead that GetUpdateSummary adds. One that is not found keeps its place in
    // the list, with a text that carries its id and a value of 0.
    if (PackageItem* needed = database->FindItem(dependency.id.c_str())) {
      entry->SetFieldString(1, Wire(needed->GetText(PackageItem::kName)).c_str());
      entry->SetFieldInt(0, needed->GetValue(1));
    } else {
      entry->SetFieldString(1, ToWireText(Text(kUnavailableText) + "  (" + dependency.id + ")").c_str());
      entry->SetFieldInt(0, 0);
    }
    details.AddDependency(entry);
  }
  for (int i = 0; i < item->GetModuleCount(); ++i) {
    packagedb::PackageFile* file = static_cast<packagedb::PackageFile*>(item->GetModule(i));
    // Slot 0 holds the module on the desktop and slot 1 the one on the device. Either can be
    // missing, and a file with neither is left out.
    DeviceModule* desktop = file ? file->GetModulePtr(0) : nullptr;
    DeviceModule* device = file ? file->GetModulePtr(1) : nullptr;
    if (!desktop && !device) continue;
    auto* module = new CTRPC::LoaderRpcModuleImpl;
    // The desktop module gives the name when there is one. A module found only there gets the
    // not-installed text as its device version; one found only on the device gets an empty desktop
    // version and path.
    module->SetFieldString(0, Wire((desktop ? desktop : device)->GetName()).c_str());
    module->SetFieldString(1, device ? ToWireText(device->GetVersion().Format(4, 0)).c_str()
                                     : ToWireText(Text(kNotInstalledText)).c_str());
    module->SetFieldString(2, desktop ? ToWireText(desktop->GetVersion().Format(4, 0)).c_str() : u"");
    module->SetFieldString(3, desktop ? Wire(desktop->GetPath()).c_str() : u"");
    details.AddModule(module);
  }
  details.WriteResults(results);
  return true;
}

bool LoaderRpcServer::SelectApps(const RpcParams& params, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::SelectApps");
  trace.Entry();
  std::u16string list;
  params.GetParamString("app_ids", &list);
  // Selecting is the default when the parameter is absent. Any value other than 1 deselects.
  int32_t selectValue = 1;
  params.GetParamInt("select", &selectValue);
  const bool select = selectValue == 1;
  const char* verb = select ? "select" : "deselect";
  LOG_PRINT(kComponent, 20, "%s: %s", verb, ToEngineText(list).c_str());
  packagedb::PackageDB* database = EngineDatabase();
  if (!database) {
    CTRPC::SetLoaderResult(results, 2);
    return true;
  }
  // Ids may be quoted here, so one that contains a comma can be passed. An unknown id is logged
  // and the remaining ones are still handled.
  for (const std::u16string& id : SplitQuotedIds(list)) {
    std::string key;
    PackageItem* item = ToItemKey(id, &key) ? database->FindItem(key) : nullptr;
    if (item)
      item->SetSelected(select);
    else
      LOG_PRINT(kComponent, 1, "Failed to %s %s", verb, ToEngineText(id).c_str());
  }
  // Refreshed once after all the changes and before the summary is built from the selection.
  database->RefreshSelection();
  return RunStoredSummary(results);
}

bool LoaderRpcServer::DeleteApps(const RpcParams& params, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::DeleteApps");
  trace.Entry();
  packagedb::PackageDB* database = EngineDatabase();
  if (!database) {
    CTRPC::SetLoaderResult(results, 2);
    return true;
  }
  // 1.
  std::vector<std::string> selected;
  // The names are taken before the reload below, which sets the selection anew. Names are kept
  // rather than item pointers, since the load may replace the items.
  database->CollectPackageNames(&selected, false);
  // 2-3.
  std::u16string list;
  params.GetParamString("app_ids", &list);
  for (const std::u16string& id : SplitPlainIds(list)) {
    std::string key;
    if (!ToItemKey(id, &key)) continue;
    DbPackage* item = AsPackage(database->FindItem(key));
    // Only top-level items that are not mandatory can be removed, and only if their source allows
    // it. Other ids are passed over without an error, so the client learns the outcome from the
    // summary.
    if (!item || !item->IsTopLevel() || item->IsMandatory()) continue;
    PackageSource* source = item->GetSource();
    if (source && source->CanDeletePackages()) database->RemovePackage(item);
  }
  // 4.
  const int result = LoadPackageDB(summary_.excludeVirtual, summary_.localOnly, summary_.includeWevon);
  if (result != 0) {
    CTRPC::SetLoaderResult(results, result);
    return true;
  }
  // 5.
  for (const std::string& name : selected)
    if (PackageItem* item = database->FindItem(name.c_str())) item->SetSelected(true);
  // Names of removed applications are no longer found above and simply drop out of the selection.
  database->RefreshSelection();
  // 6.
  return RunStoredSummary(results);
}

bool LoaderRpcServer::AddAppSources(const RpcParams& params, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::AddAppSources");
  trace.Entry();
  packagedb::PackageDB* database = EngineDatabase();
  if (!database) {
    CTRPC::SetLoaderResult(results, 2);
    return true;
  }
  // 1.
  CTRPC::RpcStrArray paths(nullptr);
  paths.ReadParams(params);
  std::vector<std::string> selected;
  // As in DeleteApps, the selection is kept by name across the reload; the new applications are
  // added to the same list, so they end up selected too.
  database->CollectPackageNames(&selected, false);
  // 2-3. Only descriptor files the client may name are loaded.
  std::vector<std::string> newIds;
  for (int32_t i = 0; i < paths.Count(); ++i) {
    const char16_t* wide = paths.GetString(i);
    // A null entry becomes an empty path, which the check below refuses.
    const std::string path = ToEngineText(wide ? wide : u"");
    if (!IsAcceptableDescriptorPath(path)) {
      LOG_PRINT(kComponent, 10, "add_sources: path refused: %s", path.c_str());
      continue;
    }
    int status = 0;
    PackageSource* source = nullptr;
    // A descriptor that cannot be opened or loaded is skipped and the next path is tried; one bad
    // file does not fail the request.
    if (!database->LoadPackageFile(path.c_str(), &status, &source, true) || !source) continue;
    if (source->Load(database, packagedb::PackageDB::loadApplications, nullptr) != PackageSource::kOk) continue;
    for (DbPackage* package : source->GetPackages()) {
      // Hidden packages and those without an id are neither selected nor counted, in line with
      // what CollectListedItems shows.
      if (package->HasFlag(PackageItem::kHidden) || package->GetId().empty()) continue;
      selected.push_back(package->GetId());
      newIds.push_back(package->GetId());
    }
  }
  // 4.
  const int result = LoadPackageDB(summary_.excludeVirtual, summary_.localOnly, summary_.includeWevon);
  if (result != 0) {
    CTRPC::SetLoaderResult(results, result);
    return true;
  }
  // 5-7.
  for (const std::string& name : selected)
    if (PackageItem* item = database->FindItem(name.c_str())) item->SetSelected(true);
  database->RefreshSelection();
  int32_t count = 0;
  for (const std::string& id : newIds)
    if (database->FindItem(id.c_str())) ++count;
  // The count above is taken from the reloaded database, so packages that did not come through the
  // reload are not in it. It is added after the summary has been written to the same results.
  RunStoredSummary(results);
  results.SetResultInt("app_count", count);
  return true;
}
