#pragma once
// The on-board storage backup service: backs up, restores and wipes the
// file tree a device keeps in its on-board memory ("/store"), over its USB
// mass-storage drive or over the device file transfer protocol. A backup
// is one cabinet file. Every operation runs on the caller's thread and
// reports through one internal_sd_backup_notify.

#include <cstdint>

#include "foundation/managed/ManagedObject.h"
#include "platform/core/WinTypes.h"

// Results of the operations.
inline constexpr int kStorageOk = 0;
inline constexpr int kStorageNoDrive = 1;
inline constexpr int kStorageFailed = 3;
inline constexpr int kStorageCabinetWrite = 4;
inline constexpr int kStorageCabinetRead = 5;
inline constexpr int kStorageNotCabinet = 6;
inline constexpr int kStorageCancelled = 7;
inline constexpr int kStorageNoSpace = 8;
inline constexpr int kStorageMassStorageUnavailable = 9;
inline constexpr int kStorageNoDrivePath = 10;

inline constexpr int kStorageNameChars = 260;

struct storage_progress_record {
  uint32_t compressed_so_far;
  uint32_t uncompressed_so_far;
  uint32_t size;
  uint32_t size_done;
  uint32_t total;
  uint32_t current;
  WCHAR name[kStorageNameChars];
};

struct overwrite_record {
  uint64_t existing_time;  // FILETIME
  uint64_t new_time;       // FILETIME
  uint64_t existing_size;
  uint64_t new_size;
  WCHAR folder[kStorageNameChars];
  WCHAR name[kStorageNameChars];
};

// Kinds of on_progress.
inline constexpr int kProgressRestoreStart = 0;
inline constexpr int kProgressCounting = 1;
inline constexpr int kProgressWiped = 2;
inline constexpr int kProgressFile = 3;
inline constexpr int kProgressMediaCardQuestion = 5;

class internal_sd_backup_notify {
 public:
  virtual ~internal_sd_backup_notify() = default;
  // True with the password (at most 128 characters) in the buffer.
  virtual bool password_required(const WCHAR* device, uint32_t maximumAttempts, uint32_t attemptsRemaining,
                                 uint32_t requestNumber, WCHAR* password) = 0;
  // False stops (for kind 5 it means no).
  virtual bool on_progress(int kind, bool restore, storage_progress_record record) = 0;
  virtual void on_log(const WCHAR* text) = 0;
  virtual bool on_confirm_overwrite(const overwrite_record* record) = 0;
  // Null asks the implementation for its own text.
  virtual void on_media_card_error(const WCHAR* text) = 0;
  // 6 yes, 7 no, 2 cancel; the service itself never asks it.
  virtual int on_confirm_mass_storage() = 0;
  virtual bool on_query() { return true; }
  // 0 retry, 1 continue, 2 cancel, 3 fail.
  virtual int on_file_error(bool restore, const WCHAR* path, uint32_t detail) = 0;
};

class internal_sd_backup : public IManagedObject {
 public:
  virtual int wipe_internal_sd(uint32_t pin) = 0;
  virtual int backup_internal_sd(uint32_t pin, int reserved, const WCHAR* cabinet) = 0;
  virtual int restore_internal_sd(uint32_t pin, int reserved, const WCHAR* cabinet) = 0;
  // The path is the drive's first path, at most 260 characters.
  virtual int get_internal_sd_path(uint32_t pin, WCHAR* path) = 0;
  virtual bool used_removable_storage() = 0;
  virtual int force_usbms(uint32_t pin, bool wait) = 0;
  virtual int support_usbms(uint32_t pin, bool* supported) = 0;
};

// Always 0; *service is null when memory runs out. The notify is kept,
// not counted.
int create_internal_sd_backup(internal_sd_backup_notify* notify, internal_sd_backup** service);
