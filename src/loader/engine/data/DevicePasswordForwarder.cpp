/*
 * Drops any event without a sink, and any event other than 1 and 2.
 */
#include "loader/engine/data/DevicePasswordForwarder.h"

#include "loader/engine/LoaderSink.h"

void ForwardDevicePasswordEvent(uintptr_t value, uint32_t event) {
  if (!value || (event != 1 && event != 2)) return;
  reinterpret_cast<LoaderSink5*>(value)->HandleLoaderEvent(static_cast<int>(event));
}
