#pragma once
// The program's own front ends. What is not built yet (the wizards'
// windows) says so on standard error and in the log: the wizards leave the
// engine's final result as it is, the others answer 2. The version-check
// dialog answers 1 (the user did not go on). The HTML front end, the two
// servers and the console utility modes are put in place by the program
// (main.cpp); this set has no HTML host (-1) and no forced-load server
// (2).

#include <functional>

#include "loader/entry/LoaderFrontEnds.h"

class ProgramFrontEnds : public LoaderFrontEnds {
 public:
  // The loader wizard's stand-in: runs the engine for the wizard's forms
  // (modal and modeless); null leaves them not available.
  using LoaderWizardRunner = std::function<void(Loader& engine, const WizardOptions& options)>;
  // The device-switch flow's stand-in for kind 0 (the engine's final result
  // is its result); null leaves it not available.
  using DeviceSwitchRunner = std::function<void(Loader& engine, const DeviceSwitchOptions& options)>;
  explicit ProgramFrontEnds(LoaderWizardRunner loaderWizard = nullptr, DeviceSwitchRunner deviceSwitch = nullptr);

  bool IsHostAvailable() override;
  int LaunchExt(Loader& engine, const LoaderSettings& settings, const std::string& commandLine) override;
  int RunVersionCheckDialog(Loader& engine, bool forcedLoad, const DeviceConfig* saved) override;
  int RunUpdateDialog(VersionCheckPackages& packages, int declinedUpdates, const std::string& message) override;
  void RunLoaderWizard(Loader& engine, const WizardOptions& options) override;
  bool CreateModelessLoaderWizard(Loader& engine, const WizardOptions& options) override;
  bool PreTranslateWizardMessage(const win::MSG& message) override;
  bool RunDeviceSwitchWizard(Loader& engine, const DeviceSwitchOptions& options) override;
  int RunForceLoadServer(Loader& engine, const std::string& connectString) override;
  int RunRpcServer(Loader& engine, const RpcServerOptions& options) override;

 private:
  LoaderWizardRunner loaderWizard_;
  DeviceSwitchRunner deviceSwitch_;
};

// Says on standard error and in the log that `what` is not available yet.
void ReportNotAvailable(const char* what);
