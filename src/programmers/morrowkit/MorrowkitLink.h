#pragma once
// The one link of the process to a device's Java VM: connect, disconnect,
// the log callback and the list of USB device PINs. Not for use from two
// threads at once.

#include <cstdint>

#include "programmers/morrowkit/MorrowkitTypes.h"

class MorrowkitPort;

// Kind 3: the USB device with the PIN (0: the first one); any other kind:
// the COM port with that number. Speed -1 skips the speed check; 9600
// keeps the serial line at 9600.
int loaderConnect(int kind, uint32_t portOrPin, int32_t speed, MorrowkitPasswordCallback password);
// The low byte of the flags asks for a device reset.
int loaderDisconnect(uint32_t flags);
int loaderSetLogCallback(MorrowkitLogCallback callback);
int loaderListDevicePins(uint32_t* pins, uint32_t capacity);

namespace morrowkit {

// The open link's port, or null.
MorrowkitPort* CurrentPort();
// For tests and fuzzing: makes the port the link (an open link is
// disconnected first without a word to the device).
void AdoptPort(MorrowkitPort* port);

}  // namespace morrowkit
