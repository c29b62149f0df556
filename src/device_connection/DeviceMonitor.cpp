/*
 * Keeps a map of attached devices in step with the device manager and tells one listener about
 * each change. The monitor thread creates the manager, subscribes to its events and reads the
 * first device list; later, events and a periodic check both end in DeviceAttached or
 * DeviceDetached. Those change the map under mapLock_ and queue a work item, which the monitor
 * thread takes off to call the listener. Calls that need the manager from elsewhere fetch it
 * through a git_manager cookie, so they work only while the thread has it registered.
 */
#include "device_connection/DeviceMonitor.h"

#include <new>
#include <set>
#include <string>

#include "device_connection/DesktopChannelConnection.h"
#include "device_connection/DeviceManagerAccess.h"
#include "device_connection/GitManager.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/com/Apartment.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/devmgr/DeviceManagerInterfaces.h"

using desktop_device_connection::IDevice;
using desktop_device_connection::IDevices;
using win::ComPtr;

namespace {

// Read when a monitor is created, not when it starts, so a change does not reach monitors that
// already exist.
std::atomic<uint32_t> g_verifyInterval{10000};

std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

// Ignores ASCII case and requires both texts to end together, so neither "modem" nor "modem_port2"
// matches.
bool IsModemPortName(const WCHAR* name) {
  const char* want = "modem_port";
  for (; *name && *want; ++name, ++want) {
    char16_t c = *name;
    if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(*want)) return false;
  }
  return *name == 0 && *want == 0;
}

}  // namespace

void set_device_monitor_verify_interval(uint32_t milliseconds) { g_verifyInterval = milliseconds; }

int32_t create_device_monitor(desktop_device_connection::IDeviceMonitorNotify* notify,
                              desktop_device_connection::IDeviceMonitor** monitor) {
  // The function returns 0 in every case, so a failed allocation shows only as a null pointer.
  if (monitor) *monitor = new (std::nothrow) IDeviceMonitorImpl(notify, g_verifyInterval);
  return 0;
}

IDeviceMonitorImpl::IDeviceMonitorImpl(desktop_device_connection::IDeviceMonitorNotify* notify,
                                       uint32_t verifyIntervalMs)
    : notify_(notify), verifyIntervalMs_(verifyIntervalMs), started_(true, false), queue_(true), sink_(this) {
  git_manager::acquire();
}

IDeviceMonitorImpl::~IDeviceMonitorImpl() {
  // Comes before the cleanup because Run works on the same map and queue. What is left in the
  // queue afterwards is released without telling the listener.
  Stop();
  for (auto& [handle, device] : devices_) device->Release();
  devices_.clear();
  while (Queue<tagWorkItem>::Entry* entry = queue_.pop()) {
    if (entry->item.device) entry->item.device->Release();
    delete entry;
  }
  git_manager::release();
}

int32_t IDeviceMonitorImpl::start_monitor() {
  DebugLog(4, "[IDeviceMonitorImpl::start_monitor] Starting device monitor");
  // Result and event are cleared before the thread starts, because the new thread sets both;
  // clearing them later could wipe out its answer.
  result_ = 0;
  started_.Reset();
  if (!Start()) {
    DebugLog(1, "[IDeviceMonitorImpl::start_monitor] Device monitor thread already running.  start failed.");
    return 13;
  }
  HANDLE events[] = {started_.Handle()};
  // There is no time limit, so Run has to signal started_ on success and on failure alike. Pumping
  // messages lets a caller with windows or a single-threaded apartment go on being served during
  // the wait.
  int32_t wait = wait_pumping_messages(1, events, 0xFFFFFFFFu);
  if (wait == 1 && result_ == 0) {
    DebugLog(4, "[IDeviceMonitorImpl::start_monitor] device monitor started");
    return 0;
  }
  DebugLog(1, "[IDeviceMonitorImpl::start_monitor] Error starting device monitor. EventResult:%X Error: %X",
           static_cast<uint32_t>(wait), static_cast<uint32_t>(result_.load()));
  // Code 1 stands for a wait that failed while the thread had reported no error of its own.
  return result_ != 0 ? result_.load() : 1;
}

int32_t IDeviceMonitorImpl::stop_monitor() {
  DebugLog(4, "[IDeviceMonitorImpl::stop_monitor] stopping device monitor");
  Stop();
  DebugLog(4, "[IDeviceMonitorImpl::stop_monitor] Device monitor stopped");
  return 0;
}

void IDeviceMonitorImpl::Run() {
  // In the multithreaded apartment the manager's events can arrive on other COM threads, which is
  // why the map needs its lock and the listener is called through a queue.
  win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  ComPtr<IQorDeviceManager> manager;
  // Runs once; the loop form lets each failed step break to the shared cleanup below with its code
  // in result_.
  do {
    HRESULT hr = CreateQorDeviceManager(manager.Receive());
    if (win::FAILED(hr)) {
      DebugLog(1, "[IDeviceMonitorImpl::ThreadProc] Error creating QORDeviceManager. Error: %X", hr);
      result_ = 4;
      break;
    }
    DWORD cookie = 0;
    hr = git_manager::add_object(manager.get(), win::IID_IQorDeviceManager, &cookie);
    if (win::FAILED(hr)) {
      DebugLog(1, "[IDeviceMonitorImpl::ThreadProc] Error adding interface to GIT. Error: %X", hr);
      result_ = 5;
      break;
    }
    // The cookie serves callers on other threads. The raw pointer next to it adds no reference: it
    // is valid only while the local ComPtr holds the manager, and is cleared under the lock before
    // that ends.
    cookie_ = cookie;
    manager_ = manager.get();
    ComPtr<IQorDeviceManager3> manager3;
    if (win::FAILED(manager->QueryInterface(win::IID_IQorDeviceManager3, reinterpret_cast<void**>(manager3.Receive())))) {
      DebugLog(1, "[IDeviceMonitorImpl::ThreadProc] Error retrieving qordevicemanager3 interface.");
      result_ = 4;
      break;
    }
    {
      // Held over both the subscription and the first listing. An event that arrives meanwhile
      // waits in DeviceAttached or DeviceDetached until the list is in the map, so an early detach
      // still finds its device. Subscribing first means that no device slips in unseen between the
      // two steps. The lock is recursive, so DeviceAttached can take it again below.
      RecursiveMutexLock hold(mapLock_);
      hr = win::AtlAdvise(manager.get(), &sink_, win::DIID_IQorDeviceManagerEvents, &adviseCookie_);
      if (win::FAILED(hr)) {
        DebugLog(1, "[IDeviceMonitorImpl::ThreadProc] Error setting up connection point. Error: %X", hr);
        adviseCookie_ = 0;
        result_ = 9;
        break;
      }
      ComPtr<IQorDeviceCollection> collection;
      hr = manager3->GetDevices(0, collection.Receive());
      if (win::FAILED(hr)) {
        DebugLog(1, "[IDeviceMonitorImpl::ThreadProc] Error retrieving devices. Error: %X", hr);
        result_ = 15;
        break;
      }
      LONG count = 0;
      hr = collection->GetLong(u"NumDevices", &count);
      if (win::FAILED(hr)) {
        DebugLog(1, "[IDeviceMonitorImpl::ThreadProc] Error retrieving num devices. Error: %X", hr);
        result_ = 15;
        break;
      }
      DebugLog(4, "[IDeviceMonitorImpl::ThreadProc] Found %d devices", count);
      for (LONG i = 0; i < count; ++i) {
        ComPtr<IQorPropertyBag> entry;
        hr = collection->Item(i, entry.Receive());
        if (win::FAILED(hr)) {
          DebugLog(1, "[IDeviceMonitorImpl::ThreadProc] Error retrieving devices. Error: %X", hr);
          // One unreadable entry costs only that device, not the start; the periodic check lists
          // the devices again later.
          continue;
        }
        LONG handle = 0;
        hr = entry->GetLong(u"handle", &handle);
        if (win::FAILED(hr) || handle == 0) {
          DebugLog(1, "[IDeviceMonitorImpl::ThreadProc] Error retrieving device handle. Error: %X", hr);
          continue;
        }
        DeviceAttached(static_cast<uint32_t>(handle));
      }
    }
    ComPtr<IQorPropertyBag> properties;
    hr = manager->GetProperties(properties.Receive());
    if (win::FAILED(hr)) {
      DebugLog(1, "[IDeviceMonitorImpl::ThreadProc] Error retrieving properties. Error: %X", hr);
      result_ = 15;
      break;
    }
    LONG value = 0;
    // Both properties are optional: when one is missing, its member keeps the value it had and the
    // start goes on.
    if (win::SUCCEEDED(properties->GetLong(u"SUPPORTBLUETOOTH", &value))) {
      bluetoothSupported_ = value != 0;
      DebugLog(4, "[IDeviceMonitorImpl::ThreadProc] Bluetooth supported: %s", bluetoothSupported_ ? "true" : "false");
    }
    if (win::SUCCEEDED(properties->GetLong(u"MODEMPORT", &value))) {
      modemPort_ = static_cast<uint32_t>(value);
      DebugLog(4, "[IDeviceMonitorImpl::ThreadProc] Modem Port: %d", value);
    }
    result_ = 0;
    // By now the map is filled, so get_device works as soon as start_monitor returns. The
    // notifications for these first devices are still queued and reach the listener from the loop
    // below.
    started_.Set();
    for (;;) {
      // The order fixes the results tested below: 1 is the queue, 2 the stop request, and 0 means
      // that the interval passed without either.
      HANDLE events[] = {queue_.event().Handle(), StopEvent().Handle()};
      int32_t wait = wait_pumping_messages(2, events, verifyIntervalMs_);
      if (wait == 0) {
        verify_devices();
      } else if (wait == 1) {
        DebugLog(4, "[IDeviceMonitorImpl::ThreadProc] Queue item available. ");
      } else if (wait == 2) {
        DebugLog(3, "[IDeviceMonitorImpl::ThreadProc] Exit Requested. ");
        break;
      } else {
        // The negative results of the wait, -1 and -2, end the loop just as a stop request does.
        DebugLog(1, "[IDeviceMonitorImpl::ThreadProc] Event Error. Result: %X", static_cast<uint32_t>(wait));
        break;
      }
      // Also runs after a time-out, where it delivers the first change the check found or returns
      // at once on an empty queue.
      handle_item();
    }
  } while (false);
  // The cleanup undoes the setup in reverse: first the events end, then the shared pointer and the
  // cookie go, then the last local reference. CoUninitialize has to follow that release, since COM
  // pointers may not be used after it.
  if (adviseCookie_ && manager) win::AtlUnadvise(manager.get(), win::DIID_IQorDeviceManagerEvents, adviseCookie_);
  adviseCookie_ = 0;
  {
    RecursiveMutexLock hold(mapLock_);
    manager_ = nullptr;
  }
  // The exchange empties the member in one step, so manager() on another thread sees either the
  // cookie or 0, and the removal happens once.
  if (DWORD cookie = cookie_.exchange(0)) git_manager::remove_object(cookie);
  manager = ComPtr<IQorDeviceManager>();
  win::CoUninitialize();
  // Signals a failed start only after the cleanup, so start_monitor reports the error when the
  // manager is already gone. After a normal run result_ is 0 and the event was set earlier.
  if (result_ != 0) started_.Set();
}

// Delivers at most one item. The listener is called without mapLock_, so it can query the monitor
// without holding up other threads. The item's reference is dropped right after the call, so a
// listener that keeps the device must add its own.
void IDeviceMonitorImpl::handle_item() {
  Queue<tagWorkItem>::Entry* entry = queue_.pop();
  if (!entry) return;
  if (entry->item.kind == 0) {
    DebugLog(4, "[IDeviceMonitorImpl::_handleDeviceAttached] Process device attached");
    if (notify_) notify_->device_attached(entry->item.device);
  } else {
    DebugLog(4, "[IDeviceMonitorImpl::_handleDeviceDetached] Process device detached");
    if (notify_) notify_->device_detached(entry->item.device);
  }
  if (entry->item.device) entry->item.device->Release();
  delete entry;
}

// Takes over the caller's reference to the device; handle_item or the destructor gives it back.
// Kind 0 is an attach, 1 a detach.
void IDeviceMonitorImpl::push(uint32_t handle, uint32_t kind, IDevice* device) {
  auto* entry = new Queue<tagWorkItem>::Entry;
  entry->item = tagWorkItem{handle, kind, device};
  queue_.push(entry);
}

void IDeviceMonitorImpl::DeviceAttached(uint32_t handle) {
  DebugLog(4, "[IDeviceMonitorImpl::DeviceAttached] Device Handle: %X", handle);
  ComPtr<IQorDevice> object;
  // Stays in place when manager_ is null, so an event that arrives during shutdown ends in the
  // failure branch below.
  HRESULT hr = win::E_UNEXPECTED;
  {
    RecursiveMutexLock hold(mapLock_);
    if (manager_) hr = manager_->GetDevice(static_cast<LONG>(handle), object.Receive());
  }
  if (win::FAILED(hr)) {
    DebugLog(1, "[IDeviceMonitorImpl::DeviceAttached] GetDevice Failed. Error: %X", hr);
    return;
  }
  IDevice* item = nullptr;
  {
    RecursiveMutexLock hold(mapLock_);
    // The lock was free since the device was fetched, and both an event and a listing can report
    // the same handle, so the map is checked here, in the same locked block that inserts.
    if (devices_.count(handle)) {
      DebugLog(1, "[IDeviceMonitorImpl::DeviceAttached] Device found in device map.");
      return;
    }
    IDeviceImpl* device = create_device(object.get());
    if (!device) {
      DebugLog(1, "[IDeviceMonitorImpl::DeviceAttached] Error creating new device");
      return;
    }
    DebugLog(4,
             "[IDeviceMonitorImpl::DeviceAttached] New device attached. [Obj: %X]  [Pin: %X] [GUID: %s] "
             "[Transport: %s] [Radio: %X] [Handle: %X]",
             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(device)), device->pin(),
             Narrow(device->guid()).c_str(), transport_type_name(device->transport()), device->network_type(), handle);
    // The map keeps the reference from create_device; the one added next travels with the queue
    // item.
    devices_[handle] = device;
    device->AddRef();
    item = device;
  }
  push(handle, 0, item);
}

void IDeviceMonitorImpl::DeviceDetached(uint32_t handle) {
  DebugLog(4, "[IDeviceMonitorImpl::DeviceDetached] Device Handle: %X", handle);
  IDevice* item = nullptr;
  {
    RecursiveMutexLock hold(mapLock_);
    auto it = devices_.find(handle);
    if (it == devices_.end()) {
      DebugLog(1, "[IDeviceMonitorImpl::DeviceDetached] Unable to locate device. %X", handle);
      return;
    }
    IDeviceImpl* device = it->second;
    // Done before the listener hears of it, so whoever still holds the device sees is_attached
    // turn false at once.
    device->set_detached();
    DebugLog(4,
             "[IDeviceMonitorImpl::DeviceDetached] Device Detached. [Obj: %X]  [Pin: %X] [GUID: %s] [Transport: %s] "
             "[Handle: %X]",
             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(device)), device->pin(),
             Narrow(device->guid()).c_str(), transport_type_name(device->transport()), handle);
    // The queue's reference is added before the map's is released, so the object survives until
    // the detach has been delivered.
    device->AddRef();
    item = device;
    devices_.erase(it);
    device->Release();
  }
  push(handle, 1, item);
}

// Catches changes for which no event came by comparing a fresh listing with the map. With handles
// 1 and 2 in the map and 2 and 3 listed, it detaches 1, attaches 3 and leaves 2 alone.
void IDeviceMonitorImpl::verify_devices() {
  ComPtr<IQorDeviceManager> manager = ComPtr<IQorDeviceManager>::Adopt(this->manager());
  ComPtr<IQorDeviceManager3> manager3;
  if (!manager ||
      win::FAILED(manager->QueryInterface(win::IID_IQorDeviceManager3, reinterpret_cast<void**>(manager3.Receive())))) {
    DebugLog(1, "[IDeviceMonitorImpl::verify_devices] Error retrieving device monitor.");
    return;
  }
  ComPtr<IQorDeviceCollection> collection;
  HRESULT hr = manager3->GetDevices(0, collection.Receive());
  if (win::FAILED(hr)) {
    DebugLog(1, "[IDeviceMonitorImpl::verify_devices] Error retrieving devices. Error: %X", hr);
    return;
  }
  LONG count = 0;
  hr = collection->GetLong(u"NumDevices", &count);
  if (win::FAILED(hr)) {
    DebugLog(1, "[IDeviceMonitorImpl::verify_devices] Error retrieving num devices. Error: %X", hr);
    return;
  }
  DebugLog(4, "[IDeviceMonitorImpl::verify_devices] Found %d devices", count);
  RecursiveMutexLock hold(mapLock_);
  std::set<uint32_t> present;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IQorPropertyBag> entry;
    hr = collection->Item(i, entry.Receive());
    if (win::FAILED(hr)) {
      DebugLog(1, "[IDeviceMonitorImpl::verify_devices] Error retrieving devices. Error: %X", hr);
      continue;
    }
    LONG handle = 0;
    hr = entry->GetLong(u"handle", &handle);
    if (win::FAILED(hr) || handle == 0) {
      DebugLog(1, "[IDeviceMonitorImpl::verify_devices] Error retrieving device handle. Error: %X", hr);
      continue;
    }
    present.insert(static_cast<uint32_t>(handle));
  }
  // The loop runs over a copy because DeviceDetached erases from devices_, which would invalidate
  // the iterator in use. The copied pointers carry no references and are not followed. Detaches
  // are queued before attaches, so a device that came back under a new handle is first reported
  // gone.
  std::map<uint32_t, IDeviceImpl*> known = devices_;
  for (auto& [handle, device] : known) {
    if (present.count(handle)) continue;
    DebugLog(4, "[IDeviceMonitorImpl::verify_devices] Device no longer attached. Handle: %X", handle);
    DeviceDetached(handle);
  }
  for (uint32_t handle : present) {
    if (devices_.count(handle)) continue;
    DebugLog(4, "[IDeviceMonitorImpl::verify_devices] Device attached. Handle: %X", handle);
    DeviceAttached(handle);
  }
}

IQorDeviceManager* IDeviceMonitorImpl::manager() {
  // Read once, so that the test and the lookup use the same cookie even if the thread is shutting
  // down. The caller owns the reference returned and has to adopt or release it.
  DWORD cookie = cookie_;
  IQorDeviceManager* manager = nullptr;
  if (!cookie) return nullptr;
  if (win::FAILED(git_manager::get_object(cookie, win::IID_IQorDeviceManager, reinterpret_cast<void**>(&manager))))
    return nullptr;
  return manager;
}

// Zero is a wildcard for both the pin and the transport. The map is ordered by handle, so pin 0
// with transport 2 gives the USB device with the lowest handle. Code 20 means that none matched.
int32_t IDeviceMonitorImpl::get_device(uint32_t pin, uint32_t transport, IDevice** device) {
  if (!device) return 8;
  *device = nullptr;
  RecursiveMutexLock hold(mapLock_);
  for (auto& [handle, d] : devices_) {
    if (transport != 0 && d->transport() != transport) continue;
    if (pin == 0 || d->pin() == pin) {
      d->AddRef();
      *device = d;
      return 0;
    }
  }
  return 20;
}

// The list is a snapshot with references of its own, so later changes to the map do not touch it.
// Without a match the caller still gets 0 and an empty list.
int32_t IDeviceMonitorImpl::get_devices_by_transport(uint32_t transport, IDevices** devices) {
  if (!devices) return 8;
  auto* list = new IDevicesImpl;
  RecursiveMutexLock hold(mapLock_);
  for (auto& [handle, d] : devices_)
    if (transport == 0 || d->transport() == transport) list->add(d);
  *devices = list;
  return 0;
}

int32_t IDeviceMonitorImpl::get_devices(IDevices** devices) { return get_devices_by_transport(0, devices); }

// Returns 14 when the manager is not available and 15 when it refused the setting.
int32_t IDeviceMonitorImpl::SetSetting(LONG number, const VARIANT& value) {
  ComPtr<IQorDeviceManager> manager = ComPtr<IQorDeviceManager>::Adopt(this->manager());
  if (!manager) return 14;
  return win::SUCCEEDED(manager->SetSetting(number, value)) ? 0 : 15;
}

int32_t IDeviceMonitorImpl::set_manager_value(uint32_t value) {
  VARIANT v;
  v.vt = win::VT_UI4;
  v.ulVal = value;
  return SetSetting(4096, v);
}

int32_t IDeviceMonitorImpl::set_manager_flag(bool flag) {
  VARIANT v;
  v.vt = win::VT_BOOL;
  // A COM boolean is true as -1, with all bits set, so the flag is converted instead of being
  // stored as 1.
  v.boolVal = flag ? win::VARIANT_TRUE : win::VARIANT_FALSE;
  return SetSetting(4097, v);
}

// The count covers the whole process, not just channels to this monitor's devices.
bool IDeviceMonitorImpl::channel_opened() { return connected_desktop_channels() > 0; }

// Answers from the value read when the thread started, while is_bluetooth_enabled asks the manager
// on each call. For both, a kind other than 0 gives false.
bool IDeviceMonitorImpl::is_bluetooth_supported(uint32_t kind) { return kind == 0 && bluetoothSupported_; }

bool IDeviceMonitorImpl::is_bluetooth_enabled(uint32_t kind) {
  if (kind != 0) return false;
  ComPtr<IQorDeviceManager> manager = ComPtr<IQorDeviceManager>::Adopt(this->manager());
  if (!manager) return false;
  ComPtr<IQorPropertyBag> bag;
  LONG value = 0;
  if (win::FAILED(manager->GetProperties(bag.Receive())) || win::FAILED(bag->GetLong(u"BLUETOOTHENABLED", &value)))
    return false;
  return value != 0;
}

int32_t IDeviceMonitorImpl::get_property(const WCHAR* name, uint32_t* value) {
  if (!name || !value) return 8;
  // A port of 0 counts as unknown and gives the same code 8 as an unknown name.
  if (IsModemPortName(name) && modemPort_ != 0) {
    *value = modemPort_;
    return 0;
  }
  return 8;
}

HRESULT IDeviceMonitorImpl::Sink::QueryInterface(REFIID iid, void** out) {
  if (!out) return win::E_POINTER;
  *out = nullptr;
  if (iid != win::IID_IUnknown && iid != win::IID_IDispatch && iid != win::DIID_IQorDeviceManagerEvents)
    return win::E_NOINTERFACE;
  *out = static_cast<IDispatch*>(this);
  return win::S_OK;
}

HRESULT IDeviceMonitorImpl::Sink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                         EXCEPINFO*, UINT*) {
  UINT args = params ? params->cArgs : 0;
  if (id == 1 || id == 2) {
    const char* name = id == 1 ? "DeviceAttached" : "DeviceDetached";
    if (args != 1) {
      DebugLog(1, "[IDeviceMonitorImpl::Invoke] %s invalid argument count. Num: %d", name, args);
      return win::E_FAIL;
    }
    VARTYPE type = params->rgvarg[0].vt;
    if (type != win::VT_I4 && type != win::VT_UI4) {
      DebugLog(1, "[IDeviceMonitorImpl::Invoke] %s invalid argument type. Type: %d", name, type);
      return win::E_FAIL;
    }
    // Signed and unsigned values share the same storage in the VARIANT, so reading lVal and
    // casting keeps all 32 bits of either type.
    uint32_t handle = static_cast<uint32_t>(params->rgvarg[0].lVal);
    if (id == 1)
      owner_->DeviceAttached(handle);
    else
      owner_->DeviceDetached(handle);
    return win::S_OK;
  }
  if (id == 3) {
    if (args != 1 || !result) return win::E_FAIL;
    VARTYPE type = params->rgvarg[0].vt;
    if (type != win::VT_I4 && type != win::VT_UI4) return win::E_FAIL;
    // The answer goes into the result while the call itself succeeds: an argument of 1 yields S_OK
    // there, any other value E_FAIL.
    result->vt = win::VT_ERROR;
    result->scode = params->rgvarg[0].lVal == 1 ? win::S_OK : win::E_FAIL;
    return win::S_OK;
  }
  return win::DISP_E_MEMBERNOTFOUND;
}
