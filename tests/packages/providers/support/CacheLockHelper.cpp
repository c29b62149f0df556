// A second process for the package cache lock tests: takes the lock of the
// folder, says "held" on standard output, keeps it for the given
// milliseconds (or until killed), then writes the marker file, if one is
// named, and lets the lock go.

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "foundation/threads/SyncEvent.h"
#include "packages/providers/CacheDirectoryLock.h"

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  CacheDirectoryLock lock(argv[1]);
  if (!lock.Lock()) return 2;
  std::printf("held\n");
  std::fflush(stdout);
  SleepMilliseconds(static_cast<uint32_t>(std::atoi(argv[2])));
  if (argc > 3) std::ofstream(argv[3]) << "done";
  lock.Close();
  return 0;
}
