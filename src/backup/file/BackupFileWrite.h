#pragma once
// Every write of a backup file goes through one function, so that tests can
// make the n-th write fail as a full or broken disk would.

#include <cstddef>
#include <cstdint>
#include <cstdio>

// fwrite's shape: the count of bytes written; a short count with errno set
// is a failure.
using BackupWriteFunction = size_t (*)(const void* data, size_t size, FILE* file);

size_t BackupFileWrite(const void* data, size_t size, FILE* file);
// Blocks that lie one after another in `data`, as one BackupFileWrite each
// would write them: the file's buffer is flushed and the bytes go to its
// descriptor at once, with no copy into the buffer. The bytes written;
// short, with errno set, on a failure. A function set for testing is
// called for every block.
size_t BackupFileWriteBlocks(const uint8_t* data, const size_t* sizes, size_t count, FILE* file);

// Null puts fwrite back.
void SetBackupWriteFunctionForTesting(BackupWriteFunction function);
