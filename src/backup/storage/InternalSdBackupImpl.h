/*
 * Runs backup, restore and wipe of a device's on-board storage in one object that is also the
 * callback target of its own helpers. The file client asks it for a password, and the cabinet
 * writer and reader report files and put their questions through it. Backup, restore and wipe
 * first set pin_ and useFileTransfer_, open client_ where they need the device, and then call the
 * tree walks and cabinet operations, which share these fields. Nothing here is locked, so one
 * object can serve only one operation at a time.
 */
#pragma once
// The storage backup service: chooses the mass-storage or file-transfer
// road per operation, walks the device and computer trees, and owns one
// cabinet writer and reader.

#include <cstdint>
#include <deque>
#include <string>

#include "backup/cabinet/CabinetCompressor.h"
#include "backup/cabinet/CabinetExtractor.h"
#include "backup/storage/InternalSdBackup.h"
#include "device_connection/drives/UsbDriveLocator.h"
#include "device_connection/file_access/DeviceFileAccess.h"
#include "platform/cabinet/Cabinet.h"

// A file copy put off for drain_retry_queue, whose restore flag tells in which direction it goes.
struct retry_item {
  std::u16string source;
  std::u16string destination;
};

class internal_sd_backup_impl : public IManagedObjectImpl<internal_sd_backup>,
                                public device_file_access_notify,
                                public Cabinet::CabinetOwner {
 public:
  explicit internal_sd_backup_impl(internal_sd_backup_notify* notify);
  ~internal_sd_backup_impl() override;

  int wipe_internal_sd(uint32_t pin) override;
  int backup_internal_sd(uint32_t pin, int reserved, const WCHAR* cabinet) override;
  int restore_internal_sd(uint32_t pin, int reserved, const WCHAR* cabinet) override;
  int get_internal_sd_path(uint32_t pin, WCHAR* path) override;
  bool used_removable_storage() override;
  int force_usbms(uint32_t pin, bool wait) override;
  int support_usbms(uint32_t pin, bool* supported) override;

  // device_file_access_notify
  bool password_required(const WCHAR* deviceId, uint32_t maximumAttempts, uint32_t attemptsRemaining,
                         WCHAR* buffer) override;

  // Cabinet::CabinetOwner
  bool OnFilePacked(const Cabinet::CompressProgress& progress, const std::u16string& source) override;
  bool OnFileExtracting(uint32_t size, const std::u16string& name) override;
  bool CanConfirmOverwrite() override;
  bool OnConfirmOverwrite(const overwrite_record& record) override;
  bool OnGetAlternatePath(std::u16string* folder) override;
  void OnCabinetLog(const std::u16string& text) override;
  bool FreeSpace(const std::string& folder, uint64_t* freeBytes, int* error) override;
  int NextWriteFault() override;

  // Cabinet operations.
  int create_cab(const std::u16string& source, const std::u16string& cabinet);
  int extract_cab(const std::u16string& cabinet, const std::u16string& target);

  // Tree walks.
  int total_files_dftp(device_file_access* client, bool restore, const std::u16string& folder, int& count);
  int TotalDirectoryFiles(const std::u16string& folder, bool restore, int& count);
  int dump_directory_dftp(device_file_access* client, const std::u16string& deviceFolder,
                          const std::u16string& localFolder, int& count, bool encrypted);
  int backup_dftp(device_file_access* client, std::u16string* localFolder, bool encrypted);
  int restore_dftp(device_file_access* client, const std::u16string& localFolder, const std::u16string& relative,
                   std::u16string& deviceRoot, int& count);
  int wipe_directory_dftp(device_file_access* client, const std::u16string& folder, int& count);
  int WipeDirectory(const std::u16string& folder, int& count, bool report);
  int wipe_destination(const std::u16string& target, device_file_access* client);
  // Toward the computer (get_file) or the device (put_file).
  int drain_retry_queue(device_file_access* client, bool restore);

 private:
  void Log(const WCHAR* format, ...);
  std::u16string ClientError(uint32_t error);
  int OpenClient(uint32_t pin, bool properties, device_file_info* info);
  void CloseClient();
  int GetInternalDrive(uint32_t pin, usb_drive* drive);
  int GetExternalDrive(uint32_t pin, usb_drive* drive);
  bool WaitForInternalMount(uint32_t pin, usb_drive* drive);
  bool Progress(int kind, bool restore, uint32_t total, uint32_t current, const std::u16string& name);
  std::u16string MassStorageRoot(const device_file_info& info);
  int SwitchToMediaCard(device_file_access* client, const std::u16string& relative, std::u16string& deviceRoot);
  bool MakeTemporaryFolder(std::u16string* folder);
  void RemoveTemporaryFolder(const std::u16string& folder);

  // May be null: progress then counts as accepted, while password, overwrite and media card
  // questions count as refused.
  internal_sd_backup_notify* notify_;
  Cabinet::CCompressT compressor_;
  Cabinet::CExtractT extractor_;
  // Filled by the IsCabinetW check in extract_cab; its cFiles is the total that OnFileExtracting
  // reports.
  win::FDICABINETINFO cabinetInfo_{};
  int filesExtracted_ = 0;
  // Counted by create_cab before the first file is packed, because OnFilePacked needs the total
  // from the start.
  int packingTotal_ = 0;
  int wipeTotal_ = 0;
  uint32_t passwordRequests_ = 0;
  // Keeps its value after an operation ends, since used_removable_storage reads it later to pick
  // its source.
  bool useFileTransfer_ = false;
  bool mediaCardUsed_ = false;
  // Kept for callbacks that are given no pin, such as OnGetAlternatePath.
  uint32_t pin_ = 0;
  // Owned from OpenClient until CloseClient and null otherwise; code that may run without a
  // connection has to test it.
  device_file_access* client_ = nullptr;
  std::deque<retry_item> retryQueue_;
  // The name Log puts in front of its lines. Only the pointer is kept, so it must point to text
  // that outlives its use, such as a literal. A method that calls another one sets or restores it
  // afterwards.
  const char* operation_ = "internal_sd_backup_impl";
};
