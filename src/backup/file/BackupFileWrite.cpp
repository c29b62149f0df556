#include "backup/file/BackupFileWrite.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

size_t PlainWrite(const void* data, size_t size, FILE* file) { return std::fwrite(data, 1, size, file); }

std::atomic<BackupWriteFunction> g_write{PlainWrite};

}  // namespace

size_t BackupFileWrite(const void* data, size_t size, FILE* file) {
  if (size == 0) return 0;
  return g_write.load(std::memory_order_relaxed)(data, size, file);
}

size_t BackupFileWriteBlocks(const uint8_t* data, const size_t* sizes, size_t count, FILE* file) {
  size_t total = 0;
  if (g_write.load(std::memory_order_relaxed) != PlainWrite) {
    for (size_t i = 0; i < count; ++i) {
      const size_t done = BackupFileWrite(data + total, sizes[i], file);
      total += done;
      if (done != sizes[i]) return total;
    }
    return total;
  }
  size_t size = 0;
  for (size_t i = 0; i < count; ++i) size += sizes[i];
  if (size == 0) return 0;
  if (std::fflush(file) != 0) return 0;
  const int fd = fileno(file);
  while (total < size) {
    const ssize_t done = ::write(fd, data + total, size - total);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return total;
    }
    total += static_cast<size_t>(done);
  }
  return total;
}

void SetBackupWriteFunctionForTesting(BackupWriteFunction function) {
  g_write.store(function ? function : PlainWrite, std::memory_order_relaxed);
}
