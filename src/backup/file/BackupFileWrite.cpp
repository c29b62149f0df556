/*
 * Hands the bytes of a backup file to the disk through a replaceable write function. With the
 * default in place, a gathered write flushes the stream and goes straight to its descriptor; with
 * another function set, it falls back to one call per piece. A gathered write stops at the first
 * failure and returns the bytes written so far.
 */
#include "backup/file/BackupFileWrite.h"

#include <limits.h>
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

size_t BackupFileWriteGather(const iovec* pieces, size_t count, FILE* file) {
  size_t total = 0;
  if (g_write.load(std::memory_order_relaxed) != PlainWrite) {
    for (size_t i = 0; i < count; ++i) {
      const size_t done = BackupFileWrite(pieces[i].iov_base, pieces[i].iov_len, file);
      total += done;
      if (done != pieces[i].iov_len) return total;
    }
    return total;
  }
  if (count == 0) return 0;
  // Bytes still in the stream's buffer must reach the descriptor first, or the pieces would land
  // ahead of them.
  if (std::fflush(file) != 0) return 0;
  const int fd = fileno(file);
  // writev takes at most IOV_MAX pieces a call and may stop inside one.
  constexpr size_t kBatch = IOV_MAX < 1024 ? IOV_MAX : 1024;
  iovec batch[kBatch];
  size_t next = 0;     // the first piece not wholly written
  size_t written = 0;  // bytes of it already written
  while (next < count) {
    size_t n = 0;
    for (size_t i = next; i < count && n < kBatch; ++i) batch[n++] = pieces[i];
    batch[0].iov_base = static_cast<char*>(batch[0].iov_base) + written;
    batch[0].iov_len -= written;
    const ssize_t done = ::writev(fd, batch, static_cast<int>(n));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return total;
    }
    total += static_cast<size_t>(done);
    // For pieces of 10 and 20 bytes and 15 written, the first is passed and 5 remain, so the next
    // call starts at byte 5 of the second.
    size_t left = static_cast<size_t>(done) + written;
    while (next < count && left >= pieces[next].iov_len) left -= pieces[next++].iov_len;
    written = left;
  }
  return total;
}

void SetBackupWriteFunctionForTesting(BackupWriteFunction function) {
  g_write.store(function ? function : PlainWrite, std::memory_order_relaxed);
}
