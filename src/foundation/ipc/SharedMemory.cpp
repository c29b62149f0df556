/*
 * Maps a named memory block that several processes can share and keeps a system-wide lock beside
 * it. Create() must succeed first: it fills in the view, the size and the handle, which the other
 * methods depend on. The lock that serialises creation stays with the object, so Lock() and
 * Unlock() use that same one. Close(), which the destructor also runs, returns the object to its
 * empty state and allows another Create().
 */
#include "foundation/ipc/SharedMemory.h"

#include <cstring>
#include <new>

#include "platform/core/Handle.h"
#include "platform/core/LastError.h"
#include "platform/threading/FileMapping.h"
#include "platform/threading/SystemWideLock.h"

namespace {
const char kGuardName[] = "98953C96-D87C-6ced-F4FD-4DF3229C6B71";
constexpr uint32_t kNoLimit = 0xFFFFFFFF;
}  // namespace

CSharedMemory::CSharedMemory() = default;

CSharedMemory::~CSharedMemory() { Close(); }

bool CSharedMemory::Create(uint32_t requested, const char* name, const void* initialData, uint32_t initialLength) {
  if (mapping != nullptr || name == nullptr) return false;
  auto lock = std::unique_ptr<platform::SystemWideLock>(new (std::nothrow) platform::SystemWideLock);
  if (!lock || !lock->Open(kGuardName)) return false;
  platform::LockResult taken = lock->Acquire(kNoLimit);
  // Abandoned still means that the lock is held, so creation goes on.
  if (taken != platform::LockResult::Acquired && taken != platform::LockResult::Abandoned) return false;
  HANDLE handle = win::CreateFileMappingA(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0, requested, name);
  // The last error tells a new block from an existing one, so it is read before another call can
  // change it.
  const bool isNew = handle != nullptr && win::GetLastError() != win::ERROR_ALREADY_EXISTS;
  void* mapped = handle ? win::MapViewOfFile(handle, win::FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
  const uint64_t mappedSize = handle ? platform::FileMappingSize(handle) : 0;
  if (mapped == nullptr || mappedSize > UINT32_MAX) {
    if (mapped) win::UnmapViewOfFile(mapped);
    if (handle) win::CloseHandle(handle);
    lock->Release();
    return false;
  }
  view = static_cast<uint8_t*>(mapped);
  size = static_cast<uint32_t>(mappedSize);
  mapping = handle;
  createdNew = isNew;
  if (createdNew && initialData != nullptr && initialLength != 0)
    std::memcpy(view, initialData, initialLength < size ? initialLength : size);
  // Released only after the initial data is in place, so no other Create() can open the block half
  // filled.
  lock->Release();
  guard = std::move(lock);
  return true;
}

bool CSharedMemory::Write(const void* bytes, uint32_t length, uint32_t* written, uint32_t offset) {
  if (view == nullptr || offset >= size) {
    if (written) *written = 0;
    return false;
  }
  // With size 100, offset 90 and length 20 the count is 10 and the call still succeeds. The check
  // above keeps the subtraction from wrapping.
  const uint32_t count = length < size - offset ? length : size - offset;
  if (count) std::memmove(view + offset, bytes, count);
  if (written) *written = count;
  return true;
}

bool CSharedMemory::Lock(uint32_t timeoutMs) {
  if (!guard) return false;
  switch (guard->Acquire(timeoutMs)) {
    case platform::LockResult::Acquired:
      return true;
    case platform::LockResult::Abandoned:
      // An abandoned lock is already owned here; returning without a release would leave it held.
      guard->Release();
      return false;
    default:
      return false;
  }
}

bool CSharedMemory::Unlock() { return guard && guard->Release(); }

bool CSharedMemory::UnlinkName() { return mapping != nullptr && platform::UnlinkFileMappingName(mapping); }

bool CSharedMemory::Close() {
  guard.reset();
  if (view) win::UnmapViewOfFile(view);
  if (mapping) win::CloseHandle(mapping);
  view = nullptr;
  mapping = nullptr;
  size = 0;
  createdNew = false;
  return true;
}
