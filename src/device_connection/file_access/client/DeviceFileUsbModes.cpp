// Switching storage roots between the file protocol, USB mass storage and
// MTP, asking about them, and the listeners of the device's change reports.

#include "device_connection/DeviceManagerAccess.h"
#include "device_connection/file_access/client/DeviceFileAccessImpl.h"
#include "device_connection/file_access/dftp/DftpBodies.h"
#include "device_connection/file_access/dftp/DftpPath.h"
#include "device_connection/file_access/dftp/DftpTrace.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Variant.h"
#include "platform/devmgr/DeviceManagerInterfaces.h"

namespace {

// The root in the thread's ANSI code page.
std::string AnsiRoot(const std::u16string& root) {
  // WideCharToMultiByte treats a length of zero as an error, so an empty root is answered without
  // calling it.
  if (root.empty()) return {};
  // The first call only measures. The explicit length leaves out the terminator, so n counts just
  // the text: 7 bytes for "/SDCard". A failed conversion returns an empty string.
  const int n = win::WideCharToMultiByte(win::CP_THREAD_ACP, 0, root.c_str(), static_cast<int>(root.size()), nullptr,
                                         0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  win::WideCharToMultiByte(win::CP_THREAD_ACP, 0, root.c_str(), static_cast<int>(root.size()), out.data(), n, nullptr,
                           nullptr);
  return out;
}

std::u16string Path(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

// Asks the device manager, outside the file protocol, to have this device make an MTP switch. It
// goes from manager to device by PIN and then to the interface that has the call. This is best
// effort: each failure is logged and ends the attempt, and callers send their USB command
// regardless.
void device_file_access_impl::_send_MtpSwitchRequest() {
  const char* prefix = "[device_file_access_impl::_send_MtpSwitchRequest] ";
  win::ComPtr<IQorDeviceManager> manager;
  HRESULT hr = CreateQorDeviceManager(manager.Receive());
  // Both the result code and the pointer are tested, here and after the later calls, so a success
  // code with a null pointer is not followed.
  if (win::FAILED(hr) || !manager) {
    DebugLog(3, "%sCreate qordevicemanager failed: %X", prefix, hr);
    return;
  }
  win::ComPtr<IQorDeviceManager5> manager5;
  hr = manager->QueryInterface(win::IID_IQorDeviceManager5, reinterpret_cast<void**>(manager5.Receive()));
  if (win::FAILED(hr) || !manager5) {
    DebugLog(3, "%sAcquire QORDeviceManager5 failed: %X", prefix, hr);
    return;
  }
  // The PIN travels as an unsigned 32-bit value inside the VARIANT. That type owns no memory, so
  // no VariantClear is needed.
  VARIANT pin;
  win::VariantInit(&pin);
  pin.vt = win::VT_UI4;
  pin.ulVal = deviceInfo_.pin;
  win::ComPtr<IUnknown> device;
  hr = manager5->GetSpecificDevice(pin, 2, device.Receive());
  if (win::FAILED(hr) || !device) {
    DebugLog(3, "%sGetSpecificDevice failed: %X", prefix, hr);
    return;
  }
  win::ComPtr<IQorDevice4> device4;
  hr = device->QueryInterface(win::IID_IQorDevice4, reinterpret_cast<void**>(device4.Receive()));
  if (win::FAILED(hr) || !device4) {
    DebugLog(3, "%sAcquire QORDevice4 failed: %X", prefix, hr);
    return;
  }
  hr = device4->MTPSwitchRequest();
  if (hr < 0) DebugLog(3, "%sMTPSwitchRequest Failed: %X", prefix, hr);
}

// Switches one root to or from mass storage. Enabling for "/SDCard" sends "USBMSON /SDCard DFTP/"
// plus the version. The root goes out in the ANSI code page, not through encode_dftp_path as
// upload targets do.
uint32_t device_file_access_impl::p_enable_usbms(tagWorkItem* item) {
  dftp_trace_scope trace(u"p_enable_usbms");
  RecursiveMutexLock exchange(exchangeLock_);
  if (!is_valid_raw_root(item->path1)) {
    DebugLog(1, "[device_file_access_impl::p_enable_usbms] invalid input parameters. Root: %S", item->path1.c_str());
    return DFA_INVALID_ARGUMENT;
  }
  const std::string request = std::string(item->enable ? "USBMSON " : "USBMSOFF ") + AnsiRoot(item->path1) +
                              " DFTP/" + _version() + "\r\n";
  // The MTP request goes ahead of USBMSON and is left out when mass storage is being turned off.
  if (item->enable) _send_MtpSwitchRequest();
  return _bodiless_exchange("p_enable_usbms", request, timeouts_.answer);
}

// Like enabling in p_enable_usbms, but with the USBMSFORCE verb, and the MTP request is always
// made first.
uint32_t device_file_access_impl::p_force_usbms(tagWorkItem* item) {
  dftp_trace_scope trace(u"p_force_usbms");
  RecursiveMutexLock exchange(exchangeLock_);
  if (!is_valid_raw_root(item->path1)) {
    DebugLog(1, "[device_file_access_impl::p_force_usbms] invalid input parameters. Root: %S", item->path1.c_str());
    return DFA_INVALID_ARGUMENT;
  }
  _send_MtpSwitchRequest();
  const std::string request = "USBMSFORCE " + AnsiRoot(item->path1) + " DFTP/" + _version() + "\r\n";
  return _bodiless_exchange("p_force_usbms", request, timeouts_.answer);
}

// The command names no root, so the work item has nothing to supply and its parameter is left
// unnamed.
uint32_t device_file_access_impl::p_enable_mtp(tagWorkItem*) {
  dftp_trace_scope trace(u"p_enable_mtp");
  RecursiveMutexLock exchange(exchangeLock_);
  return _bodiless_exchange("p_enable_mtp", "USBMTP DFTP/" + _version() + "\r\n", timeouts_.answer);
}

// Unlike the switching commands, this one expects a body: XML that is parsed straight into the
// caller's structure through item->states.
uint32_t device_file_access_impl::p_query_usbmode(tagWorkItem* item) {
  dftp_trace_scope trace(u"p_query_usbmode");
  RecursiveMutexLock exchange(exchangeLock_);
  device_file_response response;
  uint32_t rc = _exchange("p_query_usbmode", "GETFSSTATE  DFTP/" + _version() + "\r\n", timeouts_.answer, &response);
  if (rc != 0) return rc;
  std::string body;
  rc = _read_xml_body("p_query_usbmode", response, &body);
  if (rc != 0) return rc;
  // An answer that can't be parsed is treated as a broken protocol, so the connection is closed
  // instead of being reused.
  if (!parse_filesystem_state_body(body, item->states)) {
    DebugLog(1, "[device_file_access_impl::p_query_usbmode] Error parsing XML response.");
    disconnect();
    return DFA_PROTOCOL_ERROR;
  }
  return DFA_OK;
}

// ---- public slots ----------------------------------------------------------------

uint32_t device_file_access_impl::enable_usbms(bool enable, const WCHAR* root) {
  dftp_trace_scope trace(u"enable_usbms");
  DebugLog(3, "[device_file_access_impl::enable_usbms] root: %S enable: %s", root ? root : u"", enable ? "true" : "false");
  tagWorkItem item;
  item.opcode = OP_ENABLE_USBMS;
  item.enable = enable;
  item.path1 = Path(root);
  return _queue(&item);
}

// Switches the device's storage without the caller naming roots: "/SDCard" first, then "/store" if
// level_ is above 2 and the device reports more than one drive. At level 3 with two drives both
// are queued; at level 2 only the first is.
uint32_t device_file_access_impl::enable_usbms(bool enable) {
  dftp_trace_scope trace(u"enable_usbms");
  DebugLog(3, "[device_file_access_impl::enable_usbms] enable: %s", enable ? "true" : "false");
  tagWorkItem item;
  item.opcode = OP_ENABLE_USBMS;
  item.enable = enable;
  item.path1 = u"/SDCard";
  uint32_t rc = _queue(&item);
  // The second root is tried only after the first succeeded. If "/store" then fails, its error is
  // returned while "/SDCard" stays switched.
  if (rc == 0 && level_ > 2 && deviceInfo_.drive_count > 1) {
    tagWorkItem store;
    store.opcode = OP_ENABLE_USBMS;
    store.enable = enable;
    store.path1 = u"/store";
    rc = _queue(&store);
  }
  return rc;
}

uint32_t device_file_access_impl::force_usbms(const WCHAR* root) {
  dftp_trace_scope trace(u"force_usbms");
  DebugLog(3, "[device_file_access_impl::force_usbms] root: %S", root ? root : u"");
  // Below level 4 the call is refused here and nothing is queued. enable_mtp and query_usbmode
  // keep the same limit.
  if (level_ < 4) return DFA_NOT_SUPPORTED;
  tagWorkItem item;
  item.opcode = OP_FORCE_USBMS;
  item.path1 = Path(root);
  return _queue(&item);
}

uint32_t device_file_access_impl::enable_mtp() {
  dftp_trace_scope trace(u"enable_mtp");
  if (level_ < 4) return DFA_NOT_SUPPORTED;
  DebugLog(3, "[enable_mtp]");
  tagWorkItem item;
  item.opcode = OP_ENABLE_MTP;
  return _queue(&item);
}

uint32_t device_file_access_impl::query_usbmode(device_file_system_states* states) {
  dftp_trace_scope trace(u"query_usbmode");
  if (!states) return DFA_INVALID_ARGUMENT;
  if (level_ < 4) return DFA_NOT_SUPPORTED;
  tagWorkItem item;
  item.opcode = OP_QUERY_USBMODE;
  // The worker fills the caller's structure through this pointer, so it has to stay valid until
  // _queue returns.
  item.states = states;
  return _queue(&item);
}

// Looks for the root in the records kept from a directory listing and falls back to the device's
// USB mode report if it isn't there. Root names are compared without regard to case.
uint32_t device_file_access_impl::is_massstorage_supported(const WCHAR* root, uint8_t* supported) {
  dftp_trace_scope trace(u"is_massstorage_supported");
  if (!supported) return DFA_INVALID_ARGUMENT;
  const std::u16string wanted = lower_device_path(Path(root));
  {
    RecursiveMutexLock hold(rootLock_);
    // Old records are thrown away so that the search below sees only what the new listing brings.
    // The lock is released before listing and taken again for the search.
    roots_.clear();
  }
  device_file_object_list* list = nullptr;
  uint32_t rc = list_directory(u"", &list);
  // The returned list is not used. The listing is made for the entries it leaves in roots_, so the
  // list is released at once, even when an error came with it.
  if (list) list->Release();
  if (rc != 0) {
    DebugLog(1, "[device_file_access_impl::is_massstorage_supported] list_directory failed. Error: %X", rc);
    return rc;
  }
  {
    RecursiveMutexLock hold(rootLock_);
    for (const auto& [path, info] : roots_) {
      if (lower_device_path(path) != wanted) continue;
      // A root that is listed but says nothing about mass storage ends the search as not
      // supported; the mode query is only for roots missing from the listing.
      if (!info.has_supportms) return DFA_NOT_SUPPORTED;
      *supported = info.supportms ? 1 : 0;
      return DFA_OK;
    }
  }
  device_file_system_states states{};
  rc = query_usbmode(&states);
  if (rc != 0) {
    DebugLog(1, "[device_file_access_impl::is_massstorage_supported] query_usbmode failed. Error: %X", rc);
    return rc;
  }
  // The count comes from the parsed answer, so the loop is also capped at 16 records whatever the
  // count says.
  for (uint32_t i = 0; i < states.count && i < 16; ++i) {
    if (lower_device_path(states.records[i].root) == wanted && states.records[i].state == 1) return DFA_OK;
  }
  return DFA_NOT_SUPPORTED;
}

uint32_t device_file_access_impl::register_change_notification(const WCHAR* path,
                                                              device_file_change_listener* listener) {
  if (!listener) return DFA_INVALID_ARGUMENT;
  add_change_listener(Path(path), listener);
  return DFA_OK;
}

uint32_t device_file_access_impl::revoke_change_notification(device_file_change_listener* listener) {
  // Taken before the log line and kept through the removal, so the list can't change under another
  // holder of this lock.
  RecursiveMutexLock hold(listenerLock_);
  // The pointer is cut to 32 bits for the log only; the removal below uses the full value.
  DebugLog(4, "revoke_change_notification: %X", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(listener)));
  return remove_change_listener(listener) ? DFA_OK : DFA_INVALID_ARGUMENT;
}
