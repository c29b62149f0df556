#pragma once
// A packet transport over one named channel of a device, and the interface
// through which it reports data, the channel's end and password requests.

#include <cstdint>

#include "foundation/managed/ManagedObject.h"
#include "platform/core/WinTypes.h"

namespace desktop_device_connection {

// Not reference counted: the implementer keeps it alive while the
// transport's channel is held.
class ITransportNotify {
 public:
  virtual ~ITransportNotify() = default;
  virtual void on_data() = 0;
  virtual void on_close() = 0;
  // The password as zero-terminated text (at most 127 characters) in the
  // buffer of 128 characters; a nonzero answer refuses the challenge.
  virtual int32_t password_required(int32_t attemptsLeft, int32_t maximumAttempts, WCHAR* buffer) = 0;
};

// Results: 0 success, 1 failure, 2 unknown property, 4 no queue report,
// 5 the channel is not available in the device's present mode.
class ITransport : public IManagedObject {
 public:
  virtual int32_t connect(ITransportNotify* notify) = 0;
  virtual int32_t send(const void* data, uint32_t length) = 0;
  // Never waits: 0 with *length 0 when nothing is queued.
  virtual int32_t recv(void* buffer, uint32_t capacity, uint32_t* length) = 0;
  virtual int32_t release() = 0;
  // "max_transmit_unit", "max_receive_unit", "transmit_queue_size",
  // "transmit_queue_packets", without regard to case.
  virtual int32_t get_property(const char* name, uint32_t* value) = 0;
};

}  // namespace desktop_device_connection
