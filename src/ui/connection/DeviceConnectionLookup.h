#pragma once
// The attached device behind a connection record: whether it is busy with
// a dial-up session, and the connection it is reached by; and the name a
// connection is shown with. Each lookup makes its own device monitor and
// releases it before it returns, unless the caller lends one it keeps
// started.

#include <cstdint>
#include <functional>
#include <string>

#include "programmers/ConnectParams.h"

namespace desktop_device_connection {
class IDeviceMonitor;
}

// Makes a new, stopped device monitor (one reference for the caller); 0 on
// success.
using DeviceMonitorFactory = std::function<int32_t(desktop_device_connection::IDeviceMonitor**)>;

// The system's device monitor, made without a notify.
DeviceMonitorFactory SystemDeviceMonitorFactory();

// A USB device with a PIN whose "modem_enabled" property reads non-zero.
// False for any other kind, PIN 0, or when the monitor or the device is
// not there. An empty factory stands for the system's.
bool IsDeviceModemEnabled(ConnectParams params, const DeviceMonitorFactory& makeMonitor = {});

// The attached device of the input's PIN on the input's transport (any
// for a kind other than serial or USB): `out` gets its kind (1 serial with
// its "serial_port" as the port, 2 USB, 0 otherwise), its identity text and
// the PIN. False, `out` untouched, for PIN 0 or no such device.
bool FindDeviceSerialPort(const ConnectParams& in, ConnectParams* out, const DeviceMonitorFactory& makeMonitor = {});

// The same two lookups asking first a monitor the caller keeps started
// (a window that watches the devices anyway): starting and stopping a
// monitor's thread costs far more than the question. A device that monitor
// does not list (yet) is looked up through a monitor of the factory.
bool IsDeviceModemEnabled(ConnectParams params, desktop_device_connection::IDeviceMonitor* started,
                          const DeviceMonitorFactory& makeMonitor = {});
bool FindDeviceSerialPort(const ConnectParams& in, ConnectParams* out,
                          desktop_device_connection::IDeviceMonitor* started,
                          const DeviceMonitorFactory& makeMonitor = {});

// "USB-PIN: <PIN in hex>" (USB), "COM<port>" (serial), else empty; at most
// 63 characters.
void FormatConnectionName(const ConnectParams& params, std::string* text);
