/*
 * Passes each call with its arguments unchanged to the object behind inner_ and returns that
 * object's answer. An override in a derived class takes effect for callers that hold the derived
 * object; calls the inner object makes on itself do not come back through here.
 */
#pragma once
// Front ends that hand every call to other front ends; a program puts one
// of its own in place by deriving and overriding that one call.

#include "loader/entry/LoaderFrontEnds.h"

// No call tests inner_, so it must not be null.
class ForwardingFrontEnds : public LoaderFrontEnds {
 public:
  // `inner` is not owned and outlives this object.
  explicit ForwardingFrontEnds(LoaderFrontEnds* inner) : inner_(inner) {}

  // An override that still wants the inner front ends to learn of the engine has to pass on both
  // this call and EngineEnding.
  void EngineBuilt(Loader& engine, const LoaderSettings& settings) override { inner_->EngineBuilt(engine, settings); }
  void EngineEnding() override { inner_->EngineEnding(); }
  // The program entry calls LaunchExt only after this answers true, so a class that adds a host
  // overrides both.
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
  // While this wizard is open the entry's message loop offers each message to
  // PreTranslateWizardMessage, so the two belong to the same front end.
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
  int RunRpcServer(Loader& engine, const RpcServerOptions& options) override {
    return inner_->RunRpcServer(engine, options);
  }

 protected:
  // Lets an override add to a call and still hand it on.
  LoaderFrontEnds* inner() const { return inner_; }

 private:
  LoaderFrontEnds* inner_;
};
