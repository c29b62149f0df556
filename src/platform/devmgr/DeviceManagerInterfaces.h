#pragma once
// The desktop device manager server's interfaces: the manager with its
// settings and serial links, devices by handle, property bags, the desktop
// channel, and the channel-sink and MTP requests of its fifth interface.
// Events go to IDispatch sinks advised on connection points.

#include "platform/com/ConnectionPoint.h"
#include "platform/com/Dispatch.h"

struct IQorDevice;
struct IQorPropertyBag;

// Values by name; a missing name fails (E_INVALIDARG).
struct IQorPropertyBag : IUnknown {
  virtual HRESULT GetLong(const WCHAR* name, LONG* value) = 0;
  virtual HRESULT GetText(const WCHAR* name, BSTR* text) = 0;
  virtual HRESULT GetValue(const WCHAR* name, VARIANT* value) = 0;
};

// The device collection: its bag holds "NumDevices"; each entry's bag
// holds "handle".
struct IQorDeviceCollection : IQorPropertyBag {
  virtual HRESULT Item(LONG index, IQorPropertyBag** entry) = 0;
};

struct IQorDeviceManager : IUnknown {
  virtual HRESULT GetDevice(LONG handle, IQorDevice** device) = 0;
  virtual HRESULT GetProperties(IQorPropertyBag** bag) = 0;
  // 4096 takes an unsigned 32-bit value, 4097 a boolean.
  virtual HRESULT SetSetting(LONG number, VARIANT value) = 0;
};

struct IQorDeviceManager3 : IUnknown {
  // Argument 0: the attached devices.
  virtual HRESULT GetDevices(LONG kind, IQorDeviceCollection** devices) = 0;
};

// Selector 0xF001 with the PIN (VT_UI4) and a channel event sink gives an
// object that passes the channel's events on to that sink.
struct IQorDeviceManager5 : IUnknown {
  virtual HRESULT GetChannelSink(LONG selector, VARIANT pin, IUnknown* sink, IUnknown** forwarder) = 0;
  // kind 2: the device by PIN, offering IQorDevice4.
  virtual HRESULT GetSpecificDevice(VARIANT pin, LONG kind, IUnknown** device) = 0;
};

// One serial link: port, enabled, speed, USB-to-serial; flags -1 or 0.
struct IQorSerialLinks : IUnknown {
  virtual HRESULT SetLink(LONG port, LONG enabled, LONG speed, LONG usbToSerial) = 0;
};

struct IQorDevice : IUnknown {
  virtual HRESULT GetDeviceProperties(IQorPropertyBag** bag) = 0;
  // "QORDESKTOPCHANNEL" gives the desktop channel.
  virtual HRESULT AcquireInterface(const WCHAR* name, IUnknown** object) = 0;
};

// 0xFFFF on, 0 off.
struct IQorSerialBypass : IUnknown {
  virtual HRESULT SetSerialBypass(LONG value) = 0;
};

struct IQorDevice4 : IUnknown {
  virtual HRESULT MTPSwitchRequest() = 0;
};

// The desktop channel: protocols told apart by a one-byte id. Its events
// ("OnData", "OnDisconnected", "OnPasswordRequried",
// "OnPasswordRequriedEx", "OnCheckClientStatus") go by name to IDispatch
// sinks advised on its connection point.
struct IQorDesktopChannel : IUnknown {
  virtual HRESULT Send(BYTE protocolId, const BYTE* bytes, DWORD length) = 0;
  // Marks are -1 when set; nothing queued gives a length of 0.
  virtual HRESULT Receive(BYTE* buffer, DWORD capacity, DWORD* length, LONG* moreFollows, LONG* isStatus,
                          USHORT* status) = 0;
  virtual HRESULT SendReply(DWORD value) = 0;
  virtual HRESULT Password(const WCHAR* text) = 0;
  virtual HRESULT ReleaseChannel() = 0;
  virtual HRESULT GetProtocolId(const WCHAR* name, BYTE* id) = 0;
  virtual HRESULT Connect() = 0;
  virtual HRESULT GetProperties(IQorPropertyBag** bag) = 0;
};

namespace win {

inline constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);

inline constexpr IID IID_IQorPropertyBag = {0x3C9E0201, 0x1B7D, 0x4F62, {0xA4, 0x31, 0x51, 0x4F, 0x52, 0x44, 0x4D, 0x01}};
inline constexpr IID IID_IQorDeviceCollection = {
    0x3C9E0202, 0x1B7D, 0x4F62, {0xA4, 0x31, 0x51, 0x4F, 0x52, 0x44, 0x4D, 0x02}};
inline constexpr IID IID_IQorDeviceManager = {0x3C9E0203, 0x1B7D, 0x4F62, {0xA4, 0x31, 0x51, 0x4F, 0x52, 0x44, 0x4D, 0x03}};
inline constexpr IID IID_IQorDeviceManager3 = {0x3C9E0204, 0x1B7D, 0x4F62, {0xA4, 0x31, 0x51, 0x4F, 0x52, 0x44, 0x4D, 0x04}};
inline constexpr IID IID_IQorDeviceManager5 = {0x3C9E0205, 0x1B7D, 0x4F62, {0xA4, 0x31, 0x51, 0x4F, 0x52, 0x44, 0x4D, 0x05}};
inline constexpr IID IID_IQorSerialLinks = {0x3C9E0206, 0x1B7D, 0x4F62, {0xA4, 0x31, 0x51, 0x4F, 0x52, 0x44, 0x4D, 0x06}};
inline constexpr IID IID_IQorDevice = {0x3C9E0207, 0x1B7D, 0x4F62, {0xA4, 0x31, 0x51, 0x4F, 0x52, 0x44, 0x4D, 0x07}};
inline constexpr IID IID_IQorSerialBypass = {0x3C9E0208, 0x1B7D, 0x4F62, {0xA4, 0x31, 0x51, 0x4F, 0x52, 0x44, 0x4D, 0x08}};
inline constexpr IID IID_IQorDevice4 = {0x3C9E0209, 0x1B7D, 0x4F62, {0xA4, 0x31, 0x51, 0x4F, 0x52, 0x44, 0x4D, 0x09}};
inline constexpr IID IID_IQorDesktopChannel = {0x3C9E020A, 0x1B7D, 0x4F62, {0xA4, 0x31, 0x51, 0x4F, 0x52, 0x44, 0x4D, 0x0A}};
// The dispatch event interfaces of the manager and of the desktop channel.
inline constexpr IID DIID_IQorDeviceManagerEvents = {
    0x3C9E020B, 0x1B7D, 0x4F62, {0xA4, 0x31, 0x51, 0x4F, 0x52, 0x44, 0x4D, 0x0B}};
inline constexpr IID DIID_IQorDesktopChannelEvents = {
    0x3C9E020C, 0x1B7D, 0x4F62, {0xA4, 0x31, 0x51, 0x4F, 0x52, 0x44, 0x4D, 0x0C}};

// Manager event numbers.
inline constexpr DISPID DISPID_DEVICE_ATTACHED = 1;
inline constexpr DISPID DISPID_DEVICE_DETACHED = 2;
inline constexpr DISPID DISPID_CLIENT_QUERY = 3;

inline constexpr LONG kChannelSinkSelector = 0xF001;

}  // namespace win
