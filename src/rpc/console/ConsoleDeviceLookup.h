#pragma once
// Which device a console utility mode talks to.

#include "programmers/ConnectParams.h"

class ConsoleDeviceAccess;

// Result codes of the lookup and of the drivers that use it.
inline constexpr int kConsoleDeviceFound = 0;
inline constexpr int kConsoleNoDevice = 5;
inline constexpr int kConsoleWrongConnection = 8;
inline constexpr int kConsoleNoDeviceList = 17;

// A serial or other non-USB connection: 8. A PIN given: 0 at once.
// Otherwise the first USB device of the monitor's list fills the kind,
// PIN and GUID: 0 when it reports a PIN, 5 when it reports none or the
// list holds no USB device (or none at all); 17 when no list can be had.
int LookUpConsoleDevice(ConnectParams& device, ConsoleDeviceAccess& access);

// The GUID of the attached USB device with the PIN, empty when none is
// attached; false (17) when no list can be had.
bool FindUsbDeviceGuid(ConsoleDeviceAccess& access, uint32_t pin, std::u16string* guid);
