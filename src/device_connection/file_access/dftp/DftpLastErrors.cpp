/*
 * Keeps one map entry per thread under a lock; record() stamps it with the time and a running
 * number, which decide the entry dropped when the map outgrows its limit.
 */
#include "device_connection/file_access/dftp/DftpLastErrors.h"

#include <ctime>

void dftp_last_errors::record(DWORD thread, uint32_t status, uint32_t extendedError) {
  RecursiveMutexLock hold(lock_);
  entries_[thread] = entry{static_cast<int64_t>(std::time(nullptr)), nextSequence_++, status, extendedError};
  if (entries_.size() <= kMaxRecords) return;
  auto oldest = entries_.begin();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // Times are whole seconds, so the sequence decides between records of the same second.
    if (it->second.time < oldest->second.time ||
        (it->second.time == oldest->second.time && it->second.sequence < oldest->second.sequence))
      oldest = it;
  }
  entries_.erase(oldest);
}

void dftp_last_errors::move(DWORD from, DWORD to) {
  RecursiveMutexLock hold(lock_);
  auto it = entries_.find(from);
  // Leaving when both threads are the same keeps the record in place. Otherwise it replaces any
  // record that `to` already had.
  if (it == entries_.end() || from == to) return;
  entry moved = it->second;
  entries_.erase(it);
  entries_[to] = moved;
}

device_file_last_error dftp_last_errors::get(DWORD thread) {
  RecursiveMutexLock hold(lock_);
  auto it = entries_.find(thread);
  if (it == entries_.end()) return {0, 0};
  return {it->second.status, it->second.extended_error};
}

size_t dftp_last_errors::size() {
  RecursiveMutexLock hold(lock_);
  return entries_.size();
}
