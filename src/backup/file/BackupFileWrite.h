#pragma once
// Every write of a backup file goes through one function, so that tests can
// make the n-th write fail as a full or broken disk would.

#include <sys/uio.h>

#include <cstddef>
#include <cstdio>

// fwrite's shape: the count of bytes written; a short count with errno set
// is a failure.
using BackupWriteFunction = size_t (*)(const void* data, size_t size, FILE* file);

size_t BackupFileWrite(const void* data, size_t size, FILE* file);
// Pieces in order, as one BackupFileWrite each would write them: the
// file's buffer is flushed and the pieces go to its descriptor in few
// calls, read where they lie. The bytes written; short, with errno set, on
// a failure. A function set for testing is called for every piece.
size_t BackupFileWriteGather(const iovec* pieces, size_t count, FILE* file);
// Null puts fwrite back.
void SetBackupWriteFunctionForTesting(BackupWriteFunction function);
