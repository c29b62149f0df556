// Program entry of Loader: everything happens in LoaderMain.

#include "backup/agent/DeviceAgentReader.h"
#include "loader/entry/LoaderEntry.h"
#include "platform/crash/CrashSignals.h"
#include "ui/frontends/WizardFrontEnds.h"

int main(int argc, char** argv) {
  // A stack overflow on the main thread must still reach the crash report.
  platform::EnsureAltSignalStack();
  // Every read of the device agent's data (the device file client's too)
  // goes over "Database Access".
  install_device_agent_reader();
  LoaderEntryServices services = SystemEntryServices();
  // With a display the wizards and dialogs serve the user, else the console.
  WizardFrontEnds wizards(*services.frontEnds);
  services.frontEnds = &wizards;
  return LoaderMain(argc, argv, services);
}
