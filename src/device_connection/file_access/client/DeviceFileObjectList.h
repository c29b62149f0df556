#pragma once
// The listing's entries: the list object handed to callers, and the
// modification text of an entry.

#include <atomic>
#include <cstdint>
#include <vector>

#include "device_connection/file_access/DeviceFileTypes.h"
#include "foundation/threads/RecursiveMutex.h"

class device_file_object_list_impl : public device_file_object_list {
 public:
  // Starts with one reference.
  explicit device_file_object_list_impl(std::vector<device_file_object> entries);

  device_file_object* item(int32_t index) override;
  int32_t count() override;
  int32_t AddRef() override;
  int32_t Release() override;

 private:
  RecursiveMutex lock_;
  int32_t references_ = 1;
  std::vector<device_file_object> entries_;
};

// The file time (UTC) as local date, one blank and local time without
// seconds, in the system locale's default formats, cut to fit; empty for a
// time of 0.
void format_modification_text(uint64_t fileTime, WCHAR (&out)[kDeviceFileNameChars]);
