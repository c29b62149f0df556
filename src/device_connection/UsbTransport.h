#pragma once
// Packet transports over named channels of the USB device manager, and the
// small USB device list they are obtained from.

#include <cstdint>
#include <string>
#include <vector>

#include "device_connection/Transport.h"
#include "foundation/managed/ManagedObject.h"
#include "foundation/managed/ManagedObjects.h"
#include "foundation/threads/RecursiveMutex.h"
#include "platform/usbmgr/UsbManagerInterfaces.h"

template <class T>
struct optional_property {
  T value{};
  bool has_value = false;
};

class IUSBDevice : public IManagedObject {
 public:
  virtual uint32_t network_type() = 0;
  virtual uint32_t pin() = 0;
  virtual const WCHAR* guid() = 0;
  // 0 with the value, 2 when the device had none.
  virtual int32_t vendor_id(uint32_t* value) = 0;
  // 0 with a new reference, 2 when absent.
  virtual int32_t bootrom_metrics(managed_objects::IBinaryStream** stream) = 0;
  // Always 0; the transport is not yet connected.
  virtual int32_t acquire_transport(const WCHAR* channelName, desktop_device_connection::ITransport** transport) = 0;
};

class IUSBDevices : public IManagedObject {
 public:
  virtual uint32_t count() = 0;
  // A new reference; null unless the index is below the count.
  virtual IUSBDevice* item(uint32_t index) = 0;
};

class IUSBDeviceMonitor : public IManagedObject {
 public:
  // 0 with a new reference, 4 with null for an unknown PIN.
  virtual int32_t get_device(uint32_t pin, IUSBDevice** device) = 0;
  // 0, 1 when already started, 3 on failure.
  virtual int32_t start() = 0;
  virtual int32_t stop() = 0;
  virtual int32_t is_started() = 0;
};

// Always 0 with a new, stopped manager.
int32_t create_usb_manager(IUSBDeviceMonitor** manager);

// A transport on a channel of a device object (the device is referenced).
desktop_device_connection::ITransport* create_usb_transport(const WCHAR* channelName, IUsbDevice* device);
