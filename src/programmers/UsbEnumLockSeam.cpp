/*
 * Forwards the enumeration lock to the process's USBEnumManager unless a scoped replacement is
 * installed. The replacement is not owned and must outlive its scope; nested scopes must end in
 * reverse order, since each restores the pointer it found.
 */
#include "programmers/UsbEnumLockSeam.h"

#include <atomic>

#include "device_connection/UsbEnumLock.h"

namespace {

class ManagerSeam : public UsbEnumLockSeam {
 public:
  void Lock(uint32_t maximumWaitMs) override { USBEnumManager::Initialize()->Lock(maximumWaitMs); }
  void Unlock(uint32_t delayMs) override {
    // Without a manager there is no lock to give back, so the call does nothing.
    if (USBEnumManager* manager = USBEnumManager::Instance()) manager->Unlock(delayMs);
  }
};

ManagerSeam g_managerSeam;
std::atomic<UsbEnumLockSeam*> g_installed{nullptr};

}  // namespace

UsbEnumLockSeam& ProgrammerUsbEnumLock() {
  UsbEnumLockSeam* seam = g_installed.load(std::memory_order_acquire);
  return seam ? *seam : g_managerSeam;
}

ScopedUsbEnumLockSeam::ScopedUsbEnumLockSeam(UsbEnumLockSeam& seam)
    : previous_(g_installed.exchange(&seam, std::memory_order_acq_rel)) {}

ScopedUsbEnumLockSeam::~ScopedUsbEnumLockSeam() { g_installed.store(previous_, std::memory_order_release); }
