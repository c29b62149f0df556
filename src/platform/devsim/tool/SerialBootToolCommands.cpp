/*
 * Creates, shows, changes and serves simulated devices that run serial boot code. Options and
 * key/value pairs go through SetSerialBootSetting into a settings object, which is then written to
 * the device folder; the same settings accompany each access to the device's memory. Changes made
 * by SerialBootCommand check their input before taking the device lock, so a usage error never
 * depends on whether the device is busy. ServeSerialBoot is entered with the lock already held and
 * keeps the device running until a signal or a hangup.
 */
#include "SerialBootToolCommands.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <memory>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/serialboot/SerialBootChain.h"
#include "platform/devsim/serialboot/SerialBootDevice.h"
#include "platform/devsim/serialboot/SerialBootServer.h"
#include "platform/devsim/simulator/SimulatedDevice.h"

namespace devsim_tool {

namespace {

constexpr int kOk = 0, kUsage = 1, kFailed = 2, kHeld = 3;
// Local to this source file and separate from the flag of the same name in the Java commands.
// ServeSerial installs no handlers before it branches to ServeSerialBoot, so these are the ones in
// effect there.
std::atomic<bool> stopServing{false};
void StopServing(int) { stopServing = true; }

// Little-endian: the bytes 5F A0 0A F5 give 0xF50AA05F. The top byte is widened to unsigned first,
// because shifting it as an int could run into the sign bit.
uint32_t Word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

int PlantDeviceBlock(const std::string& name, const devsim::SerialBootSettings& settings, const std::string& hex) {
  uint8_t block[devsim::kSerialBootDeviceBlockSize];
  // The exact length is checked first, which keeps every index in the loop within the string.
  bool ok = hex.size() == 2 * sizeof block;
  for (size_t i = 0; ok && i < sizeof block; ++i) {
    unsigned value = 0;
    // sscanf alone would accept a blank or a sign, as in "+5", so both characters must also be hex
    // digits.
    ok = std::sscanf(hex.c_str() + 2 * i, "%2x", &value) == 1 && std::isxdigit(static_cast<unsigned char>(hex[2 * i])) &&
         std::isxdigit(static_cast<unsigned char>(hex[2 * i + 1]));
    block[i] = static_cast<uint8_t>(value);
  }
  if (!ok) {
    std::cerr << "loader-devsim: device-block takes 48 hex digits\n";
    return kUsage;
  }
  int lock = devsim::TryLockDevice(name);
  if (lock < 0) {
    std::cerr << "loader-devsim: " << name << " is held by a running process\n";
    return kHeld;
  }
  ok = devsim::PlantSerialBootDeviceBlock(name, settings, block);
  devsim::UnlockDevice(lock);
  if (!ok) {
    std::cerr << "loader-devsim: the device block cannot be written\n";
    return kFailed;
  }
  return kOk;
}

}  // namespace

// False covers both an unknown option and a rejected value. The caller tells them apart by *error,
// which is emptied for an unknown option.
bool SerialBootCreateOption(const std::string& option, const std::string& value, devsim::SerialBootSettings* settings,
                            std::string* error) {
  if (option == "--flash-type") return devsim::SetSerialBootSetting(settings, "flash-type", value, error);
  if (option == "--boot-version") return devsim::SetSerialBootSetting(settings, "boot-version", value, error);
  if (error) error->clear();
  return false;
}

// The settings go first and the memory is prepared from them. If the second step fails, the
// settings written by the first are not removed here.
bool WriteSerialBootPreset(const std::string& name, const devsim::SerialBootSettings& settings, std::string* error) {
  if (!devsim::WriteSerialBootSettings(name, settings)) {
    if (error) *error = "serialboot cannot be written";
    return false;
  }
  return devsim::PrepareSerialBootMemory(name, settings, error);
}

// args must hold at least the device name, since args[0] is read before the count is looked at.
// With the name alone it prints the state; otherwise it needs exactly four arguments.
int SerialBootCommand(const std::vector<std::string>& args) {
  const std::string& name = args[0];
  std::string error;
  devsim::SerialBootSettings settings;
  if (!devsim::IsPlainDeviceFolder(name, &error) || !devsim::ReadSerialBootSettings(name, &settings, &error)) {
    std::cerr << "loader-devsim: " << name << ": " << error << "\n";
    return kFailed;
  }
  if (args.size() == 1) {
    std::cout << devsim::FormatSerialBootSettings(settings);
    // Room for 16 entries of 48 bytes each.
    uint8_t table[768];
    if (devsim::ReadSerialBootMemory(name, settings, 0x3FF4010, sizeof table, table)) {
      // Goes from the highest index down and stops at the first match, so at most one entry is
      // printed.
      for (int i = 15; i >= 0; --i) {
        const uint8_t* e = table + i * 48;
        // An entry counts only if its first word matches and the low two bits of its word at 44
        // are 2: a word of 6 passes, 7 does not.
        if (Word(e) != 0xF50AA05Fu || (Word(e + 44) & 3) != 2) continue;
        // The three block values are 16-bit little-endian and printed in decimal: bytes 34 12 give
        // 4660.
        std::cout << "entry " << i << " = file " << Hex(Word(e + 8)) << "-" << Hex(Word(e + 12)) << " os "
                  << Hex(Word(e + 16)) << "-" << Hex(Word(e + 20)) << " blocks " << (e[24] | e[25] << 8) << " "
                  << (e[26] | e[27] << 8) << " " << (e[28] | e[29] << 8) << " crc " << Hex(Word(e + 40)) << "\n";
        break;
      }
    }
    uint8_t marker[4];
    // Shown as signed, so four FF bytes print as -1.
    if (devsim::ReadSerialBootMemory(name, settings, 0x3FF6000, 4, marker))
      std::cout << "marker = " << static_cast<int32_t>(Word(marker)) << "\n";
    devsim::SerialBootChain chain;
    // Memory or a chain that cannot be read just leaves its lines out; the command still returns
    // kOk.
    if (devsim::ReadSerialBootChain(name, settings, &chain, &error)) std::cout << devsim::FormatSerialBootChain(chain);
    return kOk;
  }
  if (args.size() != 4 || args[1] != "set") {
    std::cerr << "loader-devsim: serial-boot takes a name, or a name, set, a key and a value\n";
    return kUsage;
  }
  // Handled apart because the block is planted through its own call and is not a key of the
  // settings.
  if (args[2] == "device-block") return PlantDeviceBlock(name, settings, args[3]);
  // Changes only the copy in memory, so a rejected key or value leaves the stored settings as they
  // were.
  if (!devsim::SetSerialBootSetting(&settings, args[2], args[3], &error)) {
    std::cerr << "loader-devsim: " << error << "\n";
    return kUsage;
  }
  int lock = devsim::TryLockDevice(name);
  if (lock < 0) {
    std::cerr << "loader-devsim: " << name << " is held by a running process\n";
    return kHeld;
  }
  bool ok = devsim::WriteSerialBootSettings(name, settings);
  devsim::UnlockDevice(lock);
  if (!ok) {
    std::cerr << "loader-devsim: serialboot cannot be written\n";
    return kFailed;
  }
  return kOk;
}

int ServeSerialBoot(const std::string& name, int lock) {
  devsim::DeviceIdentity id;
  devsim::DeviceMode mode;
  std::string error;
  if (!devsim::ReadDeviceFolder(name, &id, &mode, &error)) {
    devsim::UnlockDevice(lock);
    std::cerr << "loader-devsim: " << error << "\n";
    return kFailed;
  }
  devsim::RegisterSerialBootFaultKinds();
  // Until this point a failure must unlock by hand; afterwards the device carries the lock.
  auto device = std::make_shared<devsim::SimulatedDevice>(name, id, mode, lock);
  device->LoadFaults();
  std::unique_ptr<devsim::SerialBootServer> server =
      devsim::SerialBootServer::Start(device, static_cast<int>(id.port), &error);
  if (!server) {
    std::cerr << "loader-devsim: " << error << "\n";
    return kFailed;
  }
  signal(SIGTERM, StopServing);
  signal(SIGINT, StopServing);
  std::cout << server->LinkPath() << std::endl;
  while (!stopServing && !server->HungUp()) ::usleep(50000);
  // Reached after a signal or once HungUp reports true, and both count as success. The loop looks
  // at the two conditions about every 50 ms.
  server->Stop();
  return kOk;
}

}  // namespace devsim_tool
