/*
 * Finds the USB device a console mode should use, by walking the device monitor's list. Both
 * lookups share one visitor that makes, starts and stops a monitor for each call; their callbacks
 * return true to go on and false to stop at a match. The visitor's own result only says whether a
 * list could be read, so each lookup judges separately whether a device was found.
 */
#include "rpc/console/ConsoleDeviceLookup.h"

#include <functional>

#include "device_connection/DeviceInterfaces.h"
#include "foundation/managed/ManagedObject.h"
#include "logging/clogger/CLogger.h"
#include "rpc/console/ConsoleDeviceAccess.h"

namespace {

using desktop_device_connection::IDevice;
using desktop_device_connection::IDeviceMonitor;
using desktop_device_connection::IDevices;
using desktop_device_connection::TRANSPORT_USB;

// Visits the attached devices until `visit` answers false; false when the
// monitor cannot be made, started or asked for its list.
bool VisitDevices(ConsoleDeviceAccess& access, uint32_t* count, const std::function<bool(IDevice&)>& visit) {
  IDeviceMonitor* made = nullptr;
  const int32_t created = access.CreateDeviceMonitor(&made);
  // Wrapped before the status is tested, so the early returns need no release of their own.
  managed_object_ptr<IDeviceMonitor> monitor(made);
  if (created != 0 || !monitor) {
    LOG_PRINT("Console", 1, "The device monitor cannot be made: 0x%X", created);
    return false;
  }
  const int32_t started = monitor->start_monitor();
  if (started != 0) {
    LOG_PRINT("Console", 1, "The device monitor cannot start: 0x%X", started);
    return false;
  }
  IDevices* listed = nullptr;
  const int32_t got = monitor->get_devices(&listed);
  managed_object_ptr<IDevices> devices(listed);
  if (got != 0 || !devices) {
    LOG_PRINT("Console", 1, "The device list cannot be read: 0x%X", got);
    // From here on the monitor is running, so this failure path has to stop it, unlike the two
    // before it.
    monitor->stop_monitor();
    return false;
  }
  *count = devices->count();
  // The count covers the whole list, whatever the transport and however early the visit stops.
  // Null items are skipped.
  for (uint32_t i = 0; i < *count; ++i) {
    managed_object_ptr<IDevice> device(devices->item(i));
    if (device && !visit(*device)) break;
  }
  // Lets go of the list while its monitor is still running, instead of at the end of the function.
  devices.reset();
  monitor->stop_monitor();
  return true;
}

}  // namespace

int LookUpConsoleDevice(ConnectParams& device, ConsoleDeviceAccess& access) {
  // Kind 0 passes like USB. This test comes before the PIN test, so a serial connection is refused
  // even when it names a PIN.
  if (device.kind != 0 && device.kind != ConnectParams::kUsb) return kConsoleWrongConnection;
  if (device.pin != 0) return kConsoleDeviceFound;
  uint32_t count = 0;
  const bool listed = VisitDevices(access, &count, [&](IDevice& attached) {
    if (attached.transport() != TRANSPORT_USB) return true;
    device.kind = ConnectParams::kUsb;
    const WCHAR* guid = attached.guid();
    device.deviceGuid = guid ? guid : u"";
    device.pin = attached.pin();
    // Stops at the first USB device even when its PIN is 0; later devices are not tried, and the
    // final check then answers kConsoleNoDevice.
    return false;
  });
  if (!listed) return kConsoleNoDeviceList;
  if (count == 0) return kConsoleNoDevice;
  return device.pin != 0 ? kConsoleDeviceFound : kConsoleNoDevice;
}

bool FindUsbDeviceGuid(ConsoleDeviceAccess& access, uint32_t pin, std::u16string* guid) {
  // Cleared up front, so the caller finds an empty GUID both on failure and when no device
  // matches.
  guid->clear();
  uint32_t count = 0;
  return VisitDevices(access, &count, [&](IDevice& attached) {
    if (attached.transport() != TRANSPORT_USB || attached.pin() != pin) return true;
    const WCHAR* text = attached.guid();
    *guid = text ? text : u"";
    return false;
  });
}
