#include "platform/threading/PointerProbe.h"

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace win {

namespace {

constexpr size_t kChunk = 4096;
// Texts are mostly short: the first read of a string probe is small.
constexpr size_t kFirstStringChunk = 256;

// The own process id, refreshed in a forked child.
std::atomic<pid_t> g_pid{0};

pid_t OwnPid() {
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const int registered = pthread_atfork(nullptr, nullptr, [] { g_pid.store(0); });
    (void)registered;
    pid = getpid();
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// Copies size bytes of the own address space into buffer; false when any
// of them is unreadable.
bool ReadOwn(const void* address, void* buffer, size_t size) {
  iovec local{buffer, size};
  iovec remote{const_cast<void*>(address), size};
  ssize_t got = process_vm_readv(OwnPid(), &local, 1, &remote, 1, 0);
  return got == static_cast<ssize_t>(size);
}

template <typename Char>
BOOL IsBadString(const Char* text, size_t maxChars) {
  if (text == nullptr) return TRUE;
  const uintptr_t start = reinterpret_cast<uintptr_t>(text);
  if (start % alignof(Char) != 0) return TRUE;
  unsigned char buffer[kChunk];
  if (maxChars > SIZE_MAX / sizeof(Char)) maxChars = SIZE_MAX / sizeof(Char);
  size_t bytesLeft = maxChars * sizeof(Char);
  uintptr_t at = start;
  size_t chunk = kFirstStringChunk;
  while (bytesLeft > 0) {
    // Read up to the end of the page at most, never across an unreadable one.
    size_t toPageEnd = kChunk - (at % kChunk);
    size_t size = toPageEnd < bytesLeft ? toPageEnd : bytesLeft;
    if (size > chunk) size = chunk;
    chunk = kChunk;
    if (!ReadOwn(reinterpret_cast<const void*>(at), buffer, size)) return TRUE;
    for (size_t i = 0; i + sizeof(Char) <= size; i += sizeof(Char)) {
      Char c;
      std::memcpy(&c, buffer + i, sizeof(Char));
      if (c == 0) return FALSE;
    }
    at += size;
    bytesLeft -= size;
  }
  return FALSE;
}

}  // namespace

BOOL IsBadReadPtr(const void* address, size_t size) {
  if (size == 0) return FALSE;
  if (address == nullptr) return TRUE;
  unsigned char buffer[kChunk];
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  while (size > 0) {
    size_t part = size < kChunk ? size : kChunk;
    if (!ReadOwn(reinterpret_cast<const void*>(at), buffer, part)) return TRUE;
    at += part;
    size -= part;
  }
  return FALSE;
}

BOOL IsBadStringPtrA(const char* text, size_t maxChars) { return IsBadString(text, maxChars); }

BOOL IsBadStringPtrW(const WCHAR* text, size_t maxChars) { return IsBadString(text, maxChars); }

}  // namespace win
