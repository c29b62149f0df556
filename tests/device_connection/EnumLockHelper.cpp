// A second process for the enumeration lock tests: takes the lock, says
// "held" on standard output, keeps it for the given milliseconds (or until
// killed) and gives it back.

#include <cstdio>
#include <cstdlib>

#include "device_connection/UsbEnumLock.h"
#include "foundation/threads/SyncEvent.h"

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  USBEnumManager* manager = USBEnumManager::Initialize();
  manager->Lock(10000);
  std::printf("held\n");
  std::fflush(stdout);
  SleepMilliseconds(static_cast<uint32_t>(std::atoi(argv[1])));
  manager->Unlock(0);
  USBEnumManager::Finalize();
  return 0;
}
