#pragma once
// The front ends of the program entry when a display is present: the
// loader wizard (modal, modeless, forced), the device-switch wizard, the
// version-check and update dialogs. Without a display, and for what has no
// window here (the HTML front end, the servers), the given front ends
// serve; a forced load then says that it needs a display. The display is
// checked once, at the first call, before any window-layer object exists;
// the choice and its reason are logged.

#include <memory>
#include <optional>

#include "loader/entry/LoaderFrontEnds.h"
#include "ui/frontends/DisplayCheck.h"

class LoaderWizard;

namespace winlayer {
class Application;
}

class WizardFrontEnds : public LoaderFrontEnds {
 public:
  explicit WizardFrontEnds(LoaderFrontEnds& fallback, DisplayEnvironment environment = DisplayEnvironment::Process());
  ~WizardFrontEnds() override;
  WizardFrontEnds(const WizardFrontEnds&) = delete;
  WizardFrontEnds& operator=(const WizardFrontEnds&) = delete;

  // Whether the windows serve (decided at the first call).
  bool UsesWindows();
  const DisplayCheck& Display();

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
  LoaderFrontEnds& fallback_;
  DisplayEnvironment environment_;
  std::optional<DisplayCheck> display_;
  // Made here when the process has none yet.
  std::unique_ptr<winlayer::Application> application_;
};
