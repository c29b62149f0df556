#pragma once
// The client's record of failed answers: per thread, the status and the
// extended error of its last answer other than 200, at most 40 threads
// (the oldest record goes first).

#include <cstdint>
#include <map>

#include "device_connection/file_access/DeviceFileTypes.h"
#include "foundation/threads/RecursiveMutex.h"
#include "platform/core/WinTypes.h"

class dftp_last_errors {
 public:
  static constexpr size_t kMaxRecords = 40;

  // Sets the thread's record.
  void record(DWORD thread, uint32_t status, uint32_t extendedError);
  // Moves the record of `from` (when it has one) to `to`.
  void move(DWORD from, DWORD to);
  // {0, 0} when the thread has no record; reading keeps it.
  device_file_last_error get(DWORD thread);
  size_t size();

 private:
  struct entry {
    int64_t time;       // seconds since 1970
    uint64_t sequence;  // order of recording, for records of one second
    uint32_t status;
    uint32_t extended_error;
  };
  RecursiveMutex lock_;
  std::map<DWORD, entry> entries_;
  uint64_t nextSequence_ = 0;
};
