// Program entry of Loader. For now it reports its name and version; the
// start-up sequence grows here as the engine arrives.

#include <cstdio>

#include "LoaderVersion.h"
#include "foundation/text/ResourceInstance.h"
#include "platform/crash/CrashSignals.h"

int main() {
  // A stack overflow on the main thread must still reach the crash report.
  platform::EnsureAltSignalStack();
  if (!RegisterProgramStrings()) return 1;
  std::printf("Loader %s\n", LOADER_VERSION_TEXT);
  return 0;
}
