#pragma once
// The values and callbacks of the device file client: result codes, the
// directory entry and its list, the device information record, the
// file-system state records, and the interfaces a caller supplies.

#include <cstdint>

#include "platform/core/WinTypes.h"

// Results of every device file client operation.
enum device_file_result : uint32_t {
  DFA_OK = 0,
  DFA_INVALID_ARGUMENT = 1,
  DFA_AGENT_FAILED = 2,
  DFA_NO_FILE_CONNECTIONS = 3,
  DFA_PROTOCOL_ERROR = 4,
  DFA_VERSION_ERROR = 5,
  DFA_DEVICE_NOT_FOUND = 6,
  DFA_BAD_STATUS = 7,
  DFA_TIMEOUT = 8,
  DFA_CONNECTION_FAILED = 9,
  DFA_LINK_ABORTED = 10,
  DFA_INVALID_STATE = 11,
  DFA_OUT_OF_MEMORY = 12,
  DFA_LOCAL_FILE_ERROR = 14,
  DFA_NO_SPACE = 15,
  DFA_FILE_TOO_LARGE = 16,
  DFA_CANCELLED = 17,
  DFA_NOT_SUPPORTED = 18,
};

// Characters of each text field of an entry, terminator included.
inline constexpr int kDeviceFileNameChars = 265;

// Entry flags.
inline constexpr uint32_t DFO_ROOT = 0x1;
inline constexpr uint32_t DFO_FILE = 0x2;
inline constexpr uint32_t DFO_DIRECTORY = 0x4;
inline constexpr uint32_t DFO_PLAIN = 0x8;  // an attribute text without R or H
inline constexpr uint32_t DFO_READ_ONLY = 0x10;
inline constexpr uint32_t DFO_HIDDEN = 0x20;

// One entry of the device's file system; a plain value.
struct device_file_object {
  device_file_object();

  WCHAR name[kDeviceFileNameChars];
  WCHAR directory[kDeviceFileNameChars];
  WCHAR full_path[kDeviceFileNameChars];
  WCHAR modification_text[kDeviceFileNameChars];  // local time; empty without a time
  uint64_t modification_time;                      // Windows file time (UTC), 0 when none
  uint64_t size;
  uint32_t flags;
  uint64_t total_size;
  uint64_t free_size;
  uint64_t max_file_size;  // 0: unlimited
};

class device_file_object_list {
 public:
  virtual ~device_file_object_list() = default;
  // Null when the index is not a position of the list.
  virtual device_file_object* item(int32_t index) = 0;
  virtual int32_t count() = 0;
  // The count before the increment.
  virtual int32_t AddRef() = 0;
  // The count after the decrement; the list is deleted at 0.
  virtual int32_t Release() = 0;
};

struct device_file_drive {
  WCHAR paths[16][kDeviceFileNameChars];  // mount paths
  uint32_t path_count;                    // at most 16
  uint32_t kind;                          // 1 on-board memory, 2 media card, else 0
  uint32_t mounted;
};

struct device_file_info {
  uint32_t screen_width;
  uint32_t screen_height;
  uint32_t screen_width2;
  uint32_t screen_height2;
  uint32_t pin;
  WCHAR model[256];
  WCHAR device_name[256];
  WCHAR software_version[64];
  WCHAR platform_version[64];
  WCHAR protocol_version[64];
  uint32_t encryption_state;  // 0 not read, 1 not encrypted, 2 encrypted
  uint32_t media_encryption;  // 0 not reported, 1 "no", 2 "yes"
  uint32_t hardware_value1;
  uint32_t hardware_value2;
  device_file_drive drives[16];
  uint32_t drive_count;  // at most 16
};

// What GETFSSTATE reports of one storage root.
struct device_file_system_state {
  uint32_t state;  // 0, 1 or 2 as sent; 0xFFFF for anything else
  WCHAR root[kDeviceFileNameChars];
};

struct device_file_system_states {
  device_file_system_state records[16];
  uint32_t count;
};

// The status and extended error of a thread's last failed answer.
struct device_file_last_error {
  uint32_t status;
  uint32_t extended_error;
};

// Supplied by the caller of the factory and kept, not counted, for the
// client's life.
class device_file_access_notify {
 public:
  virtual ~device_file_access_notify() = default;
  // The transport link closed.
  virtual void on_close() {}
  // True with the password in the 128-character buffer, false to give up.
  // Called on the thread that called connect.
  virtual bool password_required(const WCHAR* deviceId, uint32_t maximumAttempts, uint32_t attemptsRemaining,
                                 WCHAR* buffer) = 0;
};

class device_file_progress {
 public:
  virtual ~device_file_progress() = default;
  // True to go on.
  virtual bool progress(uint64_t done, uint64_t total) = 0;
};

class device_file_change_listener {
 public:
  virtual ~device_file_change_listener() = default;
  // Called on the connection thread when the device reports a change in
  // the registered directory.
  virtual void on_change() = 0;
};
