/*
 * Connects to the bootrom, returns its code at once if that fails, and otherwise uploads a signed
 * image whose address and size, 0x08000000 and 1000, are repeated in the target region.
 */
#include "RamLoaderBoot.h"

#include "TestImages.h"
#include "cfp/bootrom/BootromInterface.h"
#include "cfp/model/ResultCodes.h"

namespace cfp_test {

int BootTestRamImage(QOR_CFP::Transport* transport, QOR_CFP::Notifier* notifier, uint32_t protocolVersion) {
  QOR_CFP::BootromInterface bootrom(transport, notifier);
  int rc = bootrom.Connect(5000, 100, true, 3);
  if (rc != QOR_CFP::kOk) return rc;
  auto loader = SignedRamImage(0x08000000, 1000, TestKeyPath(), protocolVersion);
  return bootrom.UploadRamImage(loader.data(), QOR_CFP::MemoryRegion(0x08000000u, 1000u, false), true);
}

}  // namespace cfp_test
