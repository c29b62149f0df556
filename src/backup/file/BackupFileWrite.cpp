#include "backup/file/BackupFileWrite.h"

#include <atomic>

namespace {

size_t PlainWrite(const void* data, size_t size, FILE* file) { return std::fwrite(data, 1, size, file); }

std::atomic<BackupWriteFunction> g_write{PlainWrite};

}  // namespace

size_t BackupFileWrite(const void* data, size_t size, FILE* file) {
  if (size == 0) return 0;
  return g_write.load(std::memory_order_relaxed)(data, size, file);
}

void SetBackupWriteFunctionForTesting(BackupWriteFunction function) {
  g_write.store(function ? function : PlainWrite, std::memory_order_relaxed);
}
