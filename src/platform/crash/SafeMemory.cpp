#include "platform/crash/SafeMemory.h"

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

size_t SafeReadMemory(uintptr_t address, void* out, size_t length) {
  if (length == 0 || address == 0) return 0;
  // The kernel copies for us and stops at the first unmapped page; a
  // partial copy returns the count of bytes that were readable.
  size_t done = 0;
  while (done < length) {
    iovec local{static_cast<char*>(out) + done, length - done};
    iovec remote{reinterpret_cast<void*>(address + done), length - done};
    long n = syscall(SYS_process_vm_readv, static_cast<long>(getpid()), &local, 1UL, &remote, 1UL, 0UL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool SafeReadWord(uintptr_t address, uint64_t& out) {
  return SafeReadMemory(address, &out, sizeof out) == sizeof out;
}

bool SafeReadDword(uintptr_t address, uint32_t& out) {
  return SafeReadMemory(address, &out, sizeof out) == sizeof out;
}

}  // namespace platform
