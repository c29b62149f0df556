#pragma once
// While the engine works on a device it stops the device from receiving
// external data: the device manager's serial bypass and the device's radios
// go off, and exactly what was turned off comes back on when the operation
// asks for it, or for every remaining device when the engine ends.

#include <cstdint>
#include <map>

namespace desktop_device_connection {
class IDeviceMonitor;
}

// Switches a device's radios: `radioState` receives the radios that were
// active when turning them off, and gives the set to restore when turning
// them on.
class IExternalDataChannelEnabler {
 public:
  virtual ~IExternalDataChannelEnabler() = default;
  virtual int EnableRadio(uint32_t pin, bool on, uint32_t* radioState) = 0;
};

class ExternalDataReception {
 public:
  // What a record says was turned off.
  static constexpr uint32_t kRadiosOff = 1;
  static constexpr uint32_t kSerialBypassOff = 2;
  // PIN 0, or a restore of a PIN with no record.
  static constexpr int kUnknownDevice = 5;

  struct Record {
    uint32_t turnedOff = 0;
    uint32_t radioState = 0;
  };

  ExternalDataReception() = default;
  virtual ~ExternalDataReception();
  ExternalDataReception(const ExternalDataReception&) = delete;
  ExternalDataReception& operator=(const ExternalDataReception&) = delete;

  // Keeps the radio switch (not owned) and the monitor (consumes the
  // caller's reference, releasing the one held before), and tells the
  // device manager that the external data is now managed here.
  void Attach(IExternalDataChannelEnabler* radioSwitch, desktop_device_connection::IDeviceMonitor* monitor);
  // Stop (enable false) or restore (enable true) one device: 0, 5 for PIN 0
  // or a restore with no record, or the radio switch's result.
  int Enable(uint32_t pin, bool enable);
  // Restores every recorded device: the last non-zero result, else 0.
  int RestoreAll();
  // RestoreAll, forget the records and the radio switch, and give the
  // external data back to the device manager.
  void Shutdown();

  bool HasRecord(uint32_t pin) const { return records_.count(pin) != 0; }
  const std::map<uint32_t, Record>& Records() const { return records_; }

 private:
  desktop_device_connection::IDeviceMonitor* monitor_ = nullptr;
  IExternalDataChannelEnabler* radioSwitch_ = nullptr;
  bool managing_ = false;  // the device manager's property was taken
  std::map<uint32_t, Record> records_;
};
