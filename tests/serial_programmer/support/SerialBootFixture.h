#pragma once
// A simulated serial-boot device served on a pseudo-terminal from a
// thread of this process and linked as COM<port>.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/devsim/device/FlashStore.h"
#include "platform/devsim/serialboot/SerialBootDevice.h"
#include "platform/devsim/serialboot/SerialBootServer.h"
#include "platform/devsim/serialboot/SerialBootSettings.h"
#include "platform/devsim/simulator/SimulatedDevice.h"

namespace flintmark_test {

class SerialBootFixture {
 public:
  // Makes the device with the settings (and a password when given) and
  // serves it; Ok() tells whether that worked.
  explicit SerialBootFixture(const devsim::SerialBootSettings& settings = {}, const std::string& password = "",
                             int port = 7, const std::string& name = "boot");
  ~SerialBootFixture();

  bool Ok() const { return server_ != nullptr; }
  const std::string& Error() const { return error_; }
  devsim::SimulatedDevice& Device() { return *device_; }
  devsim::SerialBootServer& Server() { return *server_; }
  int Port() const { return port_; }
  void AddFault(const std::string& kind, std::vector<int64_t> args);
  std::vector<devsim::SerialBootUnit> Journal() const;
  void ClearJournal() const;
  // Only what reached the device or the host (dropped units left out).
  std::vector<std::vector<uint8_t>> HostUnits() const;
  std::vector<devsim::FlashJournalEntry> FlashJournal() const;
  std::vector<uint8_t> ReadMemory(uint32_t address, uint32_t length) const;
  bool WriteMemory(uint32_t address, const std::vector<uint8_t>& bytes) const;
  // Stops serving (closes the device's end of the line).
  void StopServing();

 private:
  std::string name_;
  int port_;
  devsim::SerialBootSettings settings_;
  std::string error_;
  std::shared_ptr<devsim::SimulatedDevice> device_;
  std::unique_ptr<devsim::SerialBootServer> server_;
};

std::vector<uint8_t> Bytes(std::initializer_list<int> values);

}  // namespace flintmark_test
