#pragma once
// The desktop device manager's serial links: listed, and one changed.

#include <vector>

#include "foundation/managed/ManagedObject.h"

namespace desktop_device_connection {

class ISerialPort : public IManagedObject {
 public:
  virtual uint32_t port() = 0;
  virtual int32_t speed() = 0;
  virtual bool enabled() = 0;
  virtual bool usb_to_serial() = 0;
};

class ISerialPorts : public IManagedObject {
 public:
  // A new reference, or null unless the index is below the count.
  virtual ISerialPort* item(uint32_t index) = 0;
  virtual uint32_t count() = 0;
};

class ISerialPortManager : public IManagedObject {
 public:
  // 0 with a list, 0 with none for an empty "COMPORTS", or 15.
  virtual int32_t get_serial_ports(ISerialPorts** ports) = 0;
  // 0, or 15 when the device manager lacks the interface or refuses.
  virtual int32_t configure_serial_port(bool enabled, uint32_t port, int32_t speed, bool usbToSerial) = 0;
};

}  // namespace desktop_device_connection

// Always 0 with a new manager.
int32_t create_serial_port_manager(desktop_device_connection::ISerialPortManager** manager);
