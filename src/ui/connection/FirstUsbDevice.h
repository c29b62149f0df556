#pragma once
// The automatic-device choice of the front ends: the first USB device the
// device manager lists, taken as the connection record.

#include "programmers/ConnectParams.h"
#include "ui/connection/DeviceConnectionLookup.h"

// Sets `record` to USB with the first attached USB device's PIN and
// identity; false, `record` untouched, when none is attached or the
// monitor cannot be had. An empty factory stands for the system's.
bool TakeFirstUsbDevice(ConnectParams* record, const DeviceMonitorFactory& makeMonitor = {});
