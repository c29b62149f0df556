// The service's operations: the choice of road, the mass-storage switches
// and waits, and the device file client's lifetime.

#include <cstdarg>
#include <cstring>

#include "backup/cabinet/CabinetFiles.h"
#include "backup/storage/InternalSdBackupImpl.h"
#include "backup/storage/StorageEnvironment.h"
#include "device_connection/DeviceInterfaces.h"
#include "device_connection/file_access/client/DeviceFileLogging.h"
#include "foundation/system/VersionValues.h"
#include "foundation/text/TextHelpers.h"
#include "platform/format/Printf.h"

namespace {

constexpr size_t kLogChars = 4056;
constexpr uint32_t kSecond = 1000;
// Looks made by the waiting loops, with a sleep of one second for each failed one, so 10 looks
// allow a mount about ten seconds.
constexpr int kMountAttempts = 10;
constexpr int kDeviceAttempts = 35;
constexpr int kDriveAttempts = 25;
constexpr uint32_t kUsbTransport = 2;

void Sleep(uint32_t milliseconds) { backup_storage::CurrentStorageEnvironment().sleep(milliseconds); }

const char16_t* Bool(bool value) { return value ? u"true" : u"false"; }

}  // namespace

int create_internal_sd_backup(internal_sd_backup_notify* notify, internal_sd_backup** service) {
  if (!service) return 0;
  *service = new (std::nothrow) internal_sd_backup_impl(notify);
  return 0;
}

// Both cabinet helpers receive this while the fields declared after them are still unset, so their
// constructors must not call back into the service.
internal_sd_backup_impl::internal_sd_backup_impl(internal_sd_backup_notify* notify)
    : notify_(notify), compressor_(this), extractor_(this) {}

internal_sd_backup_impl::~internal_sd_backup_impl() { CloseClient(); }

// Formats one line for the notify. A leading [%S] is not a conversion for the caller's arguments:
// it is cut off and replaced by operation_, so callers pass nothing for it. In "[%S] failed.
// Error=%X" the single argument belongs to %X.
void internal_sd_backup_impl::Log(const WCHAR* format, ...) {
  if (!notify_) return;
  std::u16string text;
  std::u16string rest(format);
  if (rest.rfind(u"[%S]", 0) == 0) {
    text = u"[" + Cabinet::WideFromUtf8(operation_) + u"]";
    rest = rest.substr(4);
  }
  // The tag took nothing from the list, so the first argument still matches the first conversion
  // left in rest.
  va_list args;
  va_start(args, format);
  text += platform::VFormat(rest.c_str(), args);
  va_end(args);
  if (text.size() > kLogChars) text.resize(kLogChars);
  notify_->on_log(text.c_str());
}

// Must be called before CloseClient: for DFA_BAD_STATUS the device's own status is read from the
// open client, and without one only the library error is given.
std::u16string internal_sd_backup_impl::ClientError(uint32_t error) {
  if (error == DFA_BAD_STATUS && client_) {
    device_file_last_error last = client_->get_last_error(nullptr);
    return platform::Format(u"[LIBERR: %X DFTPERR: %X DFTPERR_DETAIL: %X]", error, last.status, last.extended_error);
  }
  return platform::Format(u"[LIBERR: %X]", error);
}

bool internal_sd_backup_impl::password_required(const WCHAR* deviceId, uint32_t maximumAttempts,
                                                uint32_t attemptsRemaining, WCHAR* buffer) {
  if (!notify_) return false;
  // Requests count from 0 within a connection, as OpenClient resets the counter, so the notify can
  // tell a first question from a repeated one.
  uint32_t request = passwordRequests_++;
  return notify_->password_required(deviceId, maximumAttempts, attemptsRemaining, request, buffer);
}

// Creates the client, connects and, if properties is set, fills info; with properties false, info
// may be null. A failure after creation leaves client_ set, so callers run CloseClient whatever
// the result.
int internal_sd_backup_impl::OpenClient(uint32_t pin, bool properties, device_file_info* info) {
  if (!initialize_device_file_access_logging()) {
    Log(u"[%S] Error initializing file access library.");
    return kStorageFailed;
  }
  client_ = backup_storage::CurrentStorageEnvironment().createClient(this);
  if (!client_) {
    Log(u"[%S] Error creating file access library.");
    return kStorageFailed;
  }
  // Reset before connect, so that a password asked for while connecting already has the right
  // number.
  passwordRequests_ = 0;
  std::u16string pinText = NumberToTextW(pin, true);
  uint32_t rc = client_->connect(pinText.c_str(), 2);
  if (rc != DFA_OK) {
    Log(u"[%S] Error connecting to device. Error=%X", rc);
    return kStorageFailed;
  }
  if (properties) {
    std::memset(info, 0, sizeof *info);
    rc = client_->get_device_info(info);
    if (rc != DFA_OK) {
      Log(u"[%S] get_device_properties failed. Error=%X", rc);
      return kStorageFailed;
    }
  }
  return kStorageOk;
}

// Does nothing when no client is open, which lets error paths and the destructor call it without a
// test of their own.
void internal_sd_backup_impl::CloseClient() {
  if (!client_) return;
  client_->disconnect();
  client_->Release();
  client_ = nullptr;
}

// Finds the first drive of kind 1, the on-board memory. *drive is written only on success, so a
// caller's earlier record survives a failed look.
int internal_sd_backup_impl::GetInternalDrive(uint32_t pin, usb_drive* drive) {
  usb_drive_list drives;
  uint32_t rc = query_usb_mass_storage_drives(pin, &drives);
  if (rc != 0) {
    Log(u"[%S] get_driftwhale_drives failed. Err: %X", rc);
    // Only get_internal_sd_path passes this distinction on; backup, restore and wipe turn each
    // failed look into kStorageNoDrive.
    return rc == 2 ? kStorageMassStorageUnavailable : kStorageNoDrive;
  }
  for (const usb_drive& d : drives) {
    if (d.kind == 1) {
      *drive = d;
      return kStorageOk;
    }
  }
  Log(u"[%S] On-board memory drive not found.");
  return kStorageNoDrive;
}

int internal_sd_backup_impl::GetExternalDrive(uint32_t pin, usb_drive* drive) {
  usb_drive_list drives;
  if (query_usb_mass_storage_drives(pin, &drives) != 0) {
    Log(u"[%S] get_driftwhale_drives failed");
    return kStorageNoDrive;
  }
  for (const usb_drive& d : drives) {
    if (d.kind == 2) {
      *drive = d;
      return kStorageOk;
    }
  }
  return kStorageNoDrive;
}

// Sleeps before each look, so even an immediate mount costs one second. A failed look uses up an
// attempt but does not end the wait. On false, *drive may still have been replaced by a newer
// record that is not mounted.
bool internal_sd_backup_impl::WaitForInternalMount(uint32_t pin, usb_drive* drive) {
  for (int attempt = 0; attempt < kMountAttempts; ++attempt) {
    Sleep(kSecond);
    int rc = GetInternalDrive(pin, drive);
    if (rc != kStorageOk) {
      Log(u"[%S]_get_internal_sd_drive failed.  Error: %X", rc);
      continue;
    }
    if (drive->mounted) return true;
  }
  return false;
}

// The name under which the device's protocol version knows the on-board storage: version 1.1 gives
// /SDCard, 1.2 and above give /store.
std::u16string internal_sd_backup_impl::MassStorageRoot(const device_file_info& info) {
  std::string version = Cabinet::Utf8FromWide(info.protocol_version);
  return ParseVersion(version.c_str()) < ParseVersion("1.2") ? u"/SDCard" : u"/store";
}

int internal_sd_backup_impl::get_internal_sd_path(uint32_t pin, WCHAR* path) {
  operation_ = "internal_sd_backup_impl::get_internal_sd_path";
  usb_drive drive;
  int rc = GetInternalDrive(pin, &drive);
  if (rc != kStorageOk) return rc;
  if (drive.paths.empty()) return kStorageNoDrivePath;
  if (path) {
    // At most 259 characters are kept, so that the terminating null still fits the caller's 260. A
    // null path only asks whether there is a drive path.
    std::u16string first = drive.paths.front().substr(0, kStorageNameChars - 1);
    std::memcpy(path, first.c_str(), (first.size() + 1) * sizeof(WCHAR));
  }
  return kStorageOk;
}

// Answers for the latest operation: the file-transfer road keeps its own flag, while on the drive
// road the extractor knows whether it moved to the alternate folder.
bool internal_sd_backup_impl::used_removable_storage() {
  return useFileTransfer_ ? mediaCardUsed_ : extractor_.AlternateFolderUsed();
}

// Chooses the road from two facts. An encrypted device is read by file transfer, after mass
// storage has been switched off if it was mounted; if that switch fails, the mounted drive is read
// instead. An unencrypted device is read through its drive, which is first switched on if not
// mounted, and a refusal or a mount that never comes falls back to file transfer.
int internal_sd_backup_impl::backup_internal_sd(uint32_t pin, int, const WCHAR* cabinet) {
  operation_ = "internal_sd_backup_impl::backup_internal_sd";
  pin_ = pin;
  usb_drive drive;
  int rc = GetInternalDrive(pin, &drive);
  if (rc != kStorageOk) {
    Log(u"[%S]_get_internal_sd_drive failed.  Error: %X", rc);
    return kStorageNoDrive;
  }
  // A drive record without a path leaves nothing to work on.
  if (drive.paths.empty()) return kStorageNoDrivePath;
  std::u16string root = drive.paths.front();
  useFileTransfer_ = false;
  mediaCardUsed_ = false;
  device_file_info info{};
  rc = OpenClient(pin, true, &info);
  if (rc != kStorageOk) {
    CloseClient();
    return rc;
  }
  bool encrypted = info.encryption_state == 2;
  Log(u"[%S] device state. Encrypted:%s Mounted:%s", Bool(encrypted), Bool(drive.mounted));
  std::u16string msRoot = MassStorageRoot(info);
  if (encrypted && drive.mounted) {
    uint32_t off = client_->enable_usbms(false, msRoot.c_str());
    if (off == DFA_OK) {
      useFileTransfer_ = true;
    } else {
      Log(u"[%S] enable_usbms false failed. Error=%X", off);
    }
  } else if (encrypted) {
    useFileTransfer_ = true;
  } else if (!drive.mounted) {
    uint32_t on = client_->enable_usbms(true, msRoot.c_str());
    if (on != DFA_OK) {
      Log(u"[%S] enable_usbms failed. Error=%s", ClientError(on).c_str());
      useFileTransfer_ = true;
    } else if (!WaitForInternalMount(pin, &drive) || drive.paths.empty()) {
      Log(u"[%S] drive mount failed. attempt to use dftp");
      useFileTransfer_ = true;
    } else {
      // The drive record was replaced during the wait, and the new mount may have another path
      // than the first look gave.
      root = drive.paths.front();
    }
  }
  std::u16string source = root;
  std::u16string temporary;
  if (useFileTransfer_) {
    // Copies the device's tree into a temporary folder, which then takes the drive's place as the
    // source for create_cab.
    rc = backup_dftp(client_, &temporary, encrypted);
    // The called method may have left its own name in operation_, so it is set again before the
    // next log line.
    operation_ = "internal_sd_backup_impl::backup_internal_sd";
    source = temporary;
  }
  // The device is no longer needed on the file-transfer road, as packing works from the computer's
  // copy, and a mounted drive is read by its path.
  CloseClient();
  if (useFileTransfer_ && rc != kStorageOk) {
    Log(u"[%S] backup_dftp failed. Error=%X", rc);
    RemoveTemporaryFolder(temporary);
    return rc;
  }
  rc = create_cab(source, cabinet);
  operation_ = "internal_sd_backup_impl::backup_internal_sd";
  // Removed whatever create_cab returned, because rc is passed on only afterwards.
  if (useFileTransfer_) RemoveTemporaryFolder(temporary);
  Log(u"[%S] create_cab. result=%X", rc);
  return rc;
}

// The order of wiping and unpacking depends on the road. With file transfer the cabinet is first
// unpacked into a temporary folder, so an unreadable cabinet ends the restore before anything on
// the device is wiped. On the drive road files are unpacked straight onto the drive, so the wipe
// has to come first.
int internal_sd_backup_impl::restore_internal_sd(uint32_t pin, int, const WCHAR* cabinet) {
  operation_ = "internal_sd_backup_impl::restore_internal_sd";
  usb_drive drive;
  int rc = GetInternalDrive(pin, &drive);
  if (rc != kStorageOk) {
    Log(u"[%S]_get_internal_sd_drive failed.  Error: %X", rc);
    return kStorageNoDrive;
  }
  if (drive.paths.empty()) return kStorageNoDrivePath;
  pin_ = pin;
  std::u16string root = drive.paths.front();
  useFileTransfer_ = false;
  mediaCardUsed_ = false;
  // Copies left over from an earlier restore must not be sent to this device.
  retryQueue_.clear();
  device_file_info info{};
  rc = OpenClient(pin, true, &info);
  if (rc != kStorageOk) {
    CloseClient();
    return rc;
  }
  bool encrypted = info.encryption_state == 2;
  Log(u"[%S] device state. Encrypted:%s Mounted:%s", Bool(encrypted), Bool(drive.mounted));
  if (encrypted) {
    if (drive.mounted) {
      // An encrypted device is restored by file transfer, so mass storage must let go of the
      // on-board memory first. Unlike in backup, a failed switch ends the operation.
      uint32_t off = client_->enable_usbms(false, MassStorageRoot(info).c_str());
      if (off != DFA_OK) {
        Log(u"[%S] enable_usbms false failed. Error:%s", ClientError(off).c_str());
        CloseClient();
        return kStorageFailed;
      }
    }
    // A failure for this root is only logged, since the restore goes on by file transfer either
    // way.
    uint32_t card = client_->enable_usbms(false, u"/SDCard");
    if (card != DFA_OK) Log(u"[%S] enable_usbms false failed. Error:%s", ClientError(card).c_str());
    useFileTransfer_ = true;
  } else if (!drive.mounted) {
    uint32_t on = client_->enable_usbms(true, MassStorageRoot(info).c_str());
    if (on != DFA_OK) {
      Log(u"[%S] enable_usbms failed. Error: %s", ClientError(on).c_str());
      useFileTransfer_ = true;
    } else {
      if (!WaitForInternalMount(pin, &drive)) {
        Log(u"[%S] drive mount failed. ");
        useFileTransfer_ = true;
      }
      // Taken even after a failed wait; file transfer then replaces root with the temporary folder
      // below.
      if (!drive.paths.empty()) root = drive.paths.front();
    }
  }
  std::u16string temporary;
  if (useFileTransfer_) {
    if (!MakeTemporaryFolder(&temporary)) {
      CloseClient();
      return kStorageFailed;
    }
    root = temporary;
  }
  if (notify_) notify_->on_progress(kProgressRestoreStart, true, storage_progress_record{});
  rc = kStorageOk;
  if (!useFileTransfer_) {
    rc = wipe_destination(root, nullptr);
    operation_ = "internal_sd_backup_impl::restore_internal_sd";
    if (rc != kStorageOk) Log(u"[%S] wipe_destination failed. Error=%X", rc);
  }
  if (rc == kStorageOk) {
    rc = extract_cab(cabinet, root);
    operation_ = "internal_sd_backup_impl::restore_internal_sd";
    if (rc != kStorageOk) Log(u"[%S] extract_cab failed. Error=%X", rc);
  }
  // Reached only with a completely unpacked tree. The device is wiped, then filled from the
  // temporary folder, and each step runs only if the one before it succeeded.
  if (rc == kStorageOk && useFileTransfer_) {
    rc = wipe_destination(u"/store", client_);
    operation_ = "internal_sd_backup_impl::restore_internal_sd";
    if (rc != kStorageOk) {
      Log(u"[%S] dftp wipe_destination failed. Error=%X", rc);
    } else {
      int count = 0;
      // A variable and not a literal, because restore_dftp takes the root by reference and can
      // change it during the walk.
      std::u16string deviceRoot = u"/store";
      rc = restore_dftp(client_, temporary, u"", deviceRoot, count);
      operation_ = "internal_sd_backup_impl::restore_internal_sd";
      if (rc != kStorageOk) {
        Log(u"[%S] restore_dftp failed. Error=%X", rc);
      } else {
        // Queued copies are tried again only after the whole walk has succeeded, and their result
        // becomes the result of the restore.
        rc = drain_retry_queue(client_, true);
        operation_ = "internal_sd_backup_impl::restore_internal_sd";
      }
    }
  }
  if (useFileTransfer_) RemoveTemporaryFolder(temporary);
  // The client stays open on both roads until here, because OnGetAlternatePath uses client_ to
  // reach an unmounted media card during unpacking.
  CloseClient();
  return rc;
}

// A mounted drive is wiped through its path without connecting to the device at all. Only an
// unmounted one needs the client, either to switch mass storage on or, if the device is encrypted
// or the switch or mount fails, to wipe by file transfer.
int internal_sd_backup_impl::wipe_internal_sd(uint32_t pin) {
  operation_ = "internal_sd_backup_impl::wipe_internal_sd";
  usb_drive drive;
  int rc = GetInternalDrive(pin, &drive);
  if (rc != kStorageOk) {
    Log(u"[%S]_get_internal_sd_drive failed.  Error: %X", rc);
    return kStorageNoDrive;
  }
  if (drive.paths.empty()) return kStorageNoDrivePath;
  pin_ = pin;
  std::u16string root = drive.paths.front();
  useFileTransfer_ = false;
  mediaCardUsed_ = false;
  if (drive.mounted) return wipe_destination(root, nullptr);
  device_file_info info{};
  rc = OpenClient(pin, true, &info);
  if (rc != kStorageOk) {
    CloseClient();
    return rc;
  }
  if (info.encryption_state == 2) {
    useFileTransfer_ = true;
  } else {
    uint32_t on = client_->enable_usbms(true, u"/store");
    if (on != DFA_OK) {
      Log(u"[%S] enable_usbms failed. Error=%X", on);
      useFileTransfer_ = true;
    } else if (!WaitForInternalMount(pin, &drive) || drive.paths.empty()) {
      Log(u"[%S] drive mount failed. ");
      useFileTransfer_ = true;
    } else {
      root = drive.paths.front();
    }
  }
  // Target and client go together: a device path with the open client, or a drive path with null.
  rc = wipe_destination(useFileTransfer_ ? std::u16string(u"/store") : root, useFileTransfer_ ? client_ : nullptr);
  CloseClient();
  return rc;
}

// Asks the device to switch to mass storage and, if wait is set, waits in two stages: first for
// the device to be attached again over USB, then for its on-board drive to have a path. With wait
// false, success means only that the request went out.
int internal_sd_backup_impl::force_usbms(uint32_t pin, bool wait) {
  operation_ = "internal_sd_backup_impl::force_usbms";
  int rc = OpenClient(pin, false, nullptr);
  if (rc != kStorageOk) {
    CloseClient();
    return rc;
  }
  uint32_t forced = client_->force_usbms(u"/store");
  // A link that breaks off during the request counts as success, like a plain DFA_OK; the waiting
  // stages then find out whether the device came back.
  if (forced != DFA_OK && forced != DFA_LINK_ABORTED) {
    Log(u"[%S] force_usbms failed. Error=%s", ClientError(forced).c_str());
    CloseClient();
    return kStorageMassStorageUnavailable;
  }
  Log(u"[%S] force_usbms succeeded. ");
  // Closed before the wait, since the loops below watch for the device through the monitor and the
  // drive list and need no connection.
  CloseClient();
  if (!wait) return kStorageOk;
  Log(u"[%S] force_usbms wait for drives. ");
  desktop_device_connection::IDeviceMonitor* monitor = nullptr;
  create_device_monitor(nullptr, &monitor);
  bool found = false;
  // Without a monitor found stays false, and the call ends as if the device had not come back.
  if (monitor) {
    monitor->start_monitor();
    for (int attempt = 0; attempt < kDeviceAttempts && !found; ++attempt) {
      desktop_device_connection::IDevices* devices = nullptr;
      if (monitor->get_devices_by_transport(kUsbTransport, &devices) == 0 && devices) {
        for (uint32_t i = 0; i < devices->count() && !found; ++i) {
          desktop_device_connection::IDevice* device = devices->item(i);
          if (!device) continue;
          found = device->pin() == pin && device->is_attached();
          // Each device and each list obtained in a round is given back in that round, also when
          // the search ends with a match.
          device->Release();
        }
        devices->Release();
      }
      if (found) {
        Log(u"[%S] force_usbms. Device found. ");
      } else {
        Sleep(kSecond);
      }
    }
    monitor->stop_monitor();
    monitor->Release();
  }
  if (!found) {
    Log(u"[%S] force_usbms. Device not found. ");
    return kStorageMassStorageUnavailable;
  }
  // An attached device may not have its drive yet. Here a path is enough, and the drive need not
  // be mounted. Found on the 35th look after 34 sleeps, then 25 looks in vain, the call sleeps 59
  // seconds in all.
  for (int attempt = 0; attempt < kDriveAttempts; ++attempt) {
    usb_drive drive;
    if (GetInternalDrive(pin, &drive) == kStorageOk && !drive.paths.empty()) return kStorageOk;
    Sleep(kSecond);
  }
  return kStorageMassStorageUnavailable;
}

int internal_sd_backup_impl::support_usbms(uint32_t pin, bool* supported) {
  operation_ = "internal_sd_backup_impl::support_usbms";
  int rc = OpenClient(pin, false, nullptr);
  if (rc == kStorageOk) {
    // Starts as supported, so a successful call that leaves the answer untouched reads as yes.
    // *supported is written only on success.
    uint8_t answer = 1;
    uint32_t asked = client_->is_massstorage_supported(u"/store", &answer);
    if (asked != DFA_OK) {
      Log(u"[%S] is_massstorage_supported failed. Error=%X", asked);
      rc = kStorageFailed;
    } else if (supported) {
      *supported = answer != 0;
    }
  }
  CloseClient();
  return rc;
}

// Offers the media card as a second place for unpacked files: finds it, asks the user, mounts it
// if needed and hands back its first path. *folder is written only when true is returned.
bool internal_sd_backup_impl::OnGetAlternatePath(std::u16string* folder) {
  const char* outer = operation_;
  operation_ = "internal_sd_backup_impl::OnGetAlternatePath";
  // Puts the caller's name back on each of the many returns, so that its later log lines are not
  // tagged with this method.
  struct Restore {
    internal_sd_backup_impl* self;
    const char* name;
    ~Restore() { self->operation_ = name; }
  } restore{this, outer};
  usb_drive card;
  if (GetExternalDrive(pin_, &card) != kStorageOk) {
    Log(u"[%S] _get_external_sd_drive failed.");
    return false;
  }
  if (!card.mounted) {
    Log(u"[%S] External drive not mounted.");
    // An unmounted card can only be switched on through the client, so without one the user is not
    // asked at all.
    if (!client_) {
      Log(u"[%S] Invalid dfa object.");
      return false;
    }
    // The listing is only a probe for a card in the device; its entries are dropped and the return
    // code decides.
    device_file_object_list* list = nullptr;
    uint32_t rc = client_->list_directory(u"/SDCard", &list);
    if (list) list->Release();
    if (rc != DFA_OK) {
      Log(u"[%S] Removeable storage not found via dftp. Error: %X. ", rc);
      return false;
    }
  }
  storage_progress_record record{};
  std::u16string first = card.paths.empty() ? u"" : card.paths.front().substr(0, kStorageNameChars - 1);
  std::memcpy(record.name, first.c_str(), (first.size() + 1) * sizeof(WCHAR));
  // A null notify counts as a refusal, which is why notify_ is used without a test further down.
  if (!notify_ || !notify_->on_progress(kProgressMediaCardQuestion, true, record)) {
    Log(u"[%S] User refused removable storage switch. ");
    return false;
  }
  Log(u"[%S] User accepted removable storage switch. ");
  if (!card.mounted) {
    uint32_t rc = client_->enable_usbms(true, u"/SDCard");
    if (rc != DFA_OK) {
      Log(u"[%S] enable_usbms failed. Error: %X. ", rc);
      notify_->on_media_card_error(nullptr);
      return false;
    }
    bool mounted = false;
    for (int attempt = 0; attempt < kMountAttempts && !mounted; ++attempt) {
      Sleep(kSecond);
      // Looks the card up again each second, which also brings in the path that the mount gave it.
      int found = GetExternalDrive(pin_, &card);
      if (found != kStorageOk) {
        Log(u"[%S]_get_external_sd_drive failed.  Error: %X", found);
        continue;
      }
      mounted = card.mounted;
    }
    if (!mounted) {
      Log(u"[%S] drive mount failed.");
      return false;
    }
  }
  // A card can count as mounted and still have no path, and then there is nowhere to unpack to.
  if (card.paths.empty()) return false;
  Log(u"[%S] External drive found. %s.", card.paths.front().c_str());
  *folder = card.paths.front();
  return true;
}
