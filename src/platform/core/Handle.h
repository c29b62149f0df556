#pragma once
// Kernel-object stand-in behind every HANDLE: files, events, threads,
// mutexes and mappings derive from it. A handle holds one reference;
// CloseHandle drops it, so an object outlives a handle closed while another
// thread still waits on it.

#include <atomic>

#include "platform/core/WinTypes.h"

namespace win {

class WaitableObject;

class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  // The object as one a wait accepts, or null: every wait and event call
  // asks, so it is a virtual call rather than a dynamic_cast.
  virtual WaitableObject* AsWaitableObject() { return nullptr; }

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  virtual ~KernelObject() = default;

 private:
  std::atomic<int> refs_{1};
};

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Drops the handle's reference; FALSE with ERROR_INVALID_HANDLE for null or
// INVALID_HANDLE_VALUE.
BOOL CloseHandle(HANDLE handle);

// Gives a second handle to the same object (one more reference).
HANDLE DuplicateHandle(HANDLE handle);

}  // namespace win
