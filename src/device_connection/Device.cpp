/*
 * Copies a device's properties out of its COM object once, in initialize, and answers later calls
 * from that copy or by asking the device again. The COM object is registered with git_manager, and
 * get_qor_device fetches it back for each live query, so no raw pointer is kept between calls.
 * Channels and transports are opened from the same device object, and lists hold counted
 * references to devices. The methods with an int32_t result return 0 on success and a small
 * non-zero code otherwise.
 */
#include "device_connection/Device.h"

#include <cstdio>
#include <new>

#include "device_connection/DesktopChannelConnection.h"
#include "device_connection/GitManager.h"
#include "foundation/registry/Registry.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/devmgr/DeviceManagerInterfaces.h"

using desktop_device_connection::IDesktopChannelConnection;
using desktop_device_connection::IDesktopChannelConnectionNotify;
using desktop_device_connection::IDevice;
using desktop_device_connection::ITransport;
using win::ComPtr;

namespace {

// Folds ASCII letters only. The loop ends with the shorter text, so the last test is what rejects
// a prefix: "Serial_Port" matches "serial_port", but "serial" does not.
bool SameNoCase(const WCHAR* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char16_t x = *a, y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char16_t>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return *a == 0 && *b == 0;
}

// Meant for log text: each UTF-16 unit from 0x80 up becomes one '?', so a surrogate pair shows as
// two.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

const char* transport_type_name(uint32_t kind) {
  switch (kind) {
    case 1:
      return "TRANSPORT_SERIAL";
    case 2:
      return "TRANSPORT_USB";
    case 3:
      return "TRANSPORT_BLUETOOTH";
    default:
      return "UNKNOWN";
  }
}

IDeviceImpl::IDeviceImpl() { git_manager::acquire(); }

IDeviceImpl::~IDeviceImpl() {
  // The registration is withdrawn before git_manager is released, since the removal still needs
  // it. Cookie 0 means that nothing was registered.
  if (cookie_) git_manager::remove_object(cookie_);
  git_manager::release();
}

// Registers the device first, so that the destructor finds the cookie even when a later read
// fails. The handle and the connector type are required and end the call with an error; a missing
// pin or network type counts as 0, and port, GUID and vendor id keep their defaults.
HRESULT IDeviceImpl::initialize(IQorDevice* device) {
  DWORD cookie = 0;
  HRESULT hr = git_manager::add_object(device, win::IID_IQorDevice, &cookie);
  if (win::FAILED(hr)) return hr;
  cookie_ = cookie;
  ComPtr<IQorPropertyBag> bag;
  hr = device->GetDeviceProperties(bag.Receive());
  if (win::FAILED(hr)) {
    DebugLog(1, "[IDeviceImpl::initialize] GetDeviceProperties Failed. Error: %X", hr);
    return hr;
  }
  LONG value = 0;
  hr = bag->GetLong(u"Pin", &value);
  if (win::FAILED(hr)) {
    DebugLog(1, "[IDeviceImpl::initialize] GetLong[PIN] Failed. Error: %X", hr);
    // The variable is shared by all the reads, so it is cleared here to keep anything a failed
    // read left in it from becoming the pin.
    value = 0;
  }
  pin_ = static_cast<uint32_t>(value);
  hr = bag->GetLong(u"handle", &value);
  if (win::FAILED(hr)) {
    DebugLog(1, "[IDeviceImpl::initialize] GetLong[handle] Failed. Error: %X", hr);
    return hr;
  }
  handle_ = static_cast<uint32_t>(value);
  hr = bag->GetLong(u"NetworkType", &value);
  if (win::FAILED(hr)) {
    DebugLog(1, "[IDeviceImpl::initialize] GetLong[radio] Failed. Error: %X", hr);
    value = 0;
  }
  networkType_ = static_cast<uint32_t>(value);
  hr = bag->GetLong(u"ConnectorType", &value);
  if (win::FAILED(hr)) {
    DebugLog(1, "[IDeviceImpl::initialize] GetLong[transport] Failed. Error: %X", hr);
    return hr;
  }
  transport_ = static_cast<uint32_t>(value);
  if (win::SUCCEEDED(bag->GetLong(u"Port", &value))) port_ = static_cast<uint32_t>(value);
  BSTR text = nullptr;
  if (win::SUCCEEDED(bag->GetText(u"GUID", &text)) && text) guid_ = text;
  // guid_ has its own copy by now. SysFreeString accepts null, so the case without a text needs no
  // test.
  win::SysFreeString(text);
  if (win::SUCCEEDED(bag->GetLong(u"VendorId", &value))) {
    vendor_.value = static_cast<uint32_t>(value);
    vendor_.has_value = true;
  }
  return win::S_OK;
}

// The methods here adopt the returned reference into a ComPtr, which releases it on every return
// path; any other caller has to release it too.
IQorDevice* IDeviceImpl::get_qor_device() {
  IQorDevice* device = nullptr;
  if (!cookie_) return nullptr;
  if (win::FAILED(git_manager::get_object(cookie_, win::IID_IQorDevice, reinterpret_cast<void**>(&device))))
    return nullptr;
  return device;
}

// Two objects are equal when the manager gave them the same handle, whatever their pins or
// addresses. A null pointer or another implementation of IDevice fails the cast and gives false.
bool IDeviceImpl::equals(IDevice* other) {
  auto* impl = dynamic_cast<IDeviceImpl*>(other);
  return impl && impl->handle_ == handle_;
}

bool IDeviceImpl::is_attached() {
  RecursiveMutexLock hold(lock_);
  return attached_;
}

// The flag never goes back to true: a device that returns is represented by a new object.
void IDeviceImpl::set_detached() {
  RecursiveMutexLock hold(lock_);
  attached_ = false;
}

int32_t IDeviceImpl::core_app_version(uint16_t* version) {
  if (!version) return 8;
  // Zero stands for a version not read yet, so the first non-zero answer is kept and spares later
  // calls the trip to the device.
  if (coreVersion_) {
    *version = coreVersion_;
    return 0;
  }
  ComPtr<IQorDevice> device = ComPtr<IQorDevice>::Adopt(get_qor_device());
  if (!device) return 15;
  ComPtr<IQorPropertyBag> bag;
  HRESULT hr = device->GetDeviceProperties(bag.Receive());
  LONG value = 0;
  if (win::SUCCEEDED(hr)) hr = bag->GetLong(u"VERSION", &value);
  if (win::FAILED(hr)) {
    DebugLog(1, "[IDeviceImpl::core_app_version] GetDeviceProperties Failed. Error: %X", hr);
    return 15;
  }
  // The two bytes of the low word are swapped: 0x0501 becomes 0x05 | 0x0100, which is stored as
  // 0x0105.
  uint16_t low = static_cast<uint16_t>(value & 0xFFFF);
  coreVersion_ = static_cast<uint16_t>((low >> 8) | ((low & 0xFF) << 8));
  *version = coreVersion_;
  return 0;
}

int32_t IDeviceImpl::vendor_id(uint32_t* value) {
  if (!value) return 8;
  // The registry is asked only when the device itself reported no vendor id. A value found there
  // is kept, while a failed lookup is not remembered and is tried again on the next call.
  if (!vendor_.has_value) {
    DebugLog(4, "[IDeviceImpl::vendor_id] Vendor id not found attempting to access value in registry.");
    char key[128];
    // The key ends in the pin, in hex when one of its top three bits is set and in decimal
    // otherwise: 0x20000000 gives "20000000", but 0x1FFFFFFF gives "536870911".
    if (pin_ & 0xE0000000u)
      std::snprintf(key, sizeof key, "Software\\Orvanta\\Device Manager\\Device Settings\\%X", pin_);
    else
      std::snprintf(key, sizeof key, "Software\\Orvanta\\Device Manager\\Device Settings\\%d", static_cast<int>(pin_));
    Registry registry(key, true, false);
    int32_t read = 0;
    if (!registry.Open() || !registry.GetInt("VendorID", &read)) {
      DebugLog(1, "[IDeviceImpl::vendor_id] Vendor id not found.");
      return 18;
    }
    vendor_.value = static_cast<uint32_t>(read);
    vendor_.has_value = true;
    DebugLog(4, "[IDeviceImpl::vendor_id] Vendor id found.  Value: 0x%X", vendor_.value);
  }
  *value = vendor_.value;
  return 0;
}

int32_t IDeviceImpl::extended_property(const WCHAR* name, uint32_t* value) {
  if (!name || !value) return 8;
  // Answered from the copy made in initialize, so it works without reaching the device and gives 0
  // when no port was reported.
  if (SameNoCase(name, "serial_port")) {
    *value = port_;
    return 0;
  }
  if (!SameNoCase(name, "modem_enabled")) return 8;
  ComPtr<IQorDevice> device = ComPtr<IQorDevice>::Adopt(get_qor_device());
  if (!device) {
    DebugLog(1, "[IDeviceImpl::extended_property] get_qor_device Failed.");
    return 15;
  }
  ComPtr<IQorPropertyBag> bag;
  HRESULT hr = device->GetDeviceProperties(bag.Receive());
  if (win::FAILED(hr)) {
    DebugLog(1, "[IDeviceImpl::extended_property] GetDeviceProperties Failed. Error: %X", hr);
    return 15;
  }
  LONG modem = 0;
  if (win::FAILED(bag->GetLong(u"ModemEnabled", &modem))) {
    // A device without this property is not an error: the caller gets 0 and a success code.
    DebugLog(4, "[IDeviceImpl::extended_property] Modem property not found.");
    *value = 0;
    return 0;
  }
  *value = modem ? 1 : 0;
  return 0;
}

int32_t IDeviceImpl::bootrom_metrics(managed_objects::IBinaryStream** stream) {
  if (!stream) return 8;
  *stream = nullptr;
  ComPtr<IQorDevice> device = ComPtr<IQorDevice>::Adopt(get_qor_device());
  if (!device) return 15;
  ComPtr<IQorPropertyBag> bag;
  HRESULT hr = device->GetDeviceProperties(bag.Receive());
  if (win::FAILED(hr)) {
    DebugLog(1, "[IDeviceImpl::bootrom_metrics] GetDeviceProperties Failed. Error: %X", hr);
    return 15;
  }
  VARIANT value;
  win::VariantInit(&value);
  hr = bag->GetValue(u"BootromMetrics", &value);
  // Only a one-byte-element array is accepted. The VARIANT owns that array, so both this exit and
  // the successful one clear it.
  if (win::FAILED(hr) || value.vt != (win::VT_ARRAY | win::VT_UI1) || !value.parray) {
    DebugLog(1, "[IDeviceImpl::bootrom_metrics] GetDeviceProperties Failed. Error: %X", hr);
    win::VariantClear(&value);
    return 8;
  }
  managed_objects::IBinaryStream* made = nullptr;
  CreateBinaryStream(&made);
  BYTE* bytes = nullptr;
  // The array's memory may be used only between access and unaccess, so the bytes go into the
  // stream before the VARIANT is cleared.
  win::SafeArrayAccessData(value.parray, reinterpret_cast<void**>(&bytes));
  for (ULONG i = 0; i < value.parray->count; ++i) made->Write(&bytes[i], 1);
  win::SafeArrayUnaccessData(value.parray);
  win::VariantClear(&value);
  *stream = made;
  return 0;
}

int32_t IDeviceImpl::enable_serial_bypass(bool on) {
  ComPtr<IQorDevice> device = ComPtr<IQorDevice>::Adopt(get_qor_device());
  if (!device) return 15;
  // A device that lacks this interface gives 15, the same code as one that cannot be reached.
  ComPtr<IQorSerialBypass> bypass;
  if (win::FAILED(device->QueryInterface(win::IID_IQorSerialBypass, reinterpret_cast<void**>(bypass.Receive()))))
    return 15;
  return win::SUCCEEDED(bypass->SetSerialBypass(on ? 0xFFFF : 0)) ? 0 : 15;
}

int32_t IDeviceImpl::open_channel(IDesktopChannelConnectionNotify* notify, IDesktopChannelConnection** connection) {
  if (!notify || !connection) return 8;
  *connection = nullptr;
  auto* made = new (std::nothrow) IDesktopChannelConnectionImpl(this, notify);
  if (!made) return 8;
  // Blocks until the attempt is decided, so the caller gets a connected channel or none. On
  // failure the creating reference is dropped and connect's own code is passed on.
  int32_t result = made->connect();
  if (result != 0) {
    made->Release();
    return result;
  }
  *connection = made;
  return 0;
}

int32_t IDeviceImpl::acquire_transport(const WCHAR* channelName, ITransport** transport) {
  if (!transport) return 8;
  *transport = nullptr;
  // Code 20 says that the device is not on USB; 16 covers a missing USB manager and a failure at
  // any later step.
  if (transport_ != desktop_device_connection::TRANSPORT_USB) return 20;
  managed_object_ptr<IUSBDeviceMonitor> manager;
  create_usb_manager(&manager);
  int32_t result = 16;
  if (manager) {
    int32_t started = manager->start();
    managed_object_ptr<IUSBDevice> device;
    // A device the USB manager does not list gives no transport.
    if (started == 0 && manager->get_device(pin_, &device) == 0 && device &&
        device->acquire_transport(channelName, transport) == 0 && *transport)
      result = 0;
    else
      DebugLog(4, "[IDeviceImpl::acquire_transport] Error creating transport %s. Error: %X",
               Narrow(channelName ? channelName : u"").c_str(), started);
    manager->stop();
  }
  return result;
}

// The result carries one reference for the caller. When initialize fails, Release runs the
// destructor, which also withdraws a registration already made.
IDeviceImpl* create_device(IQorDevice* device) {
  if (!device) return nullptr;
  auto* made = new (std::nothrow) IDeviceImpl;
  if (!made) return nullptr;
  if (win::FAILED(made->initialize(device))) {
    made->Release();
    return nullptr;
  }
  return made;
}

IDevicesImpl::~IDevicesImpl() {
  for (IDevice* d : devices_) d->Release();
}

// The list takes a reference of its own and gives it back in its destructor, so the caller's
// reference is untouched.
void IDevicesImpl::add(IDevice* device) {
  device->AddRef();
  devices_.push_back(device);
}

IDevice* IDevicesImpl::item(uint32_t index) {
  if (index >= devices_.size()) return nullptr;
  devices_[index]->AddRef();
  return devices_[index];
}
