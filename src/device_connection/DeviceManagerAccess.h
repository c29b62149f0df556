#pragma once
// Creation of the two device manager servers by the class ids of the
// desktop component settings.

#include "platform/com/Unknown.h"

struct IQorDeviceManager;
struct IUsbDeviceManager;

// For any server context, asking for IUnknown, run, then the manager
// interface.
HRESULT CreateQorDeviceManager(IQorDeviceManager** manager);
HRESULT CreateUsbDeviceManager(IUsbDeviceManager** manager);
