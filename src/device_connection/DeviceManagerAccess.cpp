/*
 * Creates the two COM device managers from class ids kept as text in the component settings. An id
 * that does not parse is reported as an unregistered class before COM is asked at all, and the
 * output pointer is nulled first.
 */
#include "device_connection/DeviceManagerAccess.h"

#include "foundation/system/DesktopComponents.h"
#include "platform/com/Apartment.h"
#include "platform/com/GuidText.h"
#include "platform/devmgr/DeviceManagerInterfaces.h"
#include "platform/usbmgr/UsbManagerInterfaces.h"

HRESULT CreateQorDeviceManager(IQorDeviceManager** manager) {
  *manager = nullptr;
  CLSID clsid;
  if (!platform::GuidFromText(GetDesktopComponentSettings().deviceManagerClassId.c_str(), &clsid))
    return win::REGDB_E_CLASSNOTREG;
  win::ComPtr<IUnknown> unknown;
  HRESULT hr = win::CoCreateInstance(clsid, nullptr, win::CLSCTX_SERVER, win::IID_IUnknown,
                                     reinterpret_cast<void**>(unknown.Receive()));
  if (win::FAILED(hr)) return hr;
  // Puts the server into its running state before the manager interface is requested; the local
  // IUnknown reference is released on every return.
  hr = win::OleRun(unknown.get());
  if (win::FAILED(hr)) return hr;
  return unknown->QueryInterface(win::IID_IQorDeviceManager, reinterpret_cast<void**>(manager));
}

HRESULT CreateUsbDeviceManager(IUsbDeviceManager** manager) {
  *manager = nullptr;
  CLSID clsid;
  if (!platform::GuidFromText(GetDesktopComponentSettings().usbManagerClassId.c_str(), &clsid))
    return win::REGDB_E_CLASSNOTREG;
  return win::CoCreateInstance(clsid, nullptr, win::CLSCTX_ALL, win::IID_IUsbDeviceManager,
                               reinterpret_cast<void**>(manager));
}
