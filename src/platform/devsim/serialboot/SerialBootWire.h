#pragma once
// A serial-boot device on the simulator's in-memory serial line: the
// host's end as a serial port, the boot code run on the device's thread.

#include <memory>

#include "platform/serial/SerialPort.h"

namespace devsim {

class SimulatedDevice;

// Null when the device has no serial-boot settings or its memory cannot
// be opened. A later call for the same device replaces the line.
std::unique_ptr<platform::SerialPort> OpenSerialBootWire(const std::shared_ptr<SimulatedDevice>& device);

}  // namespace devsim
