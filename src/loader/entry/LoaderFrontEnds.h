#pragma once
// The front ends the program entry hands the engine to, and the console
// utility modes it runs instead of one. Each is a seam: the program's own
// set (EntryFrontEnds.h) fills what exists and says of the rest that it is
// not available yet; tests put fakes in.

#include <cstdint>
#include <string>

#include "platform/threading/MessageQueue.h"
#include "programmers/ConnectParams.h"

class DeviceConfig;
class Loader;
class LoaderSettings;
class VersionCheckPackages;

// What the wizards are given.
struct WizardOptions {
  const char* caption = nullptr;  // null: none
  bool forcedLoadForm = false;    // the three form flags of the loader wizard
  bool modalForm = false;
  bool afterDeviceSwitch = false;
  bool noActivationWarning = false;
  int autoCloseDelay = -1;
  bool noCancel = false;
  uintptr_t parentWindow = 0;
};

struct DeviceSwitchOptions {
  const char* caption = nullptr;
  int kind = 0;  // 0-2
  const ConnectParams* source = nullptr;
  const ConnectParams* target = nullptr;
  int autoCloseDelay = -1;
};

struct RpcServerOptions {
  int clientProcessId = 0;
  int language = 0;
  std::string appDirectory, cacheDirectory, registryRoot, historyDirectory;
  std::string connectString;
};

class LoaderFrontEnds {
 public:
  virtual ~LoaderFrontEnds() = default;

  // The run's engine is built, and is about to go (every run that builds
  // one): what lives as long as the engine comes and goes with it.
  virtual void EngineBuilt(Loader& engine, const LoaderSettings& settings) { (void)engine, (void)settings; }
  virtual void EngineEnding() {}

  // The HTML front end: whether its host library is there, and its run.
  virtual bool IsHostAvailable() = 0;
  virtual int LaunchExt(Loader& engine, const LoaderSettings& settings, const std::string& commandLine) = 0;

  // The version check's dialogs; 0 when the user goes on. `saved` is the
  // saved configuration's copy, or null.
  virtual int RunVersionCheckDialog(Loader& engine, bool forcedLoad, const DeviceConfig* saved) = 0;
  // 2 cancel, 8085 the second command, other values the first.
  virtual int RunUpdateDialog(VersionCheckPackages& packages, int declinedUpdates, const std::string& message) = 0;

  // The wizards store their final result in the engine.
  virtual void RunLoaderWizard(Loader& engine, const WizardOptions& options) = 0;
  // Creates the modeless wizard, which posts WM_QUIT to this thread when it
  // closes; false when it cannot be made.
  virtual bool CreateModelessLoaderWizard(Loader& engine, const WizardOptions& options) = 0;
  // Offers a message of the entry's loop to the modeless wizard first; true
  // when it took it.
  virtual bool PreTranslateWizardMessage(const win::MSG& message) = 0;
  // True when the loader wizard must run after it for the new device.
  virtual bool RunDeviceSwitchWizard(Loader& engine, const DeviceSwitchOptions& options) = 0;

  // The two servers: their result.
  virtual int RunForceLoadServer(Loader& engine, const std::string& connectString) = 0;
  virtual int RunRpcServer(Loader& engine, const RpcServerOptions& options) = 0;
};

// The console utility modes; each answers the process exit code.
class ConsoleUtilityRunners {
 public:
  virtual ~ConsoleUtilityRunners() = default;
  virtual int RunArmCommand(const ConnectParams& device, const std::string& file) = 0;
  virtual int RunEventLogDump(const ConnectParams& device, const std::string& file) = 0;
  virtual int RunScreenshot(const ConnectParams& device, const std::string& mode, const std::string& file) = 0;
  virtual int RunModuleList(const ConnectParams& device, const std::string& file) = 0;
  virtual int RunDeviceInfo(const ConnectParams& device, const std::string& file) = 0;
  virtual int RunRadioSwitch(const ConnectParams& device, bool on, bool off) = 0;
  virtual int RunDebugMode(const ConnectParams& device, bool on, bool off) = 0;
  virtual int RunResetToFactory(const ConnectParams& device) = 0;
  virtual int PrepareConsoleConnection(const ConnectParams& device, bool runIntel) = 0;
};
