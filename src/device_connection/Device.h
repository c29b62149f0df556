#pragma once
// One attached device as the desktop device manager reports it, and lists
// of devices. Devices are made by the device monitor only.

#include <string>
#include <vector>

#include "device_connection/DeviceInterfaces.h"
#include "device_connection/UsbTransport.h"
#include "foundation/threads/RecursiveMutex.h"

struct IQorDevice;

const char* transport_type_name(uint32_t kind);

class IDeviceImpl : public IManagedObjectImpl<desktop_device_connection::IDevice> {
 public:
  IDeviceImpl();
  ~IDeviceImpl() override;

  HRESULT initialize(IQorDevice* device);

  bool equals(desktop_device_connection::IDevice* other) override;
  uint32_t pin() override { return pin_; }
  const WCHAR* guid() override { return guid_.c_str(); }
  uint32_t network_type() override { return networkType_; }
  uint32_t transport() override { return transport_; }
  int32_t core_app_version(uint16_t* version) override;
  bool is_attached() override;
  int32_t open_channel(desktop_device_connection::IDesktopChannelConnectionNotify* notify,
                       desktop_device_connection::IDesktopChannelConnection** connection) override;
  int32_t acquire_transport(const WCHAR* channelName, desktop_device_connection::ITransport** transport) override;
  int32_t enable_serial_bypass(bool on) override;
  int32_t bootrom_metrics(managed_objects::IBinaryStream** stream) override;
  int32_t vendor_id(uint32_t* value) override;
  int32_t extended_property(const WCHAR* name, uint32_t* value) override;

  uint32_t handle() const { return handle_; }
  void set_detached();
  // The device object for the calling thread (a reference), or null.
  IQorDevice* get_qor_device();

 private:
  DWORD cookie_ = 0;
  uint32_t pin_ = 0;
  uint32_t port_ = 0;
  uint32_t handle_ = 0;
  optional_property<uint32_t> vendor_;
  std::u16string guid_;
  uint32_t networkType_ = 0;
  uint32_t transport_ = 0;
  uint16_t coreVersion_ = 0;
  bool attached_ = true;
  RecursiveMutex lock_;
};

// Null when the initialisation fails; the device object is referenced
// during the call only.
IDeviceImpl* create_device(IQorDevice* device);

class IDevicesImpl : public IManagedObjectImpl<desktop_device_connection::IDevices> {
 public:
  ~IDevicesImpl() override;
  void add(desktop_device_connection::IDevice* device);
  uint32_t count() override { return static_cast<uint32_t>(devices_.size()); }
  desktop_device_connection::IDevice* item(uint32_t index) override;

 private:
  std::vector<desktop_device_connection::IDevice*> devices_;
};
