#pragma once
// A named shared-memory block of the user's processes (0600, see
// platform/threading/FileMapping.h). One system-wide lock serialises the
// creation of every block, in every process.

#include <cstdint>
#include <memory>

#include "platform/core/WinTypes.h"

namespace platform {
class SystemWideLock;
}

class CSharedMemory {
 public:
  CSharedMemory();
  virtual ~CSharedMemory();
  CSharedMemory(const CSharedMemory&) = delete;
  CSharedMemory& operator=(const CSharedMemory&) = delete;

  // Creates the block, or opens the existing one of that name at its own
  // size (then createdNew is false and the initial data is not written).
  // A new block gets the initial data at offset 0, clipped to the size.
  // False on an object already open, a null name or any failure; nothing
  // stays open then.
  bool Create(uint32_t size, const char* name, const void* initialData, uint32_t initialLength);
  // Copies into the view at the offset, clipped to the end; false (count
  // 0) for an offset at or past the size. Takes no lock.
  bool Write(const void* bytes, uint32_t length, uint32_t* written, uint32_t offset);
  // The guard lock: false on time-out, failure, a holder that ended without
  // unlocking (the lock is then released again) or when closed.
  bool Lock(uint32_t timeoutMs);
  bool Unlock();
  bool Close();

  // Removes the name while the view stays mapped: nobody can open the
  // block by name any more. False when closed or already unlinked.
  bool UnlinkName();

  uint8_t* view = nullptr;
  uint32_t size = 0;  // what was mapped: an existing block keeps its size
  HANDLE mapping = nullptr;
  std::unique_ptr<platform::SystemWideLock> guard;
  bool createdNew = false;
};
