#pragma once
// The engine's bootrom endpoint behind a plain interface: the endpoint's
// frame names share a name with the bootrom model, so only this file's
// implementation sees them.

#include <cstdint>
#include <memory>

namespace QOR_CFP {

class BootromInterface;
class MemoryRegion;
class Notifier;
class Transport;

class BootromSession {
 public:
  BootromSession(Transport* transport, Notifier* notifier);
  ~BootromSession();
  BootromSession(const BootromSession&) = delete;
  BootromSession& operator=(const BootromSession&) = delete;

  int Connect(int timeoutMs, int pollMs, bool password, int extraAttempts);
  int RetrieveBootromMetrics(uint8_t* buffer, int size);
  int NukeDevice();
  int FreshnessSeal();
  int Exit();
  int UploadRamImage(const uint8_t* data, const MemoryRegion& region, bool secure);
  // The endpoint itself, for callers that shorten its waits.
  BootromInterface& Endpoint() { return *endpoint_; }

 private:
  std::unique_ptr<BootromInterface> endpoint_;
};

}  // namespace QOR_CFP
