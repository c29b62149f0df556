#pragma once
// The connection request copied into every DeviceProgrammer::Connect.

#include <cstdint>
#include <string>

#include "platform/core/Wipe.h"

struct ConnectParams {
  static constexpr int kSerial = 1;
  static constexpr int kUsb = 2;

  int kind = 0;
  uint32_t pin = 0;  // of a USB device; 0 when the GUID chooses it
  int port = 0;      // COM port number of a serial device
  int baudRate = 0;
  std::u16string deviceGuid;
  std::string password;  // given in advance; empty when none
  // The window the web-service download dialogs are owned by (a client's
  // window id, kept as it came).
  uintptr_t parentWindow = 0;

  ConnectParams() = default;
  ConnectParams(const ConnectParams&) = default;
  ConnectParams& operator=(const ConnectParams&) = default;
  // The password does not outlive a copy in freed memory.
  ~ConnectParams() { platform::WipeString(password); }
};
