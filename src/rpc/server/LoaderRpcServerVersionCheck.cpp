// The version check with its two dialogs, which run on the serving thread
// through the front ends' dialog seam.

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "device_config/DeviceConfig.h"
#include "device_config/targeting/XmlText.h"
#include "foundation/files/PathHelpers.h"
#include "loader/engine/Loader.h"
#include "loader/entry/LoaderFrontEnds.h"
#include "loader/entry/VersionCheck.h"
#include "loader/settings/LoaderSettings.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/server/LoaderRpcServer.h"
#include "rpc/server/LogFuncEntry.h"
#include "rpc/server/ServerText.h"

namespace {

// Decides whether the device's saved configuration has an update and tells the client with a
// status number. VersionCheck turns the call's records into a connection and announces the tasks,
// and RunVersionCheck does the work: it gets a saved configuration, from disk or through the first
// dialog, fills a local package database and offers the update dialog when a dependency would
// change. Both dialogs go through RunDialog, so the calling thread waits for the result. The
// database must be filled in order: flags, registered packages, package sources or the cache, then
// the device changes.
constexpr const char* kComponent = "LoaderRpcServer";
constexpr int kUpdateCheckTask = 29;
constexpr int kUpdateCheckOperation = 8;
constexpr const char* kCacheFileName = "PkgDBCache.xml";

// The update dialog's view of the check's own database.
class CheckPackages final : public VersionCheckPackages {
 public:
  explicit CheckPackages(packagedb::PackageDB& database) : database_(database) {}
  bool LoadSavedConfiguration(const std::string& historyDirectory, uint32_t pin, DeviceConfig& config) override {
    return config.LoadForPIN(historyDirectory.c_str(), pin);
  }
  bool SaveConfiguration(const DeviceConfig& config, const std::string& historyDirectory) override {
    return config.SaveToXML(historyDirectory.c_str(), nullptr, nullptr, false);
  }
  // Nothing is installed through this view: each request is refused and the database stays as it
  // was.
  bool InstallDevicePackageConfiguration(uint32_t, uint32_t, const std::string&) override { return false; }
  void LoadRegisteredPackages(DeviceConfig& config, int invoker) override {
    database_.LoadRegisteredPackages(&config, invoker);
  }
  void SelectPackageSources(DeviceConfig& config) override { database_.SelectPackageSources(&config, false, nullptr); }
  // RunVersionCheck calls this itself before it reads the two answers below, so they rest on
  // packages already matched.
  void ComputeDeviceChanges(DeviceConfig& config) override {
    database_.MatchDeviceModules(&config);
    database_.MatchPackagesToGroups(&config);
  }
  // -1 tells a missing system package from one without children (0). RunVersionCheck treats both
  // as nothing to offer.
  int UpdatePackageDependencyCount() override {
    packagedb::Package* system = database_.GetSystemPackage();
    return system ? system->GetChildCount() : -1;
  }
  // Stops at the first child to be updated or added. A child with another action does not count,
  // so a system package with only such children answers false.
  bool AnyDependencyNeedsChange() override {
    packagedb::Package* system = database_.GetSystemPackage();
    if (!system) return false;
    for (int i = 0; i < system->GetChildCount(); ++i) {
      const int action = system->GetChild(i)->GetDeviceAction(&database_, false);
      if (action == PackageItem::kUpdated || action == PackageItem::kAdded) return true;
    }
    return false;
  }
  packagedb::PackageDB* Database() override { return &database_; }

 private:
  // Borrowed, so the database must outlive this view. RunVersionCheck declares the database first,
  // which destroys it last.
  packagedb::PackageDB& database_;
};

// Loads the bundle's cached package database when it is for this device;
// true when packages came from it.
bool LoadCachedPackages(packagedb::PackageDB& database, const std::string& folder, uint32_t hardwareId) {
  const std::string path = PathJoin(folder, std::string(kCacheFileName));
  struct stat info {};
  // A missing file, or a path that is not a regular file, ends here without a log line; later
  // failures are logged with the path.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  bool loaded = false;
  qorXML::qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (document && document->load(qor::QORString(path.c_str())) == qorXML::xmlSuccess) {
    qorXML::qi_ptr<qorXML::xmlNodeList> list = document->getElementsByTagName(qor::QORString(u"packagedb"));
    // Only the first packagedb element is looked at. Without one the element is null and the load
    // counts as unsuccessful.
    qorXML::qi_ptr<qorXML::xmlElement> element(list ? list->item(0).get() : nullptr);
    if (element) {
      const std::string hwid = AttributeText(element.get(), u"hwid");
      // The attribute is read as hexadecimal, so "1F" gives 31. strtoul also gives 0 for an empty
      // text, hence the separate empty test: a missing hwid must not match a hardware id of 0.
      const uint32_t cached = static_cast<uint32_t>(std::strtoul(hwid.c_str(), nullptr, 16));
      if (!hwid.empty() && cached == hardwareId)
        loaded = database.LoadPackageElement(element.get(), folder.c_str(), nullptr, nullptr);
    }
  } else if (document) {
    qorXML::qi_ptr<qorXML::xmlParseError> error = document->parseError();
    if (error) {
      qor::QORString reason = error->reason();
      LOG_PRINT(kComponent, 20, "Syntax error in %s line %d, column %d.  Reason: %S", kCacheFileName, error->line(),
                error->linepos(), WideLogText(reason));
    }
  }
  LOG_PRINT(kComponent, 20, "%s attempt to load \"%s\"", loaded ? "Successful" : "Unsuccessful", path.c_str());
  return loaded;
}

}  // namespace

// `noDisplay` is what the caller gets when no dialog could be shown. The lambda may change the
// locals by reference because Run returns only after the call ran.
int LoaderRpcServer::RunDialog(const char* what, const std::function<int()>& dialog, int noDisplay) {
  int result = noDisplay;
  bool shown = false;
  mainThread_.Run([&] {
    // Checked inside the call, so `prepare` runs on the same thread as the dialog that follows it.
    // Missing front ends, a missing callback or a false answer leave `shown` false.
    if (!dialogs_.frontEnds || !dialogs_.prepare || !dialogs_.prepare()) return;
    shown = true;
    result = dialog();
  });
  if (!shown) LOG_PRINT(kComponent, 1, "No display for the %s: it counts as ended without a configuration", what);
  return result;
}

bool LoaderRpcServer::VersionCheck(const RpcParams& params, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::VersionCheck");
  trace.Entry();
  // 1.
  CTRPC::LoaderRpcConnectionSpecImpl spec;
  CTRPC::LoaderRpcVersionCheckOptionsImpl options;
  // The only failing return. Later outcomes, failures included, travel in verchk_status with a
  // true return.
  if (spec.ReadParams(params, nullptr) == 0 || options.ReadParams(params, nullptr) == 0) return false;
  // 2.
  ConnectParams connection;
  // A port below 1 means USB: port 0 takes the pin and the GUID, while port 3 gives a serial
  // connection on port 3 with the baud rate.
  if (spec.FieldInt(0) < 1) {
    connection.kind = ConnectParams::kUsb;
    connection.pin = static_cast<uint32_t>(spec.FieldInt(2));
    const char16_t* guid = spec.FieldString(0);
    connection.deviceGuid = guid ? guid : u"";
  } else {
    connection.kind = ConnectParams::kSerial;
    connection.port = spec.FieldInt(0);
    connection.baudRate = spec.FieldInt(1);
  }
  const char16_t* pwd = spec.FieldString(1);
  connection.password = ToEngineText(pwd ? pwd : u"");
  // 3-4.
  LoaderTaskList tasks;
  // The task list goes out before RunVersionCheck posts states and steps under the same operation
  // number.
  engine_.GetOperationTasks(kUpdateCheckOperation, tasks);
  UpdateTasks(kUpdateCheckOperation, tasks);
  const char16_t* message = options.FieldString(0);
  const int status = RunVersionCheck(static_cast<uint32_t>(options.FieldInt(0)), connection, options.FieldInt(1),
                                     ToEngineText(message ? message : u""), options.FieldBool(0),
                                     options.FieldBool(1), options.FieldBool(2));
  results.SetResultInt("verchk_status", status);
  // 5. The dialog made itself the engine's sink for its run.
  if (engine_.GetSink() != this) {
    // Disconnected before the sink is put back, so this server is not the engine's sink while the
    // disconnect runs.
    engine_.DisconnectDevice();
    engine_.SetSink(this);
  }
  return true;
}

// Status 0 means a dialog ended without a usable answer, 1 no pin or no usable configuration, 2 no
// dependencies, 3 nothing to change, and 4 to 6 carry the update dialog's answer.
int LoaderRpcServer::RunVersionCheck(uintptr_t, const ConnectParams& connection, int declines,
                                     const std::string& message, bool includeWevon, bool includeWevonForQor,
                                     bool eligibleUser) {
  // 1-2.
  if (connection.pin == 0) return 1;
  PostTaskState(kUpdateCheckOperation, kUpdateCheckTask, true);
  // 3-4.
  const LoaderSettings* settings = GetLoaderSettings();
  const std::string systemVersion = settings ? settings->systemVersion : "";
  packagedb::PackageDB database(applicationFolder_.c_str(), cacheFolder_.c_str(), registryRoot_.c_str(), languageId_,
                                systemVersion.empty() ? nullptr : systemVersion.c_str());
  DeviceConfig saved;
  PostTaskStep(kUpdateCheckOperation, kUpdateCheckTask, 0, 1, 4);
  // 5-6.
  bool loaded = !historyFolder_.empty() && saved.LoadForPIN(historyFolder_.c_str(), connection.pin);
  // The dialog is skipped only when a saved configuration loaded and the update was declined
  // before: with `declines` 2 and a saved file it goes straight on, with 0 it asks even though the
  // file loaded.
  if (!loaded || declines == 0) {
    engine_.GetEnvironment().clock->Sleep(250);
    LOG_PRINT("Loader", 20, "Invoking version checking UI");
    engine_.SetConnectParams(connection);
    const int dialog = RunDialog(
        "version check dialog",
        [&] { return dialogs_.frontEnds->RunVersionCheckDialog(engine_, declines == 0, nullptr); }, -1);
    LOG_PRINT("Loader", 20, "Version checking UI completed; result = %d", dialog);
    // The -1 for a missing display lands here too and gives status 0.
    if (dialog != 0) return 0;
    // Emptied first so that nothing of an earlier load remains. The engine's configuration is then
    // written to the history folder and read back, so without that folder the check ends with
    // status 1.
    saved = DeviceConfig();
    loaded = !historyFolder_.empty() &&
             engine_.GetDeviceConfig().SaveToXML(historyFolder_.c_str(), nullptr, nullptr, false) &&
             saved.LoadForPIN(historyFolder_.c_str(), connection.pin);
    if (!loaded) return 1;
  }
  // 7-8.
  PostTaskStep(kUpdateCheckOperation, kUpdateCheckTask, 0, 2, 4);
  uint32_t hardwareId = 0, vendorId = 0;
  if (!saved.GetParameter(DeviceConfig::kHardwareID, &hardwareId) ||
      !saved.GetParameter(DeviceConfig::kVendorID, &vendorId))
    return 1;
  // 9.
  const bool wevon = includeWevon || (includeWevonForQor && vendorId == 0);
  if (eligibleUser || vendorId == 0) saved.SetServicesPresent(true);
  database.SetWevonEnabled(wevon);
  database.LoadRegisteredPackages(&saved, engine_.GetInvoker());
  // 10. A bundle on a share may carry its packages already read.
  bool fromCache = false;
  std::string folder;
  bool remote = false;
  // The cache is tried only for a bundle that is not remote and has a folder. When it gives
  // nothing, the sources are selected below as usual.
  if (database.GetSystemBundleInfo(nullptr, nullptr, nullptr, nullptr, &folder, &remote) && !remote &&
      !folder.empty())
    fromCache = LoadCachedPackages(database, folder, hardwareId);
  // 11.
  PostTaskStep(kUpdateCheckOperation, kUpdateCheckTask, 0, 3, 4);
  if (!fromCache) database.SelectPackageSources(&saved, false, nullptr);
  CheckPackages packages(database);
  packages.ComputeDeviceChanges(saved);
  // 12-14.
  if (packages.UpdatePackageDependencyCount() <= 0) return 2;
  const bool changes = packages.AnyDependencyNeedsChange();
  PostTaskStep(kUpdateCheckOperation, kUpdateCheckTask, 0, 4, 4);
  if (!changes) {
    // Nothing to change: the update dialog is never opened.
    PostTaskState(kUpdateCheckOperation, kUpdateCheckTask, true);
    return 3;
  }
  // 15.
  const int answer = RunDialog(
      "update dialog", [&] { return dialogs_.frontEnds->RunUpdateDialog(packages, declines, message); }, -1);
  // -1 is also the value for no display. Otherwise 2 becomes status 4, 8085 becomes 5, and another
  // answer, such as 1, becomes 6.
  if (answer == -1) return 0;
  if (answer == 2) return 4;
  if (answer == 8085) return 5;
  return 6;
}
