/*
 * Turns a device's serial bypass and radios off and back on, with one record per PIN of what went
 * off. A disable writes or extends the record; an enable takes it out and undoes just the parts it
 * names. Attach comes first, since a disable without monitor and radio switch changes nothing but
 * the record. Shutdown, which the destructor also runs, restores what is still recorded while both
 * are in place.
 */
#include "loader/engine/radio/ExternalDataReception.h"

#include "device_connection/DeviceInterfaces.h"
#include "foundation/managed/ManagedObject.h"
#include "logging/clogger/CLogger.h"

namespace {

constexpr const char* kComponent = "ExternalDataReception::Enable";

// The attached USB device of the PIN, with a reference; null when absent.
desktop_device_connection::IDevice* FindUsbDevice(desktop_device_connection::IDeviceMonitor* monitor, uint32_t pin) {
  if (!monitor) return nullptr;
  desktop_device_connection::IDevice* device = nullptr;
  if (monitor->get_device(pin, desktop_device_connection::TRANSPORT_USB, &device) != 0) return nullptr;
  return device;
}

}  // namespace

ExternalDataReception::~ExternalDataReception() {
  Shutdown();
  if (monitor_) {
    monitor_->Release();
    monitor_ = nullptr;
  }
}

void ExternalDataReception::Attach(IExternalDataChannelEnabler* radioSwitch,
                                   desktop_device_connection::IDeviceMonitor* monitor) {
  // The caller hands over a reference of its own, so attaching the same monitor again survives
  // this Release.
  if (monitor_) monitor_->Release();
  monitor_ = monitor;
  radioSwitch_ = radioSwitch;
  managing_ = true;
  if (monitor_) monitor_->set_manager_flag(false);
}

int ExternalDataReception::Enable(uint32_t pin, bool enable) {
  if (pin == 0) return kUnknownDevice;
  if (!enable) {
    LOG_PRINT(kComponent, 20, "Disable device 0x%X serial bypass", pin);
    Record record;
    record.turnedOff = kSerialBypassOff;
    managed_object_ptr<desktop_device_connection::IDevice> device(FindUsbDevice(monitor_, pin));
    if (device) device->enable_serial_bypass(false);
    int result = kUnknownDevice;
    if (radioSwitch_) {
      result = radioSwitch_->EnableRadio(pin, false, &record.radioState);
      if (result == 0) record.turnedOff |= kRadiosOff;
    }
    auto found = records_.find(pin);
    if (found != records_.end()) {
      // A second disable adds to the first. If the first stored radio state 4 and the second finds
      // the radios already off and reports 0, 4 | 0 keeps the 4 to restore.
      record.turnedOff |= found->second.turnedOff;
      record.radioState |= found->second.radioState;
    }
    records_[pin] = record;
    return result;
  }

  auto found = records_.find(pin);
  if (found == records_.end()) return kUnknownDevice;
  Record record = found->second;
  // Erased before anything is switched: a record gets one restore attempt, and RestoreAll's loop
  // shrinks even when that attempt fails.
  records_.erase(found);
  int result = 0;
  managed_object_ptr<desktop_device_connection::IDevice> device(FindUsbDevice(monitor_, pin));
  if (!device) {
    // Nothing can be switched back on a device that left; its radios stay
    // as the device keeps them.
    LOG_PRINT(kComponent, 10, "Device 0x%X not attached; its serial bypass and radios are not restored", pin);
    return result;
  }
  if (record.turnedOff & kSerialBypassOff) {
    LOG_PRINT(kComponent, 20, "Enable device 0x%X serial bypass", pin);
    device->enable_serial_bypass(true);
  }
  if ((record.turnedOff & kRadiosOff) && radioSwitch_) {
    uint32_t state = record.radioState;
    result = radioSwitch_->EnableRadio(pin, true, &state);
  }
  return result;
}

int ExternalDataReception::RestoreAll() {
  int last = 0;
  while (!records_.empty()) {
    const uint32_t pin = records_.begin()->first;
    int result = Enable(pin, true);
    if (result != 0) last = result;
  }
  return last;
}

void ExternalDataReception::Shutdown() {
  // Has to run before the radio switch is dropped, because the restore goes through it.
  RestoreAll();
  records_.clear();
  radioSwitch_ = nullptr;
  // The flag keeps a second Shutdown, such as the destructor's after an explicit one, from handing
  // control back twice.
  if (managing_ && monitor_) monitor_->set_manager_flag(true);
  managing_ = false;
}
