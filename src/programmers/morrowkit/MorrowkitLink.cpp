/*
 * Holds the process's one link, with its port, timings and log callback in a single shared state.
 * loaderConnect creates a port and brings it up step by step, the commands then reach it through
 * CurrentPort(), and loaderDisconnect takes leave of the device and drops it. A second connect is
 * refused while a port is set.
 */
#include "programmers/morrowkit/MorrowkitLink.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/com/Apartment.h"
#include "programmers/morrowkit/MorrowkitComPort.h"
#include "programmers/morrowkit/MorrowkitUsbPort.h"

namespace {

struct LinkState {
  MorrowkitPort* port = nullptr;
  int kind = 0;
  MorrowkitLogCallback log;
  MorrowkitTimings timings;
};

// Allocated on first use and never deleted, so it stays usable while static objects are destroyed
// at exit.
LinkState& State() {
  static LinkState* state = new LinkState;
  return *state;
}

// Closes the port before destroying it, and clears the pointer so that a repeated call does
// nothing and a new connect is possible.
void DropPort(uint32_t flags) {
  LinkState& s = State();
  if (!s.port) return;
  s.port->Close(flags);
  s.port->Destroy();
  s.port = nullptr;
}

}  // namespace

void MorrowkitSetTimings(const MorrowkitTimings& timings) { State().timings = timings; }

MorrowkitTimings MorrowkitGetTimings() { return State().timings; }

void MorrowkitLog(const char* format, ...) {
  const MorrowkitLogCallback& log = State().log;
  // Without a callback nothing is formatted. Longer messages are cut to 1023 characters.
  if (!log) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  log(line);
}

void MorrowkitPort::SendRefusal(uint8_t reason) {
  Purge();
  SendFrame(MorrowkitFrameHeader{morrowkit::kRefusal, reason, 0}, nullptr);
}

bool MorrowkitPort::SendCommand(uint8_t command, uint8_t subCommand) {
  return SendFrame(MorrowkitFrameHeader{command, subCommand, 0}, nullptr);
}

int loaderConnect(int kind, uint32_t portOrPin, int32_t speed, MorrowkitPasswordCallback password) {
  LinkState& s = State();
  if (s.port) return morrowkit::kLinkOpen;
  s.kind = kind;
  if (kind == morrowkit::kUsbPortKind)
    s.port = new (std::nothrow) MorrowkitUsbPort(std::move(password), s.timings);
  else
    s.port = new (std::nothrow) MorrowkitComPort(speed, std::move(password), s.timings);
  if (!s.port) return morrowkit::kNoPortObject;
  int result = morrowkit::kOk;
  // A speed of -1 skips this check. The steps run in this order and the first failure decides the
  // result.
  if (speed != -1 && !s.port->IsSpeedSupported(speed))
    result = morrowkit::kSpeedNotSupported;
  else if (!s.port->Open(portOrPin, 2048))
    result = morrowkit::kOpenFailed;
  else if (!s.port->Synchronise())
    result = morrowkit::kSyncFailed;
  else if (!s.port->Handshake())
    result = morrowkit::kHandshakeFailed;
  // A port that failed part way is dropped, or the next connect would return kLinkOpen.
  if (result != morrowkit::kOk) DropPort(0);
  return result;
}

int loaderDisconnect(uint32_t flags) {
  LinkState& s = State();
  if (!s.port) return 0;
  s.port->Purge();
  uint32_t reset = 0;
  // The reset bit is set only if a reply to the goodbye arrives, and then by the low byte of flags
  // or by the device's own wish.
  if (s.port->SendCommand(morrowkit::kBye, 0)) {
    MorrowkitFrameHeader reply;
    uint8_t payload[morrowkit::kMaxPayload];
    if (s.port->ReceiveFrame(&reply, payload, morrowkit::kMaxPayload))
      reset = ((flags & 0xFF) != 0 || reply.command == morrowkit::kResetWanted) ? 1 : 0;
  }
  // The upper bits pass unchanged: flags 0x102 become 0x101 after a reply and 0x100 without one.
  DropPort((flags & ~0xFFu) | reset);
  return 0;
}

int loaderSetLogCallback(MorrowkitLogCallback callback) {
  State().log = std::move(callback);
  return 0;
}

int loaderListDevicePins(uint32_t* pins, uint32_t capacity) {
  win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  win::ComPtr<IUsbDeviceManager> manager = MorrowkitMakeUsbManager();
  if (!manager) return morrowkit::kOpenFailed;
  win::ComPtr<IUsbDevices> devices;
  LONG count = 0;
  if (win::FAILED(manager->get_Devices(devices.Receive())) || win::FAILED(devices->get_Count(&count)) || count <= 0)
    return morrowkit::kOpenFailed;
  // Checked before the loop, so nothing is written when the array is too small.
  if (static_cast<uint32_t>(count) > capacity) return morrowkit::kBufferTooSmall;
  for (LONG i = 0; i < count; ++i) {
    win::ComPtr<IUsbDevice> device;
    uint32_t pin = 0;
    if (win::SUCCEEDED(devices->get_Item(i, device.Receive())) && MorrowkitDevicePin(device.get(), &pin))
      pins[i] = pin;
  }
  return morrowkit::kOk;
}

namespace morrowkit {

MorrowkitPort* CurrentPort() { return State().port; }

// Takes ownership: the previous port is closed and destroyed first, and this one will be by a
// later DropPort.
void AdoptPort(MorrowkitPort* port) {
  DropPort(0);
  State().port = port;
}

}  // namespace morrowkit
