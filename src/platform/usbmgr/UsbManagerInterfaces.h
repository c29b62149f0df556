#pragma once
// The USB device manager server's interfaces: the manager and its device
// list, devices with their properties, named packet channels and the event
// interfaces of both. Our own declarations of what the callers use.

#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

struct IUsbDevice;
struct IUsbDevices;
struct IUsbProperties;
struct IUsbProperty;
struct IChannel;

// First fields of a channel's parameter record: the largest packet the
// channel sends (to the device) and the largest it receives.
struct ChannelParams {
  uint16_t maxTransmitUnit;
  uint16_t maxReceiveUnit;
  uint32_t reserved;
};

struct IDeviceManagerEvents : IUnknown {
  virtual HRESULT DeviceConnect(IUsbDevice* device) = 0;
  virtual HRESULT DeviceDisconnect(IUsbDevice* device) = 0;
};

// Three further notifications, acknowledged and ignored by the callers.
struct IDeviceManagerNotification : IDeviceManagerEvents {
  virtual HRESULT DeviceNotify1(LONG value) = 0;
  virtual HRESULT DeviceNotify2(LONG value) = 0;
  virtual HRESULT DeviceNotify3(LONG value) = 0;
};

struct IChannelEvents : IUnknown {
  virtual HRESULT CheckClientStatus() = 0;
  // Answered with the 20-byte SHA-1 of the password; a failed answer
  // refuses the password.
  virtual HRESULT OnChallenge(LONG attemptsLeft, BYTE* digest) = 0;
  virtual HRESULT OnNewData() = 0;
  virtual HRESULT OnClose() = 0;
};

struct IChannelEventsEx : IChannelEvents {
  virtual HRESULT OnChallengeEx(LONG maximumAttempts, LONG attemptsLeft, BYTE* digest) = 0;
  virtual HRESULT OnChannelNotify(LONG value) = 0;
};

// Tool authentication: the challenge bytes and a buffer for the answer
// (its capacity in, its length out).
struct IChannelAuthEvents : IUnknown {
  virtual HRESULT OnAuthChallenge(const BYTE* challenge, DWORD length, BYTE* answer, DWORD* answerLength) = 0;
};

struct IUsbDeviceManager : IUnknown {
  virtual HRESULT get_Devices(IUsbDevices** devices) = 0;
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
};

struct IUsbDevices : IUnknown {
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT get_Item(LONG index, IUsbDevice** device) = 0;
};

struct IUsbDevice : IUnknown {
  virtual HRESULT get_Properties(IUsbProperties** properties) = 0;
  // The sink gets the channel's events; it may also offer
  // IChannelAuthEvents.
  virtual HRESULT OpenChannel(const WCHAR* name, IUnknown* sink, IChannel** channel) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Equals(IUsbDevice* other, VARIANT_BOOL* same) = 0;
};

struct IUsbProperties : IUnknown {
  virtual HRESULT get_Count(LONG* count) = 0;
  // By name (VT_BSTR) or by index (VT_I4).
  virtual HRESULT get_Item(VARIANT key, IUsbProperty** property) = 0;
};

struct IUsbProperty : IUnknown {
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_Value(VARIANT* value) = 0;
};

// A packet channel. Reads never wait: a length of 0 means nothing is
// queued. Releasing the last reference closes the channel.
struct IChannel : IUnknown {
  virtual HRESULT get_Params(ChannelParams* params) = 0;
  virtual HRESULT ReadPacket(BYTE* buffer, DWORD capacity, DWORD* length) = 0;
  virtual HRESULT WritePacket(const BYTE* buffer, DWORD length) = 0;
};

struct IChannel_300 : IChannel {
  virtual HRESULT GetWriteQueueInfo(DWORD* packets, DWORD* bytes) = 0;
};

namespace win {

inline constexpr IID IID_IDeviceManagerEvents = {0x5A7F0101, 0x6E21, 0x4C3A, {0x9B, 0x10, 0x41, 0x55, 0x42, 0x4D, 0x47, 0x01}};
inline constexpr IID IID_IDeviceManagerNotification = {
    0x5A7F0102, 0x6E21, 0x4C3A, {0x9B, 0x10, 0x41, 0x55, 0x42, 0x4D, 0x47, 0x02}};
inline constexpr IID IID_IChannelEvents = {0x5A7F0103, 0x6E21, 0x4C3A, {0x9B, 0x10, 0x41, 0x55, 0x42, 0x4D, 0x47, 0x03}};
inline constexpr IID IID_IChannelEventsEx = {0x5A7F0104, 0x6E21, 0x4C3A, {0x9B, 0x10, 0x41, 0x55, 0x42, 0x4D, 0x47, 0x04}};
inline constexpr IID IID_IChannelAuthEvents = {0x5A7F0105, 0x6E21, 0x4C3A, {0x9B, 0x10, 0x41, 0x55, 0x42, 0x4D, 0x47, 0x05}};
inline constexpr IID IID_IUsbDeviceManager = {0x5A7F0106, 0x6E21, 0x4C3A, {0x9B, 0x10, 0x41, 0x55, 0x42, 0x4D, 0x47, 0x06}};
inline constexpr IID IID_IUsbDevices = {0x5A7F0107, 0x6E21, 0x4C3A, {0x9B, 0x10, 0x41, 0x55, 0x42, 0x4D, 0x47, 0x07}};
inline constexpr IID IID_IUsbDevice = {0x5A7F0108, 0x6E21, 0x4C3A, {0x9B, 0x10, 0x41, 0x55, 0x42, 0x4D, 0x47, 0x08}};
inline constexpr IID IID_IUsbProperties = {0x5A7F0109, 0x6E21, 0x4C3A, {0x9B, 0x10, 0x41, 0x55, 0x42, 0x4D, 0x47, 0x09}};
inline constexpr IID IID_IUsbProperty = {0x5A7F010A, 0x6E21, 0x4C3A, {0x9B, 0x10, 0x41, 0x55, 0x42, 0x4D, 0x47, 0x0A}};
inline constexpr IID IID_IChannel = {0x5A7F010B, 0x6E21, 0x4C3A, {0x9B, 0x10, 0x41, 0x55, 0x42, 0x4D, 0x47, 0x0B}};
inline constexpr IID IID_IChannel_300 = {0x5A7F010C, 0x6E21, 0x4C3A, {0x9B, 0x10, 0x41, 0x55, 0x42, 0x4D, 0x47, 0x0C}};

}  // namespace win
