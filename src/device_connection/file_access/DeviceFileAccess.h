#pragma once
// The device file client: reads and writes the files of an attached
// handheld over the device file transfer protocol. Made by
// create_device_file_access; reference counted with its own AddRef and
// Release. Paths are wide texts; every operation that returns a result
// gives a device_file_result.

#include <cstdint>

#include "device_connection/file_access/DeviceFileTypes.h"

class device_file_access {
 public:
  class device_rfstream {
   public:
    virtual ~device_rfstream() = default;
    virtual uint64_t length() = 0;
    virtual uint64_t position() = 0;
    // Origin 0 start, 1 position, 2 end; 0, or 1 for a refused offset.
    virtual uint32_t seek(uint32_t origin, int64_t offset) = 0;
    virtual uint32_t read(void* buffer, uint32_t count, uint32_t* bytesRead) = 0;
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
  };

  class device_wfstream {
   public:
    virtual ~device_wfstream() = default;
    virtual bool is_direct() = 0;
    virtual uint64_t length() = 0;
    virtual uint64_t position() = 0;
    virtual uint32_t seek(uint32_t origin, int64_t offset) = 0;
    virtual uint32_t write(const void* bytes, uint32_t count) = 0;
    virtual uint32_t flush(device_file_progress* progress) = 0;
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
  };

  virtual ~device_file_access() = default;
  virtual int32_t AddRef() = 0;
  // The new count; the client is deleted at 0.
  virtual int32_t Release() = 0;
  virtual uint32_t connect(const WCHAR* deviceId, uint32_t flags) = 0;
  virtual bool is_connected() = 0;
  virtual void disconnect() = 0;
  virtual uint32_t get_device_info(device_file_info* info) = 0;
  // An empty path lists the roots; on success *list holds a new list.
  virtual uint32_t list_directory(const WCHAR* path, device_file_object_list** list) = 0;
  virtual uint32_t get_file_stat(const WCHAR* path, device_file_object* entry) = 0;
  // Bits 0x10 read-only and 0x20 hidden; other bits are ignored.
  virtual uint32_t set_file_attribute(const WCHAR* path, uint32_t flags) = 0;
  virtual uint32_t put_file(const WCHAR* devicePath, bool truncate, device_wfstream** stream) = 0;
  virtual uint32_t put_file(const WCHAR* localPath, const WCHAR* devicePath, device_file_progress* progress) = 0;
  virtual uint32_t get_file(const WCHAR* devicePath, device_rfstream** stream) = 0;
  virtual uint32_t get_file(const WCHAR* devicePath, const WCHAR* localPath, device_file_progress* progress) = 0;
  virtual uint32_t move_file(const WCHAR* source, const WCHAR* destination) = 0;
  virtual uint32_t copy_file(const WCHAR* source, const WCHAR* destination) = 0;
  virtual uint32_t create_directory(const WCHAR* path) = 0;
  virtual uint32_t delete_file(const WCHAR* path) = 0;
  virtual uint32_t enable_usbms(bool enable, const WCHAR* root) = 0;
  virtual uint32_t enable_usbms(bool enable) = 0;
  virtual uint32_t force_usbms(const WCHAR* root) = 0;
  virtual uint32_t enable_mtp() = 0;
  virtual uint32_t query_usbmode(device_file_system_states* states) = 0;
  virtual uint32_t register_change_notification(const WCHAR* path, device_file_change_listener* listener) = 0;
  virtual uint32_t revoke_change_notification(device_file_change_listener* listener) = 0;
  // The calling thread's last failed answer, or {0, 0}; also written to
  // *out when given.
  virtual device_file_last_error get_last_error(device_file_last_error* out) = 0;
  virtual uint32_t get_encryption_state(uint8_t* encrypted, uint32_t* media) = 0;
  virtual uint32_t get_connect_error() = 0;
  virtual bool get_usbms_drives(device_file_info* info) = 0;
  virtual uint32_t is_massstorage_supported(const WCHAR* root, uint8_t* supported) = 0;
};

// A new client with one reference, its proxy worker running; null for a
// null notify or when memory runs out.
device_file_access* create_device_file_access(device_file_access_notify* notify);
