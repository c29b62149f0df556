/*
 * Sets up a simulated device in boot mode for a test and serves it on a port, then removes it
 * again. The constructor creates the device folder, settings and memory, locks the device and
 * starts the server, stopping at the first step that fails. The other methods look at or change
 * the device through its name, its journals and its memory, and the destructor undoes the setup.
 */
#include "serial_programmer/support/SerialBootFixture.h"

#include <cstdio>

#include "foundation/digest/Sha1Digest.h"
#include "platform/devsim/device/DeviceFolder.h"

namespace flintmark_test {

// Keeps the low 8 bits of each value, so bytes like 0xC0 can be listed without casts.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

SerialBootFixture::SerialBootFixture(const devsim::SerialBootSettings& settings, const std::string& password,
                                     int port, const std::string& name)
    : name_(name), port_(port), settings_(settings) {
  devsim::DeviceIdentity id;
  // Derived from the port, so fixtures on different ports get different pins and GUIDs: port 1
  // gives 0x2A000001.
  id.pin = 0x2A000000u + static_cast<uint32_t>(port);
  char guid[40];
  std::snprintf(guid, sizeof guid, "{%08X-0000-4000-8000-0000000000B0}", id.pin);
  id.guid = guid;
  id.connector = 1;
  id.port = static_cast<uint32_t>(port);
  id.hardwareId = settings.hardwareId;
  if (!password.empty()) {
    uint8_t digest[20];
    Sha1WithPrefix(password.data(), password.size(), digest, sizeof digest);
    char hex[41];
    // Each call writes two digits and a zero that the next one overwrites; the last zero lands in
    // hex[40].
    for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    id.passwordSha1 = hex;
  }
  if (!devsim::CreateDeviceFolder(name, id, devsim::DeviceMode::Bootrom, {}, &error_)) return;
  if (!devsim::WriteSerialBootSettings(name, settings) ||
      !devsim::PrepareSerialBootMemory(name, settings, &error_))
    return;
  int lock = devsim::TryLockDevice(name);
  if (lock < 0) {
    error_ = "device held";
    return;
  }
  device_ = std::make_shared<devsim::SimulatedDevice>(name, id, devsim::DeviceMode::Bootrom, lock);
  // Emptied before the server starts, so the journal holds only this fixture's traffic.
  devsim::ClearSerialBootJournal(name);
  server_ = devsim::SerialBootServer::Start(device_, port, &error_);
}

SerialBootFixture::~SerialBootFixture() {
  // The server goes before the device it serves, and both before the folder is deleted. The error
  // code keeps a failed removal from throwing out of the destructor.
  server_.reset();
  device_.reset();
  devsim::ClearSerialBootJournal(name_);
  std::error_code ec;
  std::filesystem::remove_all(devsim::DeviceFolderPath(name_), ec);
}

void SerialBootFixture::AddFault(const std::string& kind, std::vector<int64_t> args) {
  // The fault kinds are registered before one is added. This needs a fixture whose constructor got
  // as far as creating the device.
  devsim::RegisterSerialBootFaultKinds();
  device_->Faults().Add(devsim::Fault{devsim::kSerialBootChannel, kind, std::move(args)});
}

std::vector<devsim::SerialBootUnit> SerialBootFixture::Journal() const { return devsim::SerialBootJournal(name_); }

void SerialBootFixture::ClearJournal() const { devsim::ClearSerialBootJournal(name_); }

// Only what the host sent and the device received: answers and dropped units are left out.
std::vector<std::vector<uint8_t>> SerialBootFixture::HostUnits() const {
  std::vector<std::vector<uint8_t>> out;
  for (const devsim::SerialBootUnit& unit : Journal())
    if (!unit.toHost && !unit.dropped) out.push_back(unit.bytes);
  return out;
}

std::vector<devsim::FlashJournalEntry> SerialBootFixture::FlashJournal() const {
  return devsim::ReadFlashJournal(devsim::DeviceFolderPath(name_));
}

std::vector<uint8_t> SerialBootFixture::ReadMemory(uint32_t address, uint32_t length) const {
  std::vector<uint8_t> out(length);
  // A failed read gives an empty vector, so a caller can tell it from memory of the requested
  // length.
  if (!devsim::ReadSerialBootMemory(name_, settings_, address, length, out.data())) out.clear();
  return out;
}

bool SerialBootFixture::WriteMemory(uint32_t address, const std::vector<uint8_t>& bytes) const {
  return devsim::WriteSerialBootMemory(name_, settings_, address, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// May be called more than once. The device and its folder stay until the destructor, so memory can
// still be examined afterwards.
void SerialBootFixture::StopServing() {
  if (server_) server_->Stop();
  server_.reset();
}

}  // namespace flintmark_test
