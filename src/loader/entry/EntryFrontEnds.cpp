#include "loader/entry/EntryFrontEnds.h"

#include <cstdio>

#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"

void ReportNotAvailable(const char* what) {
  std::fprintf(stderr, "Loader: %s is not available yet.\n", what);
  LOG_PRINT("Loader", 10, "%s is not available yet", what);
}

ProgramFrontEnds::ProgramFrontEnds(LoaderWizardRunner loaderWizard, DeviceSwitchRunner deviceSwitch)
    : loaderWizard_(std::move(loaderWizard)), deviceSwitch_(std::move(deviceSwitch)) {}

// The HTML front end's host is looked for by the program's own front end
// (main.cpp); this set has none.
bool ProgramFrontEnds::IsHostAvailable() { return false; }

int ProgramFrontEnds::LaunchExt(Loader&, const LoaderSettings&, const std::string&) {
  LOG_PRINT("Loader", 1, "No HTML front end host is in place");
  return -1;
}

int ProgramFrontEnds::RunVersionCheckDialog(Loader&, bool, const DeviceConfig*) {
  ReportNotAvailable("The version-check dialog");
  return 1;
}

int ProgramFrontEnds::RunUpdateDialog(VersionCheckPackages&, int, const std::string&) {
  ReportNotAvailable("The update dialog");
  return 2;
}

void ProgramFrontEnds::RunLoaderWizard(Loader& engine, const WizardOptions& options) {
  if (options.forcedLoadForm) {
    ReportNotAvailable("The forced-load wizard");
    return;
  }
  if (!loaderWizard_) {
    ReportNotAvailable("The loader wizard");
    return;
  }
  loaderWizard_(engine, options);
}

bool ProgramFrontEnds::CreateModelessLoaderWizard(Loader& engine, const WizardOptions& options) {
  if (!loaderWizard_) {
    ReportNotAvailable("The loader wizard");
    return false;
  }
  // The stand-in runs to its end at once; the entry's loop then finds the
  // quit message the closed wizard leaves.
  loaderWizard_(engine, options);
  win::PostQuitMessage(0);
  return true;
}

bool ProgramFrontEnds::PreTranslateWizardMessage(const win::MSG&) { return false; }

bool ProgramFrontEnds::RunDeviceSwitchWizard(Loader& engine, const DeviceSwitchOptions& options) {
  if (options.kind != 0 || !deviceSwitch_) {
    ReportNotAvailable("The device-switch wizard");
    return false;
  }
  // The flow loads the new device itself: no loader wizard follows.
  deviceSwitch_(engine, options);
  return false;
}

int ProgramFrontEnds::RunForceLoadServer(Loader&, const std::string&) {
  LOG_PRINT("Loader", 1, "No forced-load server is in place");
  return 2;
}

int ProgramFrontEnds::RunRpcServer(Loader&, const RpcServerOptions&) {
  ReportNotAvailable("The RPC server");
  return 2;
}
