#pragma once
// The folder of one simulated device below $LOADER_HOME/devices/<name>/
// (0700): "identity", "state" (the mode), "faults", "bootrom-metrics.bin",
// "events.log" and "files/". A "lock" file, held with flock, gives the
// device to one process at a time.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/devsim/device/DeviceIdentity.h"
#include "platform/devsim/simulator/Faults.h"

namespace devsim {

// One path component of letters, digits, "-" and "_", not beginning with
// "-" (it would read as an option).
bool IsValidDeviceName(const std::string& name);

// $LOADER_HOME/devices, made owner-only when missing.
std::filesystem::path DevicesFolder();
std::filesystem::path DeviceFolderPath(const std::string& name);

// The names of the device folders, sorted.
std::vector<std::string> ListDeviceNames();

// Whether the device's folder is a folder of this user and no symbolic
// link (nor is the devices folder): nothing is read or written through a
// link. False with the reason.
bool IsPlainDeviceFolder(const std::string& name, std::string* error);

// Makes an owner-only folder; an existing one must be a folder of this
// user, not a link.
bool MakePrivateFolder(const std::filesystem::path& path);

// The descriptor holding the device's lock, or -1 when another open holds
// it (or the folder is missing).
int TryLockDevice(const std::string& name);
void UnlockDevice(int fd);

// Makes the folder with its files; false with a reason when the name is
// invalid or taken.
bool CreateDeviceFolder(const std::string& name, const DeviceIdentity& identity, DeviceMode mode,
                        const std::vector<uint8_t>& bootromMetrics, std::string* error);
// Errors name the file: "identity: ...", "state: ...".
bool ReadIdentityFile(const std::string& name, DeviceIdentity* identity, std::string* error);
bool ReadDeviceFolder(const std::string& name, DeviceIdentity* identity, DeviceMode* mode, std::string* error);
bool WriteIdentity(const std::string& name, const DeviceIdentity& identity);
bool WriteMode(const std::string& name, DeviceMode mode);
std::vector<uint8_t> ReadBootromMetrics(const std::string& name);

// Faults of the file; lines that do not parse go to *skipped.
std::vector<Fault> ReadFaults(const std::string& name, std::vector<std::string>* skipped);
bool WriteFaults(const std::string& name, const std::vector<Fault>& faults);

void AppendEvent(const std::string& name, const std::string& line);
std::vector<std::string> ReadEvents(const std::string& name);

// Removes the whole folder (the caller holds the lock).
bool RemoveDeviceFolder(const std::string& name);

// Writes the whole file owner-only through a temporary file; links are
// never followed.
bool WritePrivateFile(const std::filesystem::path& path, const std::string& content);
bool ReadWholeFile(const std::filesystem::path& path, std::string* content);

}  // namespace devsim
