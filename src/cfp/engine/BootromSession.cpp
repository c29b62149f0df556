/*
 * Forwards each bootrom call unchanged to one privately owned BootromInterface and hands its
 * result code straight back, keeping no connection state of its own.
 */
#include "cfp/engine/BootromSession.h"

#include "cfp/bootrom/BootromInterface.h"

namespace QOR_CFP {

BootromSession::BootromSession(Transport* transport, Notifier* notifier)
    : endpoint_(std::make_unique<BootromInterface>(transport, notifier)) {}

// Defaulted here because unique_ptr needs the complete BootromInterface to delete it, and the
// header only declares that class.
BootromSession::~BootromSession() = default;

int BootromSession::Connect(int timeoutMs, int pollMs, bool password, int extraAttempts) {
  return endpoint_->Connect(timeoutMs, pollMs, password, extraAttempts);
}
int BootromSession::RetrieveBootromMetrics(uint8_t* buffer, int size) {
  return endpoint_->RetrieveBootromMetrics(buffer, size);
}
int BootromSession::NukeDevice() { return endpoint_->NukeDevice(); }
int BootromSession::FreshnessSeal() { return endpoint_->FreshnessSeal(); }
int BootromSession::Exit() { return endpoint_->Exit(); }
int BootromSession::UploadRamImage(const uint8_t* data, const MemoryRegion& region, bool secure) {
  return endpoint_->UploadRamImage(data, region, secure);
}

}  // namespace QOR_CFP
