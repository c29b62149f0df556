#pragma once
// What the storage backup service takes from its surroundings, replaceable
// as a whole by tests: the one-second sleep of its waits, the device file
// client factory, the free-space query, and a check before every write of
// a cabinet or extracted file. Each is real by default.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device_connection/file_access/DeviceFileAccess.h"

namespace backup_storage {

struct StorageEnvironment {
  // Sleeps the milliseconds.
  std::function<void(uint32_t)> sleep;
  std::function<device_file_access*(device_file_access_notify*)> createClient;
  // Free bytes for the caller at the folder; false with errno.
  std::function<bool(const std::string& folder, uint64_t* freeBytes, int* error)> freeSpace;
  // 0, or the errno the next write is to fail with.
  std::function<int()> writeFault;
};

// The environment in force (the real one unless a test set another).
const StorageEnvironment& CurrentStorageEnvironment();
// Missing members of the given one stay real; null restores the real one.
void SetStorageEnvironment(const StorageEnvironment* environment);
StorageEnvironment RealStorageEnvironment();

// statvfs of the folder, or of its nearest existing parent.
bool QueryFreeSpace(const std::string& folder, uint64_t* freeBytes, int* error);

}  // namespace backup_storage
