#pragma once
// The frame transport over the USB device manager's named packet channels:
// finds the device among the attached ones (by a property's value, or the
// only one), waits for it to come back after a reset, and answers the
// channel's password challenge through the notifier.

#include <cstdint>

#include "cfp/transport/Transport.h"
#include "platform/core/WinTypes.h"

namespace QOR_CFP {

class Notifier;

// Waits of the driver; tests shorten them.
struct USBDriverTimings {
  int closeChannelWaitMs = 1000;
  int defaultTimeoutMs = 10000;
  // How long a tool-authentication client may take to answer.
  int toolAuthTimeoutMs = 60000;
};

class USBDriver : public Transport {
 public:
  using Transport::Open;
  // The device selection: a property's name and the values a full-speed
  // and a high-speed device report. 4 when one is null.
  virtual int Open(const WCHAR* propertyName, const WCHAR* firstValue, const WCHAR* secondValue) = 0;
  // Later opens take the only attached device.
  virtual int UseAnyDevice() = 0;
  // True when the time passed without an abort or a closed channel.
  virtual bool Wait(int milliseconds) = 0;

 protected:
  USBDriver() : Transport(kTransportUsb) {}
};

// Null when memory runs out. Nothing is opened yet.
Transport* CreateUSBDriver(Notifier* notifier);
USBDriver* CreateUSBDriver(Notifier* notifier, const USBDriverTimings& timings);

// Result codes of the driver beyond the engine's common ones.
enum USBDriverResult : int {
  kUsbNoDeviceManager = 36,
  kUsbChannelUnavailable = 34,
  kUsbChannelAlreadyOpen = 35,
  kUsbWriteFailed = 38,
  kUsbPropertiesUnreadable = 40,
  kUsbNukeChannelRefused = 41,
};

}  // namespace QOR_CFP
