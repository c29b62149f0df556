// Program entry of Loader: everything happens in LoaderMain.

#include "loader/entry/LoaderEntry.h"
#include "platform/crash/CrashSignals.h"

int main(int argc, char** argv) {
  // A stack overflow on the main thread must still reach the crash report.
  platform::EnsureAltSignalStack();
  LoaderEntryServices services = SystemEntryServices();
  return LoaderMain(argc, argv, services);
}
