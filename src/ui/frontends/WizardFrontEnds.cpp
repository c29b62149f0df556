/*
 * Routes the program entry's requests either to the wizard windows and dialogs or to a fallback
 * front end. UsesWindows makes the choice from a display check that runs once and is then cached,
 * and it sees that a window-layer application exists before a dialog is built. Dialog and wizard
 * calls therefore ask it first; the host, launch and server calls go straight to the fallback
 * without touching the display.
 */
#include "ui/frontends/WizardFrontEnds.h"

#include <cstdio>
#include <cstdlib>

#include "loader/engine/Loader.h"
#include "loader/entry/VersionCheck.h"
#include "logging/clogger/CLogger.h"
#include "platform/threading/MessageQueue.h"
#include "ui/dialogs/UpdateDlg.h"
#include "ui/dialogs/VerCheckDlg.h"
#include "ui/switchwizard/MigrationWizard.h"
#include "ui/winlayer/Application.h"
#include "ui/wizard/LoaderWizard.h"

// The fallback is held by reference and not owned, so it must outlive this object. The display is
// not examined here, only the environment kept for it.
WizardFrontEnds::WizardFrontEnds(LoaderFrontEnds& fallback, DisplayEnvironment environment)
    : fallback_(fallback), environment_(std::move(environment)) {}

// Defined here because the header only forward-declares winlayer::Application, and the unique_ptr
// needs the complete type to delete it.
WizardFrontEnds::~WizardFrontEnds() = default;

const DisplayCheck& WizardFrontEnds::Display() {
  if (!display_) {
    display_ = CheckDisplay(environment_);
    if (display_->present)
      LOG_PRINT("Loader", 10, "Front end: the wizard's windows (%s)", display_->reason.c_str());
    else
      LOG_PRINT("Loader", 10, "Front end: the console (%s)", display_->reason.c_str());
  }
  return *display_;
}

bool WizardFrontEnds::UsesWindows() {
  const DisplayCheck& display = Display();
  if (!display.present) return false;
  // An application that the process already has is used as it is, and the environment stays
  // untouched. Otherwise the platform variable must be set first, since Qt reads it while the
  // application object is constructed.
  if (!winlayer::Application::Instance() && !application_) {
    // The platform that answered, so that the toolkit does not try another.
    if (!display.platform.empty()) ::setenv("QT_QPA_PLATFORM", display.platform.c_str(), 1);
    application_ = std::make_unique<winlayer::Application>();
  }
  return true;
}

bool WizardFrontEnds::IsHostAvailable() { return fallback_.IsHostAvailable(); }

int WizardFrontEnds::LaunchExt(Loader& engine, const LoaderSettings& settings, const std::string& commandLine) {
  return fallback_.LaunchExt(engine, settings, commandLine);
}

int WizardFrontEnds::RunVersionCheckDialog(Loader& engine, bool forcedLoad, const DeviceConfig* saved) {
  if (!UsesWindows()) return fallback_.RunVersionCheckDialog(engine, forcedLoad, saved);
  if (saved) {
    VerCheckDlg dialog(engine, forcedLoad, *saved);
    return dialog.Show();
  }
  VerCheckDlg dialog(engine, forcedLoad);
  return dialog.Show();
}

int WizardFrontEnds::RunUpdateDialog(VersionCheckPackages& packages, int declinedUpdates, const std::string& message) {
  if (!UsesWindows()) return fallback_.RunUpdateDialog(packages, declinedUpdates, message);
  UpdateDlg dialog(packages.Database(), declinedUpdates, message);
  return dialog.Show();
}

void WizardFrontEnds::RunLoaderWizard(Loader& engine, const WizardOptions& options) {
  if (!UsesWindows()) {
    if (options.forcedLoadForm) {
      // The engine's result stays as it is: the run ends unfinished.
      std::fprintf(stderr, "Loader: a forced load needs a display (%s).\n", Display().reason.c_str());
      LOG_PRINT("Loader", 10, "A forced load needs a display: %s", Display().reason.c_str());
      return;
    }
    fallback_.RunLoaderWizard(engine, options);
    return;
  }
  LoaderWizard wizard(engine, options);
  wizard.DoModal();
}

// With windows this returns only after the wizard has ended, because the message loop runs inside.
// The inner scope destroys the wizard before the quit message is posted; a failed Create returns
// false and posts none.
bool WizardFrontEnds::CreateModelessLoaderWizard(Loader& engine, const WizardOptions& options) {
  if (!UsesWindows()) return fallback_.CreateModelessLoaderWizard(engine, options);
  {
    LoaderWizard wizard(engine, options);
    if (!wizard.Create()) return false;
    winlayer::RunMessageLoop(&wizard);
  }
  // The wizard has ended; the entry's loop ends on this.
  win::PostQuitMessage(0);
  return true;
}

bool WizardFrontEnds::PreTranslateWizardMessage(const win::MSG& message) {
  if (!UsesWindows()) return fallback_.PreTranslateWizardMessage(message);
  return false;
}

bool WizardFrontEnds::RunDeviceSwitchWizard(Loader& engine, const DeviceSwitchOptions& options) {
  if (!UsesWindows()) return fallback_.RunDeviceSwitchWizard(engine, options);
  // The wizard is gone before the loader wizard that may follow is made.
  bool loadUpdates = false;
  {
    MigrationWizard wizard(engine, options.caption, options.kind, options.source, options.target,
                           options.autoCloseDelay);
    wizard.DoModal();
    // The choice is copied out while the wizard still exists, as the scope's end destroys it.
    loadUpdates = wizard.m_loadUpdatesChosen;
  }
  return loadUpdates;
}

int WizardFrontEnds::RunForceLoadServer(Loader& engine, const std::string& connectString) {
  return fallback_.RunForceLoadServer(engine, connectString);
}

int WizardFrontEnds::RunRpcServer(Loader& engine, const RpcServerOptions& options) {
  return fallback_.RunRpcServer(engine, options);
}
