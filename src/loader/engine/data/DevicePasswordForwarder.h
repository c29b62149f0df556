#pragma once
// The progress callback that the engine hands to the data layer with the
// front end's level-4 interface as its value: the device's waiting notices
// (events 1 and 2) become loader events of that interface.

#include <cstdint>

class LoaderSink5;

void ForwardDevicePasswordEvent(uintptr_t value, uint32_t event);

inline uintptr_t DevicePasswordForwarderValue(LoaderSink5* sink) { return reinterpret_cast<uintptr_t>(sink); }
