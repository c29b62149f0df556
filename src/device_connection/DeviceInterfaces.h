#pragma once
// The device layer's interfaces: attached devices and their lists, the
// device monitor, desktop channel connections and their packets, and the
// notify interfaces their users implement (plain abstract classes, not
// reference counted: the implementer keeps them alive while the monitor or
// connection lives).

#include <cstdint>

#include "device_connection/Transport.h"
#include "foundation/managed/ManagedObject.h"
#include "foundation/managed/ManagedObjects.h"
#include "platform/core/WinTypes.h"

namespace desktop_device_connection {

class IDevice;
class IDesktopChannelConnection;
class IDesktopChannelConnectionNotify;

// Connector kinds.
inline constexpr uint32_t TRANSPORT_SERIAL = 1;
inline constexpr uint32_t TRANSPORT_USB = 2;
inline constexpr uint32_t TRANSPORT_BLUETOOTH = 3;

class IDevice : public IManagedObject {
 public:
  virtual bool equals(IDevice* other) = 0;
  virtual uint32_t pin() = 0;
  virtual const WCHAR* guid() = 0;
  virtual uint32_t network_type() = 0;
  virtual uint32_t transport() = 0;
  virtual int32_t core_app_version(uint16_t* version) = 0;
  virtual bool is_attached() = 0;
  virtual int32_t open_channel(IDesktopChannelConnectionNotify* notify, IDesktopChannelConnection** connection) = 0;
  virtual int32_t acquire_transport(const WCHAR* channelName, ITransport** transport) = 0;
  virtual int32_t enable_serial_bypass(bool on) = 0;
  virtual int32_t bootrom_metrics(managed_objects::IBinaryStream** stream) = 0;
  virtual int32_t vendor_id(uint32_t* value) = 0;
  virtual int32_t extended_property(const WCHAR* name, uint32_t* value) = 0;
};

class IDevices : public IManagedObject {
 public:
  virtual uint32_t count() = 0;
  // A new reference, or null unless the index is below the count.
  virtual IDevice* item(uint32_t index) = 0;
};

class IDeviceMonitorNotify {
 public:
  virtual ~IDeviceMonitorNotify() = default;
  virtual void device_attached(IDevice* device) = 0;
  virtual void device_detached(IDevice* device) = 0;
};

class IDeviceMonitor : public IManagedObject {
 public:
  virtual int32_t start_monitor() = 0;
  virtual int32_t stop_monitor() = 0;
  virtual int32_t get_device(uint32_t pin, uint32_t transport, IDevice** device) = 0;
  virtual int32_t get_devices_by_transport(uint32_t transport, IDevices** devices) = 0;
  virtual int32_t get_devices(IDevices** devices) = 0;
  virtual int32_t set_manager_value(uint32_t value) = 0;
  virtual bool channel_opened() = 0;
  virtual bool is_bluetooth_supported(uint32_t kind) = 0;
  virtual bool is_bluetooth_enabled(uint32_t kind) = 0;
  virtual int32_t set_manager_flag(bool flag) = 0;
  virtual int32_t get_property(const WCHAR* name, uint32_t* value) = 0;
};

class IDesktopChannelPacket : public IManagedObject {
 public:
  virtual void reset() = 0;
  virtual bool is_status() = 0;
  virtual uint32_t length() = 0;
  virtual const uint8_t* data() = 0;
  virtual uint16_t status() = 0;
  virtual bool is_final() = 0;
  virtual int32_t read_data(void* destination, uint32_t count, uint32_t* read) = 0;
  virtual int32_t seek(uint32_t offset) = 0;
};

class IDesktopChannelConnectionNotify {
 public:
  virtual ~IDesktopChannelConnectionNotify() = default;
  virtual void on_disconnected(IDevice* device) = 0;
  virtual void on_data(IDevice* device) = 0;
  // True with the password in the buffer of 128 characters (zero-ended, at
  // most 127), false when the user declined.
  virtual bool password_required(IDevice* device, int32_t firstCount, int32_t secondCount, WCHAR* buffer) = 0;
};

class IDesktopChannelConnection : public IManagedObject {
 public:
  virtual void disconnect() = 0;
  virtual int32_t send(uint8_t protocolId, const void* bytes, uint32_t length) = 0;
  virtual int32_t recv(IDesktopChannelPacket** packet) = 0;
  virtual int32_t send_reply(uint32_t value) = 0;
  virtual int32_t get_core_app_version(uint16_t* version) = 0;
  virtual int32_t get_protocol_id(const char* name, uint8_t* id) = 0;
  virtual int32_t get_max_packet_size(uint32_t* size) = 0;
  virtual int32_t get_device(IDevice** device) = 0;
  virtual bool is_connected() = 0;
};

}  // namespace desktop_device_connection

// Always 0 with a new, stopped monitor.
int32_t create_device_monitor(desktop_device_connection::IDeviceMonitorNotify* notify,
                              desktop_device_connection::IDeviceMonitor** monitor);
// The monitor's verification interval (10000 ms by default) for monitors
// started later.
void set_device_monitor_verify_interval(uint32_t milliseconds);

// The 1-based index of the signalled or abandoned event, 0 on time-out,
// -1 on failure, -2 when an I/O completion ended the wait; serves the
// calling thread's window messages meanwhile. At most 32 events.
int32_t wait_pumping_messages(uint32_t count, const HANDLE* events, uint32_t timeoutMs);
