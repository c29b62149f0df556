#pragma once
// Every write of a backup file goes through one function, so that tests can
// make the n-th write fail as a full or broken disk would.

#include <cstddef>
#include <cstdio>

// fwrite's shape: the count of bytes written; a short count with errno set
// is a failure.
using BackupWriteFunction = size_t (*)(const void* data, size_t size, FILE* file);

size_t BackupFileWrite(const void* data, size_t size, FILE* file);

// Null puts fwrite back.
void SetBackupWriteFunctionForTesting(BackupWriteFunction function);
