// Program entry of Loader: everything happens in LoaderMain.

#include "backup/agent/DeviceAgentReader.h"
#include "loader/engine/Loader.h"
#include "loader/entry/LoaderEntry.h"
#include "platform/crash/CrashSignals.h"
#include "rpc/console/ConsoleUtilityDrivers.h"
#include "rpc/forceload/ForceLoadFrontEnd.h"
#include "rpc/htmlfrontend/HtmlFrontEnd.h"
#include "rpc/server/RpcServerFrontEnd.h"
#include "ui/dialogs/DesktopPasswordRequest.h"
#include "ui/frontends/WizardFrontEnds.h"

int main(int argc, char** argv) {
  // A stack overflow on the main thread must still reach the crash report.
  platform::EnsureAltSignalStack();
  // Every read of the device agent's data (the device file client's too)
  // goes over "Database Access".
  install_device_agent_reader();
  LoaderEntryServices services = SystemEntryServices();
  // "/dump", "/eventlog", ... "/nuke" run their device operation and end.
  ConsoleUtilityDrivers utilities;
  services.utilities = &utilities;
  // With a display the wizards and dialogs serve the user, else the console;
  // "/rpcservermode" serves a client program, showing the version check's
  // dialogs where there is a display.
  WizardFrontEnds wizards(*services.frontEnds);
  // The welcome page and the version-check dialog take the device password
  // from the invoking desktop program, when there is one, before they
  // connect.
  SetDesktopPasswordFetch([](Loader& engine) { engine.OpenDesktopSecureChannel(); });
  RpcServerFrontEnd frontEnds(&wizards, [&wizards] { return wizards.UsesWindows(); });
  services.frontEnds = &frontEnds;
  // "/servermode" runs an unattended load for the invoking program.
  ForceLoadFrontEnd forcedLoad(services.frontEnds);
  services.frontEnds = &forcedLoad;
  // "/newui" runs the HTML application when its host library is there;
  // the engine it drives through the exports is the run's.
  HtmlFrontEnd html(services.frontEnds);
  services.frontEnds = &html;
  return LoaderMain(argc, argv, services);
}
