/*
 * Holds the entries of a directory listing and formats an entry's modification time as text. The
 * list takes over the entry vector, gives access by index and deletes itself when its reference
 * count falls to zero.
 */
#include "device_connection/file_access/client/DeviceFileObjectList.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/time/DateTimeFormat.h"

device_file_object::device_file_object()
    : modification_time(0), size(0), flags(0), total_size(0), free_size(0), max_file_size(0) {
  name[0] = 0;
  directory[0] = 0;
  full_path[0] = 0;
  modification_text[0] = 0;
}

device_file_object_list_impl::device_file_object_list_impl(std::vector<device_file_object> entries)
    : entries_(std::move(entries)) {}

// The pointer leads into the list's own vector, so it is valid only while the caller holds a
// reference to the list. An index out of range gives null.
device_file_object* device_file_object_list_impl::item(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return nullptr;
  return &entries_[static_cast<size_t>(index)];
}

int32_t device_file_object_list_impl::count() { return static_cast<int32_t>(entries_.size()); }

int32_t device_file_object_list_impl::AddRef() {
  RecursiveMutexLock hold(lock_);
  return references_++;
}

int32_t device_file_object_list_impl::Release() {
  int32_t now;
  {
    RecursiveMutexLock hold(lock_);
    now = --references_;
  }
  // Done after the lock's scope has closed, because the lock is a member of the object being
  // deleted.
  if (now == 0) delete this;
  return now;
}

void format_modification_text(uint64_t fileTime, WCHAR (&out)[kDeviceFileNameChars]) {
  out[0] = 0;
  if (fileTime == 0) return;
  // The low 32 bits go into the first field and the high 32 bits into the second.
  win::FILETIME utc{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  win::FILETIME local{};
  win::SYSTEMTIME parts{};
  if (!win::FileTimeToLocalFileTime(&utc, &local) || !win::FileTimeToSystemTime(&local, &parts)) return;
  WCHAR date[64];
  WCHAR time[64];
  if (!win::GetDateFormatW(win::LOCALE_SYSTEM_DEFAULT, 0, &parts, nullptr, date, 64) ||
      !win::GetTimeFormatW(win::LOCALE_SYSTEM_DEFAULT, win::TIME_NOSECONDS, &parts, nullptr, time, 64))
    return;
  std::u16string text = std::u16string(date) + u" " + time;
  // One place is kept back for the terminating zero.
  const size_t n = std::min(text.size(), static_cast<size_t>(kDeviceFileNameChars - 1));
  std::memcpy(out, text.data(), n * sizeof(WCHAR));
  out[n] = 0;
}
