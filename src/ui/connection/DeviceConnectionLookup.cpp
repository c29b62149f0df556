/*
 * Answers questions about an attached device by its PIN, through a monitor the caller lends or one
 * made for the call. Both lookups ask the lent monitor first; if it does not list the device, they
 * start one from the factory and ask again. What they report is read from the device object found.
 * The shorter overloads forward with no lent monitor.
 */
#include "ui/connection/DeviceConnectionLookup.h"

#include <cstdio>

#include "device_connection/DeviceInterfaces.h"
#include "foundation/managed/ManagedObject.h"

namespace {

using desktop_device_connection::IDevice;
using desktop_device_connection::IDeviceMonitor;

// A started monitor of the factory, or null.
managed_object_ptr<IDeviceMonitor> StartMonitor(const DeviceMonitorFactory& makeMonitor) {
  managed_object_ptr<IDeviceMonitor> monitor;
  // Calling an empty std::function would throw, so the system's factory stands in. The conditional
  // yields a temporary, which the const reference keeps alive until the function returns.
  const DeviceMonitorFactory& make = makeMonitor ? makeMonitor : SystemDeviceMonitorFactory();
  if (make(&monitor) != 0 || !monitor) return {};
  if (monitor->start_monitor() != 0) return {};
  return monitor;
}

// The device of the PIN on the transport (any for 0) that `monitor` lists.
managed_object_ptr<IDevice> ListedDevice(IDeviceMonitor* monitor, uint32_t pin, uint32_t transport) {
  managed_object_ptr<IDevice> device;
  // A null monitor counts as "not listed", so callers can pass on a missing lent monitor or a
  // failed start unchecked.
  if (!monitor || monitor->get_device(pin, transport, &device) != 0) return {};
  return device;
}

bool ModemEnabled(IDevice& device) {
  uint32_t modem = 0;
  return device.extended_property(u"modem_enabled", &modem) == 0 && modem != 0;
}

uint32_t LookupTransport(const ConnectParams& in) {
  return in.kind == ConnectParams::kSerial ? desktop_device_connection::TRANSPORT_SERIAL
         : in.kind == ConnectParams::kUsb  ? desktop_device_connection::TRANSPORT_USB
                                           : 0;
}

void DescribeDevice(IDevice& device, const ConnectParams& in, ConnectParams* out) {
  // The kind stays 0 for a transport other than serial or USB. The port is written only when a
  // serial device's property reads; otherwise it keeps the caller's value.
  out->kind = 0;
  if (device.transport() == desktop_device_connection::TRANSPORT_SERIAL) {
    uint32_t port = 0;
    out->kind = ConnectParams::kSerial;
    if (device.extended_property(u"serial_port", &port) == 0) out->port = static_cast<int>(port);
  } else if (device.transport() == desktop_device_connection::TRANSPORT_USB) {
    out->kind = ConnectParams::kUsb;
  }
  const char16_t* guid = device.guid();
  out->deviceGuid = guid ? guid : u"";
  out->pin = in.pin;
}

}  // namespace

DeviceMonitorFactory SystemDeviceMonitorFactory() {
  return [](IDeviceMonitor** monitor) { return create_device_monitor(nullptr, monitor); };
}

bool IsDeviceModemEnabled(ConnectParams params, const DeviceMonitorFactory& makeMonitor) {
  return IsDeviceModemEnabled(params, nullptr, makeMonitor);
}

bool IsDeviceModemEnabled(ConnectParams params, IDeviceMonitor* started, const DeviceMonitorFactory& makeMonitor) {
  if (params.kind != ConnectParams::kUsb || params.pin == 0) return false;
  // A lent monitor that lists the device settles the answer, even when it is no; only an unlisted
  // device costs a new monitor.
  if (managed_object_ptr<IDevice> device = ListedDevice(started, params.pin, desktop_device_connection::TRANSPORT_USB))
    return ModemEnabled(*device);
  managed_object_ptr<IDeviceMonitor> monitor = StartMonitor(makeMonitor);
  managed_object_ptr<IDevice> device = ListedDevice(monitor.get(), params.pin, desktop_device_connection::TRANSPORT_USB);
  return device && ModemEnabled(*device);
}

bool FindDeviceSerialPort(const ConnectParams& in, ConnectParams* out, const DeviceMonitorFactory& makeMonitor) {
  return FindDeviceSerialPort(in, out, nullptr, makeMonitor);
}

bool FindDeviceSerialPort(const ConnectParams& in, ConnectParams* out, IDeviceMonitor* started,
                          const DeviceMonitorFactory& makeMonitor) {
  if (!out || in.pin == 0) return false;
  // Declared outside the branch so that a monitor made here lives while the device is described,
  // and before the device so that the device is released first.
  managed_object_ptr<IDeviceMonitor> monitor;
  managed_object_ptr<IDevice> device = ListedDevice(started, in.pin, LookupTransport(in));
  if (!device) {
    monitor = StartMonitor(makeMonitor);
    device = ListedDevice(monitor.get(), in.pin, LookupTransport(in));
  }
  if (!device) return false;
  DescribeDevice(*device, in, out);
  return true;
}

void FormatConnectionName(const ConnectParams& params, std::string* text) {
  char name[64] = "";
  // The hex is upper case without leading zeros: PIN 0x00ABCDEF shows as "USB-PIN: ABCDEF".
  if (params.kind == ConnectParams::kUsb)
    std::snprintf(name, sizeof name, "USB-PIN: %X", params.pin);
  else if (params.kind == ConnectParams::kSerial)
    std::snprintf(name, sizeof name, "COM%d", params.port);
  *text = name;
}
