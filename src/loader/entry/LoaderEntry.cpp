/*
 * Carries one run of the program from its arguments to its exit status. Run::Main reads the
 * options, opens the log, checks the desktop, fills in missing folders and builds the engine;
 * ChooseFrontEnd then hands the engine to the front end the options ask for. Each way out of Main
 * passes through Stop, which takes down what was set up so far. The options record is shared by
 * all steps and still changes until the engine is built, so code that needs its defaults has to
 * stand after the steps that fill them.
 */
#include "loader/entry/LoaderEntry.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "device_config/DeviceConfig.h"
#include "device_config/targeting/DevicePackageConfiguration.h"
#include "foundation/files/FolderHelpers.h"
#include "foundation/files/PathHelpers.h"
#include "foundation/registry/RegKey.h"
#include "foundation/system/DesktopComponents.h"
#include "foundation/system/VersionValues.h"
#include "foundation/system/WindowsEnvironment.h"
#include "foundation/text/LanguageTable.h"
#include "foundation/text/ResourceInstance.h"
#include "foundation/text/TextHelpers.h"
#include "loader/entry/EntryTexts.h"
#include "loader/entry/ExitStatus.h"
#include "loader/entry/KeptFileMove.h"
#include "loader/entry/TopLevelExceptionFilter.h"
#include "loader/settings/LoaderSettings.h"
#include "logging/clogger/CLogger.h"
#include "logging/debuglog/ForwardToComponentLogger.h"
#include "packages/WevonClient.h"
#include "platform/com/Apartment.h"
#include "platform/com/GuidText.h"
#include "platform/devmgr/DeviceManagerServer.h"
#include "platform/filesystem/ShellFolders.h"
#include "platform/registry/Registry.h"
#include "platform/window/MessageBox.h"

namespace {

constexpr UINT kCaptionId = 6001;
constexpr UINT kNoDeviceManagerId = 6290;
constexpr UINT kOldCommonControlsId = 6139;
constexpr int kPinParameter = 2;

// A path that fills the whole buffer may be cut off, so it gives an empty text like a failed call.
std::string ProgramPath() {
  char path[4096] = {};
  DWORD length = win::GetModuleFileNameA(nullptr, path, sizeof path);
  return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

// "/opt/suite/loader" gives "/opt/suite"; a bare name gives an empty text.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// "\" separators of the options become "/".
std::string LocalPath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string ResourceText(UINT id) {
  std::string text;
  LoadResourceString(id, &text);
  return text;
}

void LogComponentLine(const char* component, int32_t level, const char* message) {
  // The message goes through "%s", so a percent sign in it is not read as a format.
  LOG_PRINT(component ? component : "WevonClient", level, "%s", message ? message : "");
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  std::ifstream in(LocalPath(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  // An empty file sets the fail state on `content`, not on `in`, so it still counts as read and
  // gives empty bytes.
  content << in.rdbuf();
  if (in.bad()) return false;
  *bytes = content.str();
  return true;
}

// The components of the banner: the version and path texts, "Unknown" for
// what is not installed.
// A component is installed when it is registered, whether or not its
// version can be read.
bool FindComponent(unsigned type, DesktopComponentInfo* info) {
  const bool found = GetDesktopComponentInfo(type, info, nullptr);
  // A failed lookup that still filled in a path means registered but without a readable version:
  // the result is true and the version "Unknown".
  if (!found && info->path.empty()) {
    info->version = info->path = "Unknown";
    return false;
  }
  if (info->version.empty()) info->version = "Unknown";
  return true;
}

void LogComponent(const char* label, unsigned type) {
  DesktopComponentInfo info;
  // The result is not needed here: for a missing component both texts already say "Unknown".
  FindComponent(type, &info);
  LOG_PRINT("Loader", 20, "%s Version: %s Path: %s", label, info.version.c_str(), info.path.c_str());
}

// The run's state that the stop steps need.
struct Run {
  // Held by reference, so the services have to outlive the run.
  LoaderEntryServices& services;
  // `owned` keeps the record alive and `settings` points to the same object; Stop clears both
  // together.
  std::unique_ptr<LoaderSettings> owned;
  LoaderSettings* settings = nullptr;
  LanguageChoice language;
  std::unique_ptr<Loader> engine;
  // These flags tell Stop how far Main came, so that it undoes just the steps that took place.
  bool comStarted = false;
  bool logOpen = false;
  bool engineAnnounced = false;  // the front ends know the engine

  explicit Run(LoaderEntryServices& s) : services(s) {}

  void Retain(const char* why) {
    // A null reason keeps the log without a line about it, as the index mode does.
    if (why) LOG_PRINT("Loader", 10, "%s", why);
    GlobalLogger().RetainLogFile();
  }

  int Box(const std::string& text, unsigned style) {
    const std::string caption = ResourceText(kCaptionId);
    // The text goes to the error report and to the message box, each if it is set. Without a
    // message box the answer is IDOK, so an unattended run does not wait.
    if (services.reportError) services.reportError(text);
    if (services.messageBox) return services.messageBox(settings ? settings->parentWindow : 0, text, caption, style);
    return win::IDOK;
  }

  // Stop: log the result, close the log, move kept files, destroy the
  // engine; the process status.
  int Stop(int result) {
    bool unusual = false;
    // Worked out while the log is still open, so that an unusual result can be noted there. A
    // result of 261 becomes 261 - 192 = 69; 300 has no status of its own and becomes 2.
    const int status = ProcessExitStatus(result, &unusual);
    if (logOpen) {
      LOG_PRINT("Loader", 1, "Loader application exit: result = %d", result);
      if (unusual) LOG_PRINT("Loader", 1, "Result %d has no exit status of its own: the process ends with 2", result);
      const char* kept = GlobalLogger().GetLogFileName();
      // Copied before the Close, so the name does not depend on what the logger keeps afterwards.
      const std::string keptLog = kept ? kept : "";
      GlobalLogger().Close();
      logOpen = false;
      // After the Close, so that a copied log is complete, and before the engine goes, because the
      // PIN and the backup's name come from it.
      MoveKeptFiles(keptLog);
    }
    // The front ends were given a reference to the engine, so they hear of its end while it still
    // exists.
    if (engineAnnounced) services.frontEnds->EngineEnding();
    engineAnnounced = false;
    engine.reset();
    // Comes after the engine's destruction, so that COM objects it may hold are released while COM
    // is still up. Runs only to balance a successful start.
    if (comStarted) win::CoUninitialize();
    comStarted = false;
    if (language.table) {
      // The table is taken out of use before it is freed, so no text lookup reaches freed memory.
      SetResourceInstance(nullptr);
      FreeLanguageTable(language.table);
      language.table = nullptr;
    }
    // Nothing reads the record after the stop; it goes with the run.
    if (owned) PublishLoaderSettings(nullptr);
    // The published pointer is cleared first, so it does not refer to a destroyed record.
    owned.reset();
    settings = nullptr;
    return status;
  }

  void MoveKeptFiles(const std::string& keptLog) {
    // Nothing to move without a log folder or an engine. With the PIN given as an option the log
    // was already written in that PIN's folder, so the move serves runs that learned the PIN on
    // the way.
    if (!settings || settings->logDirectory.empty() || settings->pin != 0 || !engine) return;
    const uint32_t pin = LearnedDevicePin(*engine);
    // With no PIN learned there is no folder to move to, and the files stay where they were
    // written.
    if (pin == 0) return;
    const std::string folder = LocalPath(settings->logDirectory) + "/" + NumberToText(pin, false);
    if (!EnsureDirectory(folder.c_str())) {
      if (services.reportError) services.reportError("The log folder " + folder + " cannot be created");
      return;
    }
    std::string movedTo;
    if (const char* backup = engine->GetSecondaryLogFile()) {
      // A backup that cannot be moved is reported, and the log is still tried after it.
      if (!MoveKeptFile(backup, folder, &movedTo) && services.reportError)
        services.reportError(std::string("The kept backup ") + backup + " stays where it is");
    }
    if (!keptLog.empty() && !MoveKeptFile(keptLog, folder, &movedTo) && services.reportError)
      services.reportError("The kept log " + keptLog + " stays where it is");
  }

  int Main(int argc, const char* const* argv);
  int ChooseFrontEnd(int argc, const char* const* argv);
};

int Run::Main(int argc, const char* const* argv) {
  // Success includes the answer that COM was already started on this thread, which also needs a
  // matching CoUninitialize; a negative result must not be balanced.
  comStarted = win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED) >= 0;
  RegisterProgramStrings();
  if (services.installDeviceManagers) {
    CLSID manager{}, usb{};
    const DesktopComponentSettings& classes = GetDesktopComponentSettings();
    // Both class ids have to parse; if one does not, neither server is installed.
    if (platform::GuidFromText(classes.deviceManagerClassId.c_str(), &manager) &&
        platform::GuidFromText(classes.usbManagerClassId.c_str(), &usb))
      platform::InstallDeviceManagerServers(manager, usb);
  }

  // 2. The options record, published for the whole run.
  owned = std::make_unique<LoaderSettings>(argc, argv);
  settings = owned.get();
  PublishLoaderSettings(settings);
  LoaderSettings& s = *settings;

  // 3. "/downloadxml" ends before any log file.
  if (s.downloadXml) {
    if (services.downloadDescriptions) services.downloadDescriptions();
    // The log is not open and there is no engine yet, so Stop writes no line and moves no file.
    return Stop(0);
  }

  // 5. The log folder, and the folder the log file is written in.
  std::string logFolder;
  if (!s.logDirectory.empty()) {
    logFolder = LocalPath(s.logDirectory);
    const std::string device = DeviceLogFolderName(s);
    // With "logs\run" and port 3 but no PIN the folder becomes "logs/run/_COM3_"; without a device
    // name the log folder itself is used.
    if (!device.empty()) logFolder += "/" + device;
    EnsureDirectory(logFolder.c_str());
  }
  std::string workFolder = logFolder;
  // Only workFolder falls back to the temporary folder. logFolder stays empty, and that is what
  // the engine is given later.
  if (workFolder.empty()) workFolder = PrivateTempFolder();

  // 6. No window of another program is found here: "/parentclass" names
  // none, and "/parenthwnd" is only handed on.

  // 7. The language table.
  language = ChooseLanguage(s.language, services.loadLanguageTable);
  // Set before the first message box, whose text and caption are loaded as resources.
  if (language.table) SetResourceInstance(language.table);

  // 8-10. Loggers and the exception filter.
  ForwardDebugLogToComponentLogger();
  GlobalLogger().StartFileLog((workFolder + "/" + LogBaseName(s)).c_str(), true);
  logOpen = true;
  InstallTopLevelExceptionFilter();
  // The table was loaded before the log was open, so its left-out lines were collected and are
  // written now.
  for (const std::string& line : language.skipped)
    LOG_PRINT("Loader", 10, "Language table %d: %s left out", language.languageId, line.c_str());

  // 11. The banner.
  const std::string program = services.programPath.empty() ? ProgramPath() : services.programPath;
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
  bool debug = false;
  char date[64] = {};
  GetFileVersion(program.c_str(), &major, &minor, &build, &revision, &debug, date, sizeof date);
  LOG_PRINT("Loader", 20, "Loader v%d.%d.%d.%d%s Date: %s", major, minor, build, revision, debug ? "[debug]" : "",
            date);
  std::string os;
  GetOsDisplayName(os);
  LOG_PRINT("Loader", 20, "%s", os.c_str());
  DesktopComponentInfo manager;
  // Without the device manager the run ends with 1, except when building indices, which connects
  // to no device. The banner then shows "Unknown" for it.
  if (!FindComponent(kDeviceManagerServer, &manager) && !s.buildIndex) {
    LOG_PRINT("Loader", 20, "QorDeviceManager Version: Unknown Path: Unknown");
    Box(ResourceText(kNoDeviceManagerId), win::MB_ICONEXCLAMATION);
    return Stop(1);
  }
  LOG_PRINT("Loader", 20, "QorDeviceManager Version: %s Path: %s", manager.version.c_str(), manager.path.c_str());
  LogComponent("RAZazIdu", kUsbManagerServer);
  LogComponent("USB Driver", kUsbDriver);
  LOG_PRINT("Loader", 20, "Loader invoked as: \"%s\"", argc > 0 && argv[0] ? argv[0] : "");
  // ArgumentsForLog hides the service book and policy values; the raw arguments must not be logged
  // in its place.
  LOG_PRINT("Loader", 20, "Loader arguments: \"%s\"", ArgumentsForLog(argc, argv).c_str());

  // 12-13.
  if (!s.parsedOk)
    LOG_PRINT("Loader", 1, "One or more arguments unrecognized: \"%s\"", s.unrecognizedArguments.c_str());
  WevonClient::InitializeLoggingFacility(&LogComponentLine);

  // 14. The device to connect.
  ConnectParams device;
  // A serial port wins over USB. With neither, the kind keeps the default of ConnectParams.
  if (s.comPort > 0) {
    device.kind = ConnectParams::kSerial;
    device.port = s.comPort;
  } else if (s.useUsb) {
    device.kind = ConnectParams::kUsb;
  }
  device.baudRate = s.baudRate;
  // The PIN and the GUID are set only when given, so that otherwise the defaults of ConnectParams
  // stand.
  if (s.pin != 0) device.pin = s.pin;
  if (!s.deviceGuid.empty()) device.deviceGuid = s.deviceGuid;

  // 15. Console utility modes.
  ConsoleUtilityRunners* run = services.utilities;
  // The first mode in this order wins and the others are ignored. These runs end before an engine
  // exists, so no files are moved at the end. Without runners the options have no effect here and
  // the start goes on.
  if (run) {
    if (s.dump) return Stop(run->RunArmCommand(device, s.outputFile));
    if (s.eventLog) return Stop(run->RunEventLogDump(device, s.outputFile));
    if (s.screenshot) return Stop(run->RunScreenshot(device, s.screenshotMode, s.outputFile));
    if (s.listModules) return Stop(run->RunModuleList(device, s.outputFile));
    if (s.deviceInfo) return Stop(run->RunDeviceInfo(device, s.outputFile));
    if (s.radioOn || s.radioOff) return Stop(run->RunRadioSwitch(device, s.radioOn, s.radioOff));
    if (s.debugModeOn || s.debugModeOff) return Stop(run->RunDebugMode(device, s.debugModeOn, s.debugModeOff));
    if (s.resetToFactory) return Stop(run->RunResetToFactory(device));
    if (s.nuke) return Stop(run->PrepareConsoleConnection(device, s.runIntel));
  }

  // 16. Folder defaults.
  const std::string suiteData = GetProductLocation(2);
  // If the product location is unknown, the history folder gets its default beside the program in
  // step 19; the cache folder has no second default and stays empty.
  if (s.historyDirectory.empty() && !suiteData.empty()) s.historyDirectory = suiteData + "/Loader History";
  if (s.registryRoot.empty()) s.registryRoot = "Software\\Orvanta\\Driftwhale";
  if (s.cacheDirectory.empty() && !suiteData.empty()) {
    std::string shortForm;
    // The short form is used when there is one, otherwise the long path.
    s.cacheDirectory = (GetShortPath(suiteData.c_str(), &shortForm) ? shortForm : suiteData) + "/Loader Cache";
  }

  // 17. The registry may keep the log.
  {
    RegKey product(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Sorvane", false, win::KEY_READ);
    bool value = false;
    // The machine's value replaces the option in both directions: an option of true with a machine
    // value of false gives false, unless the user's value below turns it on again.
    if (product.QueryBool("RetainLog", &value)) s.retainLog = value;
    // The user's value is read only while the log is not to be kept, so it cannot undo a true from
    // the machine.
    if (!s.retainLog) {
      RegKey user(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Loader", false, win::KEY_READ);
      if (user.QueryBool("RetainLog", &value)) s.retainLog = value;
    }
  }

  // 18. Common controls 5.80 or later.
  {
    uint32_t ccMajor = 0, ccMinor = 0, ccBuild = 0;
    const bool known = services.commonControlsVersion && services.commonControlsVersion(&ccMajor, &ccMinor, &ccBuild);
    // 5.79 is refused, 5.80 and 6.0 pass. A missing version query or one that fails counts as too
    // old.
    if (!known || ccMajor < 5 || (ccMajor == 5 && ccMinor < 80)) {
      Box(ResourceText(kOldCommonControlsId), win::MB_ICONEXCLAMATION);
      // -1 ends the process with status 255.
      return Stop(-1);
    }
  }

  // 19. Folders beside the program.
  if (s.appDirectory.empty() || s.historyDirectory.empty()) {
    // Uses `program`, so a path given by the services also decides where these folders lie.
    const std::string folder = FolderOf(program);
    if (s.appDirectory.empty()) s.appDirectory = folder + "/Loader Files";
    if (s.historyDirectory.empty()) s.historyDirectory = folder + "/Loader History";
  }

  // 20. Package indices.
  if (s.buildIndex) {
    if (s.retainLog) Retain(nullptr);
    std::string indexFolder = s.indexDirectory;
    if (indexFolder.empty()) {
      // Two levels up from the program: "/opt/suite/bin/loader" gives "/opt/suite".
      const std::string root = FolderOf(FolderOf(program));
      // A root without a separator is not used: "suite/bin/loader" leaves "suite", and the index
      // folder stays empty.
      if (root.find('/') != std::string::npos) indexFolder = root;
    }
    LOG_PRINT("Loader", 10, "Creating package indices%s; index directory is \"%s\"",
              s.forceReindex ? " (forcing regeneration)" : "", indexFolder.c_str());
    if (services.buildIndices) services.buildIndices(indexFolder, s.forceReindex);
    // The index mode ends with 1 even when no builder is set, and before an engine is built.
    return Stop(1);
  }

  // 21-23.
  EnsureDirectory(LocalPath(s.historyDirectory).c_str());
  // A configuration from the share is made only when the options hold none. If that fails, the run
  // goes on after a log line, while an unreadable configuration file below ends it.
  if (!s.uncAppDirectory.empty() && s.deviceConfiguration.empty()) {
    LOG_PRINT("Loader", 10, "Creating basic device configuration based on UNC path: %s", s.uncAppDirectory.c_str());
    if (!createDefaultDevicePackageConfiguration(s.uncAppDirectory, &s.deviceConfiguration, s.includeLocalPackages))
      LOG_PRINT("Loader", 1, "The basic device configuration of the software share cannot be made");
  }
  if (!s.deviceConfigurationFile.empty()) {
    LOG_PRINT("Loader", 10, "Reading device configuration file: %s.", s.deviceConfigurationFile.c_str());
    // Read after the share's step, so the file's content replaces a configuration made there or
    // given as an option.
    if (!ReadWholeFile(s.deviceConfigurationFile, &s.deviceConfiguration)) {
      LOG_PRINT("Loader", 1, "Error reading device configuration file: %s.", s.deviceConfigurationFile.c_str());
      if (services.reportError)
        services.reportError("Error reading device configuration file: " + s.deviceConfigurationFile + ".");
      return Stop(-1);
    }
  }

  // 24. The engine.
  Loader::Arguments arguments;
  // Filled only now, because the folder, registry and configuration values were completed in the
  // steps above; a default added further down would not reach the engine.
  arguments.applicationFolder = s.appDirectory;
  arguments.historyFolder = s.historyDirectory;
  arguments.logFolder = logFolder;
  arguments.cacheFolder = s.cacheDirectory;
  arguments.registryRoot = s.registryRoot;
  arguments.serviceBook = s.serviceBook;
  arguments.policy = s.policy;
  arguments.languageId = s.language;
  arguments.systemVersion = s.systemVersion;
  arguments.deviceConfiguration = s.deviceConfiguration;
  arguments.waitForRestart = s.waitForRestart;
  arguments.wipeOnly = s.wipeFileSystem;
  arguments.desktopComm = s.desktopComm;
  // Hex with "0x": the engine reads it back without guessing the base.
  if (s.msPin) FormatText(&arguments.msPin, "0x%08X", s.msPin);
  arguments.provision = s.provision;
  arguments.backupMode = s.backupMode;
  arguments.defaultUsb = s.defaultUsb;
  arguments.portCheck = s.portCheck;
  arguments.desktopCommV2 = s.desktopCommV2;
  arguments.autoKeyGen = s.autoKeyGen;
  arguments.noBackupFile = s.noBackupFile;
  arguments.skipLoad = s.skipLoad;
  arguments.invoker = s.invoker;
  engine = services.createEngine ? services.createEngine(arguments) : nullptr;
  // A missing factory and a factory that gives nothing are treated alike and end with 2.
  if (!engine) {
    LOG_PRINT("Loader", 1, "The loading engine cannot be built");
    return Stop(2);
  }
  // Set before a front end sees the engine. The PIN in these parameters is also what
  // LearnedDevicePin falls back on.
  engine->SetConnectParams(device);
  if (!s.jvmEnabled) engine->SetJvmEnabled(false);
  // The HTML front end's launcher is built with the engine.
  if (services.frontEnds) {
    services.frontEnds->EngineBuilt(*engine, s);
    // Makes Stop call EngineEnding, so that the call is paired with EngineBuilt.
    engineAnnounced = true;
  }

  return Stop(ChooseFrontEnd(argc, argv));
}

// Takes the first mode that applies, in the order a to j. Wizards and servers return through
// FrontEndResult; the HTML front end and the version check return their own numbers, and Stop maps
// the range 256 to 265 to exit statuses.
int Run::ChooseFrontEnd(int argc, const char* const* argv) {
  LoaderSettings& s = *settings;
  LoaderFrontEnds& ends = *services.frontEnds;
  Loader& loader = *engine;
  const bool networkShare = !s.uncAppDirectory.empty();

  // a. The HTML front end.
  if (s.newUi && !s.rpcServerMode && ends.IsHostAvailable()) {
    // This branch returns before the common step below, so it has to ask for the log to be kept
    // itself.
    if (s.retainLog) Retain("Retaining log file by user request");
    std::string commandLine;
    // Joined with the real values, because the host works with them; this text must not go to the
    // log the way ArgumentsForLog's does.
    for (int i = 1; i < argc; ++i) commandLine += std::string(i > 1 ? " " : "") + (argv[i] ? argv[i] : "");
    return ends.LaunchExt(loader, s, commandLine);
  }
  // b. The version check.
  if (s.versionCheck) {
    int result = RunVersionCheckUI(s, loader, s.parentWindow, ends, services.versionCheckPackages, services.wait);
    // 261 and 265 let the run go on to a loader front end. Other results end it here: 260, for
    // example, leaves the process with 260 - 192 = 68.
    if (result != 261 && result != 265) return result;
  }
  // c-d.
  if (s.retainLog) Retain("Retaining log file by user request");
  // `caption` points into this string, so it is declared outside the block and lives until the
  // front end has returned.
  std::string captionText;
  const char* caption = nullptr;
  // A modal wizard inside a parent window gets no caption; a window of its own gets the suffix
  // from the options or else the device's name.
  if (s.parentWindow == 0 || s.nonModal) {
    captionText = s.captionSuffix.empty() ? DeviceCaptionName(s) : s.captionSuffix;
    caption = captionText.c_str();
  }
  WizardOptions wizard;
  wizard.caption = caption;
  wizard.noActivationWarning = s.noActivationWarning;
  wizard.autoCloseDelay = s.autoCloseDelay;
  wizard.noCancel = s.noCancel;
  wizard.parentWindow = s.parentWindow;

  // e. The forced-load wizard.
  if (s.forceLoad == 0) {
    loader.SetInvocationMode(0);
    Retain("ForceLoad operation in effect: retaining log file");
    wizard.forcedLoadForm = true;
    wizard.modalForm = true;
    // Replaces the value copied from the options: the no-cancel option does not hold for a forced
    // load.
    wizard.noCancel = false;
    ends.RunLoaderWizard(loader, wizard);
    LOG_PRINT("Loader", 10, "Forceload UI completed: result = %d", loader.finalResult);
    // The wizard returns nothing, so its outcome is read from the engine: a final result of 7
    // gives 3.
    return FrontEndResult(loader.finalResult);
  }
  // f. The forced-load server.
  if (s.serverMode) {
    loader.SetInvocationMode(1);
    Retain("Loader server mode operation in effect: retaining log file");
    int result = ends.RunForceLoadServer(loader, s.connectString);
    LOG_PRINT("Loader", 10, "server mode operation completed: result = %d", result);
    // A server returns its outcome directly, so the engine's finalResult is not read here.
    return FrontEndResult(result);
  }
  // g. The RPC server.
  if (s.rpcServerMode) {
    loader.SetInvocationMode(7);
    RpcServerOptions options;
    options.clientProcessId = s.clientProcessId;
    options.language = s.language;
    options.appDirectory = s.appDirectory;
    options.cacheDirectory = s.cacheDirectory;
    options.registryRoot = s.registryRoot;
    options.historyDirectory = s.historyDirectory;
    options.connectString = s.connectString;
    int result = ends.RunRpcServer(loader, options);
    LOG_PRINT("Loader", 10, "XML server mode operation completed: result = %d", result);
    return FrontEndResult(result);
  }
  // h. The device-switch wizard.
  if (s.switchDeviceMode != -1) {
    loader.SetInvocationMode(6);
    LOG_PRINT("Loader", 10, "Invoking interactive device switch wizard UI");
    DeviceSwitchOptions options;
    options.caption = caption;
    // 1 and 2 are passed on as they are and other modes become 0, so a mode of 5 runs as kind 0.
    // -1 does not get here.
    options.kind = s.switchDeviceMode == 1 || s.switchDeviceMode == 2 ? s.switchDeviceMode : 0;
    // A device of kind 0 was not named and is passed as null. The pointers lead into the options
    // record, which lives until Stop.
    options.source = s.sourceDevice.kind != 0 ? &s.sourceDevice : nullptr;
    options.target = s.targetDevice.kind != 0 ? &s.targetDevice : nullptr;
    options.autoCloseDelay = s.autoCloseDelay;
    // True asks for the loader wizard to follow. It gets a copy of the options, marked as coming
    // after a switch.
    if (ends.RunDeviceSwitchWizard(loader, options)) {
      WizardOptions after = wizard;
      after.modalForm = true;
      after.afterDeviceSwitch = true;
      ends.RunLoaderWizard(loader, after);
    }
    LOG_PRINT("Loader", 10, "Interactive device switch wizard UI completed: result = %d", loader.finalResult);
    return FrontEndResult(loader.finalResult);
  }
  // i. The modeless wizard under this loop.
  if (s.nonModal) {
    LOG_PRINT("Loader", 10, "Invoking interactive wizard UI (non-modal)");
    if (networkShare) LOG_PRINT("Loader", 10, "UNC software share: \"%s\"", s.uncAppDirectory.c_str());
    // The mode tells the engine both the form and the source: 5 or 3 for the modeless wizard with
    // or without a network share, 4 or 2 for the modal one.
    loader.SetInvocationMode(networkShare ? 5 : 3);
    // If the wizard cannot be created the loop is skipped, since no quit message would come to end
    // it; the result is then what the engine holds.
    if (ends.CreateModelessLoaderWizard(loader, wizard)) {
      win::MSG message;
      for (;;) {
        // GetMessage answers 0 for the quit message and -1 for an error, so the result is tested
        // for both; taken as a plain truth value, -1 would keep the loop running.
        BOOL got = win::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) break;
        if (got < 0) {
          LOG_PRINT("Loader", 1, "Unexpected error returned from GetMessage: 0x%08x", win::GetLastError());
          break;
        }
        // The front end sees each message first, and one it has handled is not dispatched again.
        if (!ends.PreTranslateWizardMessage(message)) win::DispatchMessageW(&message);
      }
    }
    LOG_PRINT("Loader", 10, "Interactive wizard UI completed: result = %d", loader.finalResult);
    return FrontEndResult(loader.finalResult);
  }
  // j. The modal wizard.
  loader.SetInvocationMode(networkShare ? 4 : 2);
  LOG_PRINT("Loader", 10, "Invoking interactive wizard UI");
  wizard.modalForm = true;
  ends.RunLoaderWizard(loader, wizard);
  LOG_PRINT("Loader", 10, "Interactive wizard UI completed: result = %d", loader.finalResult);
  return FrontEndResult(loader.finalResult);
}

}  // namespace

// The PIN in the device's configuration comes first, then the one in the connection parameters.
// The result may still be 0, and MoveKeptFiles then moves nothing.
uint32_t LearnedDevicePin(const Loader& engine) {
  uint32_t pin = 0;
  if (engine.GetDeviceConfig().GetParameter(kPinParameter, &pin) && pin != 0) return pin;
  return engine.GetConnectParams().pin;
}

// The run lives on this stack frame and refers to `services`. Main returns through Stop, so the
// engine and the options are already gone when the run itself is destroyed.
int LoaderMain(int argc, const char* const* argv, LoaderEntryServices& services) {
  Run run(services);
  return run.Main(argc, argv);
}
