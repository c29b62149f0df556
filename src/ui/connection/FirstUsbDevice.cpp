/*
 * Fills a connection record from the first USB device that a newly started monitor lists, and
 * writes to it only once the device is in hand.
 */
#include "ui/connection/FirstUsbDevice.h"

#include "device_connection/DeviceInterfaces.h"
#include "foundation/managed/ManagedObject.h"

bool TakeFirstUsbDevice(ConnectParams* record, const DeviceMonitorFactory& makeMonitor) {
  using namespace desktop_device_connection;
  managed_object_ptr<IDeviceMonitor> monitor;
  const DeviceMonitorFactory& make = makeMonitor ? makeMonitor : SystemDeviceMonitorFactory();
  // The tests run in this order because each needs the one before; a null record stops before a
  // monitor is made.
  if (!record || make(&monitor) != 0 || !monitor || monitor->start_monitor() != 0) return false;
  managed_object_ptr<IDevices> devices;
  if (monitor->get_devices_by_transport(TRANSPORT_USB, &devices) != 0 || !devices || devices->count() == 0)
    return false;
  managed_object_ptr<IDevice> first(devices->item(0));
  if (!first) return false;
  record->kind = ConnectParams::kUsb;
  record->pin = first->pin();
  const char16_t* guid = first->guid();
  record->deviceGuid = guid ? guid : u"";
  return true;
}
