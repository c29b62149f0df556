/*
 * Declares a device monitor that is at once a reference-counted object with the IDeviceMonitor
 * methods and a thread whose body is Run. Its state is a map of devices under a recursive lock, a
 * queue of work items that each pair a handle with a kind of change, and the pointer for
 * notifications. Device events come in through a small IDispatch object embedded in the monitor,
 * which points back to its owner.
 */
#pragma once
// Keeps the list of attached devices current from the desktop device
// manager on a thread of its own and tells an optional notify interface of
// attaches and detaches.

#include <map>

#include "device_connection/Device.h"
#include "device_connection/DeviceInterfaces.h"
#include "foundation/threads/Queue.h"
#include "foundation/threads/RecursiveMutex.h"
#include "foundation/threads/SyncEvent.h"
#include "foundation/threads/Thread.h"
#include "platform/com/Dispatch.h"

struct IQorDeviceManager;

class IDeviceMonitorImpl : public IManagedObjectImpl<desktop_device_connection::IDeviceMonitor>, public Thread {
 public:
  struct tagWorkItem {
    uint32_t handle = 0;
    uint32_t kind = 0;  // 0 attached, 1 detached
    desktop_device_connection::IDevice* device = nullptr;
  };

  IDeviceMonitorImpl(desktop_device_connection::IDeviceMonitorNotify* notify, uint32_t verifyIntervalMs);
  ~IDeviceMonitorImpl() override;

  int32_t start_monitor() override;
  int32_t stop_monitor() override;
  int32_t get_device(uint32_t pin, uint32_t transport, desktop_device_connection::IDevice** device) override;
  int32_t get_devices_by_transport(uint32_t transport, desktop_device_connection::IDevices** devices) override;
  int32_t get_devices(desktop_device_connection::IDevices** devices) override;
  int32_t set_manager_value(uint32_t value) override;
  bool channel_opened() override;
  bool is_bluetooth_supported(uint32_t kind) override;
  bool is_bluetooth_enabled(uint32_t kind) override;
  int32_t set_manager_flag(bool flag) override;
  int32_t get_property(const WCHAR* name, uint32_t* value) override;

  // The device events' sink (for tests of the event dispatch).
  IDispatch* event_sink() { return &sink_; }

 protected:
  void Run() override;

 private:
  class Sink : public IDispatch {
   public:
    explicit Sink(IDeviceMonitorImpl* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    // The sink is a member of the monitor and not a heap object of its own, so the counts are
    // constants and Release never destroys it. A holder of the pointer must let go of it before
    // the monitor is destroyed.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;

   private:
    IDeviceMonitorImpl* owner_;
  };

  IQorDeviceManager* manager();
  void DeviceAttached(uint32_t handle);
  void DeviceDetached(uint32_t handle);
  void verify_devices();
  void push(uint32_t handle, uint32_t kind, desktop_device_connection::IDevice* device);
  void handle_item();
  int32_t SetSetting(LONG number, const VARIANT& value);

  desktop_device_connection::IDeviceMonitorNotify* notify_;
  // Fixed at construction, so it can be read from different threads without a lock.
  const uint32_t verifyIntervalMs_;
  IQorDeviceManager* manager_ = nullptr;  // the monitor thread's reference
  std::atomic<DWORD> cookie_{0};
  std::atomic<int32_t> result_{0};
  bool bluetoothSupported_ = false;
  SyncEvent started_;
  std::map<uint32_t, IDeviceImpl*> devices_;
  RecursiveMutex mapLock_;
  DWORD adviseCookie_ = 0;
  std::atomic<uint32_t> modemPort_{0};
  Queue<tagWorkItem> queue_;
  // Declared last, so it is built after the queue, the map and the lock, and destroyed before
  // them.
  Sink sink_;
};
