// Reading what the device's Java VM holds, and saving the modules it
// received over the air.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <strings.h>
#include <system_error>
#include <vector>

#include "cfp/images/factory/SafeOutputName.h"
#include "device_config/DeviceConfig.h"
#include "device_config/java/JavaModule.h"
#include "logging/clogger/CLogger.h"
#include "platform/core/LoaderHome.h"
#include "programmers/java/JavaProgrammer.h"
#include "programmers/morrowkit/MorrowkitCommands.h"
#include "programmers/morrowkit/files/MorrowkitFiles.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace {

constexpr const char* kComponent = "JavaProgrammer";
constexpr int kPriorityError = 1;
constexpr int kPriorityWarning = 10;
constexpr int kPriorityTrace = 20;

// Room for one handle query. The same buffer serves the module pass and the group pass of
// ReadConfiguration.
constexpr uint32_t kMaxHandles = 4096;
constexpr int kOutOfMemory = 14;

// Names of the built-in application modules lie in [first, last).
constexpr const char* kBuiltInRangeFirst = "net_qor_dw_";
// The tilde sorts after lower-case letters, digits and the underscore, so a name such as
// net_qor_dw_calc falls inside the range, while net_qor_app_manager sorts before it.
constexpr const char* kBuiltInRangeLast = "net_qor_dw_~";

const char* OrEmpty(const char* text) { return text ? text : ""; }

// Tells a module that exists only on the device: a Java module without a file path but with a
// handle to save it by. DownloadOTAModules relies on the type check here when it casts without
// testing again.
bool IsOverTheAirModule(const DeviceModule& module) {
  if (module.GetType() != DeviceModule::kJava || !module.IsOnDevice()) return false;
  const char* path = module.GetPath();
  if (path && *path) return false;
  const auto* java = dynamic_cast<const JavaModule*>(&module);
  return java && java->GetDeviceHandle() != 0;
}

// Letter case is ignored, so "Calc.COD" matches too. The length test comes first because the
// pointer steps back four characters from the end.
bool EndsWithCod(const std::string& name) {
  return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".cod") == 0;
}

}  // namespace

// Applies the same test as DownloadOTAModules, so true means that call would find at least one
// module to save.
bool hasAnonymousJavaModule(const DeviceConfig& config) {
  for (const auto& module : config.GetModules())
    if (module && IsOverTheAirModule(*module)) return true;
  return false;
}

// Reads the modules first, then the groups. Only a failed query for the module handles is returned
// as an error; a single module or group that cannot be read is logged and left out. A cancelled
// read also returns 0, with what was read so far, so the caller has to look at the cancelled flag.
int JavaProgrammer::ReadConfiguration() {
  cancelled = false;
  // A configuration filled from the last read keeps its own hold on them.
  modules.clear();
  // The map holds bare pointers to the modules that the list keeps alive, so both are emptied
  // together; a leftover entry could point at a freed module.
  moduleByName.clear();

  std::vector<uint16_t> handles(kMaxHandles);
  uint32_t count = 0;
  int result = loaderGetModuleHandles(handles.data(), kMaxHandles, &count);
  // A count above the buffer's size is cut, for example 5000 to 4096, so that the loop never
  // indexes past the handles.
  if (count > kMaxHandles) count = kMaxHandles;
  LOG_PRINT(kComponent, result ? kPriorityError : kPriorityTrace,
            "ReadConfiguration: loaderGetModuleHandles: result = %d, nHandles = %d", result, static_cast<int>(count));
  if (result != 0 || count == 0) return result;

  int total = static_cast<int>(count);
  for (int i = 0; i < total; ++i) {
    if (sink && !sink->OnProgressText("", i, total)) cancelled = true;
    if (cancelled) return 0;
    MorrowkitModuleInfo info{};
    int read = loaderGetModuleInfo(handles[i], &info, true);
    if (read != 0) {
      LOG_PRINT(kComponent, kPriorityWarning, "ReadConfiguration: loaderGetModuleInfo fails for module %d of %d, result = %d",
                i + 1, total, read);
      continue;
    }
    // Both texts are fixed-size fields. Forcing a zero into the last byte keeps them readable as C
    // strings even when the field was filled to its end.
    info.name[sizeof info.name - 1] = '\0';
    info.version[sizeof info.version - 1] = '\0';
    std::shared_ptr<JavaModule> module;
    try {
      module = std::make_shared<JavaModule>(info, handles[i]);
    } catch (const std::bad_alloc&) {
      // Running out of memory costs this one module; the loop still tries the rest.
      LOG_PRINT(kComponent, kPriorityError, "ReadConfiguration: failed to create java module - out of memory");
      continue;
    }
    // The list owns the module and the map only points at it. Two modules of one name both enter
    // the list, but a lookup by name finds just the first.
    modules.push_back(module);
    moduleByName.emplace(module->GetName(), module.get());  // the first of a name wins
  }

  // The group pass appends to the list, so the groups of an earlier read have to go first.
  DropGroups();
  count = 0;
  result = loaderGetModuleGroupHandles(handles.data(), kMaxHandles, &count);
  if (count > kMaxHandles) count = kMaxHandles;
  LOG_PRINT(kComponent, kPriorityTrace, "ReadConfiguration: loaderGetModuleGroupHandles: result = %d, nHandles = %d",
            result, static_cast<int>(count));
  // A device that cannot list its groups still counts as read, because the modules are complete by
  // now; the failure is only logged.
  if (result != 0 || count == 0) return 0;

  total = static_cast<int>(count);
  for (int i = 0; i < total; ++i) {
    if (sink && !sink->OnProgressText("", i, total)) cancelled = true;
    if (cancelled) return 0;
    MorrowkitModuleGroup* group = nullptr;
    int read = loaderGetModuleGroup(handles[i], &group);
    if (read != 0 || !group) {
      // An object handed over together with a failing result still has to be destroyed here, since
      // nothing else will own it.
      if (group) group->Destroy();
      LOG_PRINT(kComponent, kPriorityWarning, "ReadConfiguration: loaderGetModuleGroup fails for group %d of %d, result = %d",
                i + 1, total, read);
      continue;
    }
    // From here the entry in the list holds the group. The bare pointer used below and in the name
    // map is good only as long as that entry lives.
    groups.push_back(DeviceConfig::ShareGroup(group));
    groupByName.emplace(OrEmpty(group->GetName()), group);
    LOG_PRINT(kComponent, kPriorityTrace, "ModuleGroup %i of %i, name = %s, version = %s", i + 1, total,
              OrEmpty(group->GetName()), OrEmpty(group->GetVersion(0)));
  }
  return 0;
}

// Shares the modules and groups of the last read with the configuration, then decides whether
// backup and restore are possible. With no modules there is nothing to judge by, and the
// configuration's setting stays as it was.
int JavaProgrammer::FillDeviceConfig(DeviceConfig& config) {
  if (deviceInfo.pin != 0) config.SetParameter(DeviceConfig::kPIN, deviceInfo.pin);
  for (const auto& module : modules) config.AddModule(module);
  for (const auto& group : groups) config.AddModuleGroup(group);
  if (modules.empty()) return 0;

  // This test comes before the core modules are looked at, so such hardware gets no backup even
  // when both are present.
  if (config.HardwareIdLowByteIs8()) {
    config.SetBackupRestoreEnabled(false);
    return 0;
  }
  if (moduleByName.count("net_qor_cldc") && moduleByName.count("net_qor_app_manager")) {
    config.SetBackupRestoreEnabled(true);
    return 0;
  }
  // A core module is missing: the version most built-in application
  // modules carry tells whether the device can still back up its data.
  std::map<ModuleVersion, int, ModuleVersionKeyLess> votes;
  // The map is sorted by name, so the built-in modules lie side by side and the walk can stop at
  // the first name past the range. Each name casts one vote for its version.
  for (auto it = moduleByName.lower_bound(kBuiltInRangeFirst);
       it != moduleByName.end() && it->first < kBuiltInRangeLast; ++it)
    ++votes[it->second->GetVersion()];
  const ModuleVersion* winner = nullptr;
  int most = 0;
  for (const auto& [version, count] : votes) {
    if (count > most) {  // on a tie the lower version stays
      most = count;
      winner = &version;
    }
  }
  // Without a vote there is no winner and backup is turned off. A winning 2.7 leaves it on; 3.0
  // itself is not older than 3.0 and turns it off.
  bool enabled = winner && winner->Compare(ModuleVersion("3.0")) == ModuleVersion::kOlder;
  if (!enabled) LOG_PRINT(kComponent, kPriorityWarning, "Device is missing core modules. Disable backup and restore");
  config.SetBackupRestoreEnabled(enabled);
  return 0;
}

// Makes the folder on the first call and returns at once on later ones, so several downloads share
// one folder until RemoveOTAFolder forgets it.
int JavaProgrammer::EnsureOTAFolder() {
  if (!otaFolder.empty()) return 0;
  // The user's private temporary folder (never the shared /tmp).
  std::string temp;
  try {
    temp = platform::LoaderHomeFolder("tmp").string() + "/";
  } catch (const std::exception&) {
    LOG_PRINT(kComponent, kPriorityError, "No temporary folder for the module backups");
    return morrowkit::kFileNotOpened;
  }
  // The error is not looked at here: if the parent folder is missing, mkdtemp below fails and
  // reports it.
  std::error_code error;
  std::filesystem::create_directories(temp, error);
  char pin[16];
  std::snprintf(pin, sizeof pin, "%x", deviceInfo.pin);
  std::string pattern = std::string(temp) + pin + "-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable buffer with its
  // own closing zero.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp makes a fresh folder that only this user can enter.
  if (!mkdtemp(name.data())) {
    LOG_PRINT(kComponent, kPriorityError, "Cannot create a folder for the module backups in %s (errno %d)", temp.c_str(),
              errno);
    return morrowkit::kFileNotOpened;
  }
  otaFolder = name.data();
  LOG_PRINT(kComponent, kPriorityTrace, "Module Temp Path: %s", otaFolder.c_str());
  return 0;
}

// Modules that DownloadOTAModules put into a configuration name files in this folder, so call this
// only when those files are no longer needed. Failures to delete are ignored, and both members end
// up empty, which lets EnsureOTAFolder start afresh.
void JavaProgrammer::RemoveOTAFolder() {
  std::error_code error;
  for (const std::string& file : tempFiles) std::filesystem::remove(file, error);
  tempFiles.clear();
  if (!otaFolder.empty()) std::filesystem::remove_all(otaFolder, error);
  otaFolder.clear();
}

// Saves each over-the-air module to a file and puts a file-based module in its place in the
// configuration. The first failed save ends the run; modules replaced before it stay replaced.
int JavaProgrammer::DownloadOTAModules(DeviceConfig& config) {
  // The matches are collected first because the loop below removes and adds modules in the same
  // configuration. The shared pointers also keep each old module alive after its removal.
  std::vector<DeviceConfig::ModulePtr> found;
  for (const auto& module : config.GetModules())
    if (module && IsOverTheAirModule(*module)) found.push_back(module);
  if (found.empty()) return 0;

  progressCount = static_cast<int>(found.size());
  progressIndex = 0;
  LOG_PRINT(kComponent, kPriorityTrace, "Number OTA modules found: %d", progressCount);
  if (int made = EnsureOTAFolder(); made != 0) return made;

  for (const auto& old : found) {
    currentModuleName = old->GetName();
    LOG_PRINT(kComponent, kPriorityTrace, "Downloading Module: %s", currentModuleName.c_str());
    // Device names become file names only in the safe alphabet, and a
    // name met twice gets a number.
    std::string stem = currentModuleName, extension = ".cod";
    if (EndsWithCod(stem)) {
      // The ending keeps the device's spelling: "Calc.COD" splits into "Calc" and ".COD", and only
      // the first part goes through the name cleaning.
      extension = stem.substr(stem.size() - 4);
      stem.resize(stem.size() - 4);
    }
    stem = QOR_CFP::MakeSafeOutputName(stem);
    // The link names the file it writes with ".cod" in lower case; another
    // case of the ending is given back by a rename inside the folder.
    auto pathOf = [&](const std::string& suffix, const std::string& ending) {
      return otaFolder + "/" + stem + suffix + ending;
    };
    std::string suffix;
    std::error_code error;
    // Both spellings must be free, since the file is first written as ".cod" and then renamed. If
    // "Calc.COD" is taken, n is 2 and the pair becomes "Calc-2.cod" and "Calc-2.COD".
    // symlink_status looks at a link itself, so even a dangling link counts as taken.
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(pathOf(suffix, extension), error)) ||
                    std::filesystem::exists(std::filesystem::symlink_status(pathOf(suffix, ".cod"), error));
         ++n)
      suffix = "-" + std::to_string(n);
    const std::string written = pathOf(suffix, ".cod"), path = pathOf(suffix, extension);

    uint16_t handle = static_cast<const JavaModule&>(*old).GetDeviceHandle();
    int result = loaderSaveModule(handle, written.c_str(), [this](uint32_t total, uint32_t done) {
      return SaveModuleProgressCallback(total, done);
    });
    if (result == 0 && written != path) {
      std::filesystem::rename(written, path, error);
      if (error) result = morrowkit::kFileIoFailed;
    }
    // A failed save or rename may leave a file under the first name, so that name is noted for
    // RemoveOTAFolder.
    if (result != 0) {
      tempFiles.push_back(written);
      LOG_PRINT(kComponent, kPriorityError, "Module Download failed with error: %X", static_cast<unsigned>(result));
      return result;
    }
    std::shared_ptr<JavaModule> saved;
    try {
      // Noted before the module is built, so the file is still cleaned up if memory runs out in
      // the next step.
      tempFiles.push_back(path);
      saved = std::make_shared<JavaModule>(path.c_str(), true, false);
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
    bool replaced = false;
    // A saved file that does not parse as a valid module stops the test before RemoveModule, and
    // the configuration keeps the device's module untouched.
    if (saved->IsValid() && config.RemoveModule(old.get())) {
      replaced = config.AddModule(saved);
      // The device's module must not drop out of the configuration.
      if (!replaced) config.AddModule(old);
    }
    // A module that could not be replaced is logged and passed over. A result of 0 therefore does
    // not prove that every module was exchanged.
    if (!replaced) LOG_PRINT(kComponent, kPriorityError, "Failed to backup device module \"%s\"", currentModuleName.c_str());
    ++progressIndex;
  }
  return 0;
}
