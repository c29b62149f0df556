#pragma once
// The program entry's front ends with the RPC server in place: every other
// front end is the one it wraps.

#include "loader/entry/LoaderFrontEnds.h"
#include "rpc/server/LoaderRpcServer.h"

class RpcServerFrontEnd : public LoaderFrontEnds {
 public:
  // `inner` (not owned) serves the other front ends and the server's
  // dialogs; `prepareDialogs` readies the window layer before a dialog
  // (null: there is no display).
  RpcServerFrontEnd(LoaderFrontEnds* inner, std::function<bool()> prepareDialogs = nullptr)
      : inner_(inner), prepareDialogs_(std::move(prepareDialogs)) {}

  bool IsHostAvailable() override { return inner_->IsHostAvailable(); }
  int LaunchExt(Loader& engine, const LoaderSettings& settings, const std::string& commandLine) override {
    return inner_->LaunchExt(engine, settings, commandLine);
  }
  int RunVersionCheckDialog(Loader& engine, bool forcedLoad, const DeviceConfig* saved) override {
    return inner_->RunVersionCheckDialog(engine, forcedLoad, saved);
  }
  int RunUpdateDialog(VersionCheckPackages& packages, int declinedUpdates, const std::string& message) override {
    return inner_->RunUpdateDialog(packages, declinedUpdates, message);
  }
  void RunLoaderWizard(Loader& engine, const WizardOptions& options) override {
    inner_->RunLoaderWizard(engine, options);
  }
  bool CreateModelessLoaderWizard(Loader& engine, const WizardOptions& options) override {
    return inner_->CreateModelessLoaderWizard(engine, options);
  }
  bool PreTranslateWizardMessage(const win::MSG& message) override {
    return inner_->PreTranslateWizardMessage(message);
  }
  bool RunDeviceSwitchWizard(Loader& engine, const DeviceSwitchOptions& options) override {
    return inner_->RunDeviceSwitchWizard(engine, options);
  }
  int RunForceLoadServer(Loader& engine, const std::string& connectString) override {
    return inner_->RunForceLoadServer(engine, connectString);
  }
  // Builds the server on the engine and serves the client until it ends.
  int RunRpcServer(Loader& engine, const RpcServerOptions& options) override;

 private:
  LoaderFrontEnds* inner_;
  std::function<bool()> prepareDialogs_;
};
