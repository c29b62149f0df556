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
  const DeviceMonitorFactory& make = makeMonitor ? makeMonitor : SystemDeviceMonitorFactory();
  if (make(&monitor) != 0 || !monitor) return {};
  if (monitor->start_monitor() != 0) return {};
  return monitor;
}

}  // namespace

DeviceMonitorFactory SystemDeviceMonitorFactory() {
  return [](IDeviceMonitor** monitor) { return create_device_monitor(nullptr, monitor); };
}

bool IsDeviceModemEnabled(ConnectParams params, const DeviceMonitorFactory& makeMonitor) {
  if (params.kind != ConnectParams::kUsb || params.pin == 0) return false;
  managed_object_ptr<IDeviceMonitor> monitor = StartMonitor(makeMonitor);
  if (!monitor) return false;
  managed_object_ptr<IDevice> device;
  if (monitor->get_device(params.pin, desktop_device_connection::TRANSPORT_USB, &device) != 0 || !device)
    return false;
  uint32_t modem = 0;
  return device->extended_property(u"modem_enabled", &modem) == 0 && modem != 0;
}

bool FindDeviceSerialPort(const ConnectParams& in, ConnectParams* out, const DeviceMonitorFactory& makeMonitor) {
  if (!out || in.pin == 0) return false;
  managed_object_ptr<IDeviceMonitor> monitor = StartMonitor(makeMonitor);
  if (!monitor) return false;
  const uint32_t transport = in.kind == ConnectParams::kSerial ? desktop_device_connection::TRANSPORT_SERIAL
                             : in.kind == ConnectParams::kUsb  ? desktop_device_connection::TRANSPORT_USB
                                                               : 0;
  managed_object_ptr<IDevice> device;
  if (monitor->get_device(in.pin, transport, &device) != 0 || !device) return false;
  out->kind = 0;
  if (device->transport() == desktop_device_connection::TRANSPORT_SERIAL) {
    uint32_t port = 0;
    out->kind = ConnectParams::kSerial;
    if (device->extended_property(u"serial_port", &port) == 0) out->port = static_cast<int>(port);
  } else if (device->transport() == desktop_device_connection::TRANSPORT_USB) {
    out->kind = ConnectParams::kUsb;
  }
  const char16_t* guid = device->guid();
  out->deviceGuid = guid ? guid : u"";
  out->pin = in.pin;
  return true;
}

void FormatConnectionName(const ConnectParams& params, std::string* text) {
  char name[64] = "";
  if (params.kind == ConnectParams::kUsb)
    std::snprintf(name, sizeof name, "USB-PIN: %X", params.pin);
  else if (params.kind == ConnectParams::kSerial)
    std::snprintf(name, sizeof name, "COM%d", params.port);
  *text = name;
}
