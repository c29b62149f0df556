#pragma once
// The packet transport the device file client runs on, and the events it
// receives from it: whole packets sent and received on one device channel.

#include <cstdint>

#include "foundation/ManagedObject.h"
#include "platform/core/WinTypes.h"

namespace desktop_device_connection {

class ITransportNotify {
 public:
  virtual ~ITransportNotify() = default;
  // One packet arrived.
  virtual void on_data() = 0;
  virtual void on_close() = 0;
  // 0 with the password in the 128-character buffer, else a failure code.
  virtual uint32_t password_required(uint32_t attemptsLeft, uint32_t maximumAttempts, WCHAR* buffer) = 0;
};

class ITransport : public IManagedObject {
 public:
  virtual uint32_t connect(ITransportNotify* notify) = 0;
  virtual uint32_t send(const void* data, uint32_t length) = 0;
  // 0 with *length 0 when no packet is queued; never waits.
  virtual uint32_t recv(void* buffer, uint32_t capacity, uint32_t* length) = 0;
  virtual uint32_t release() = 0;
  virtual uint32_t get_property(const char* name, uint32_t* value) = 0;
};

}  // namespace desktop_device_connection
