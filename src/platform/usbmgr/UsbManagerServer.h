#pragma once
// The USB device manager server over the simulated devices: the class
// factory that the install call registers.

#include "platform/com/Unknown.h"

namespace platform {

HRESULT CreateUsbDeviceManager(REFIID iid, void** out);

}  // namespace platform
