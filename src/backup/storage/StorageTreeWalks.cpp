// The tree walks: counting, copying and deleting a folder tree on the
// device over the file client, and counting and deleting one on the
// computer; the retry queue, the media-card switch and the ".rem" rule.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "backup/cabinet/CabinetFiles.h"
#include "backup/storage/InternalSdBackupImpl.h"
#include "platform/filesystem/DirectoryApi.h"
#include "platform/format/Printf.h"

namespace {

// The extended error for which wipe_directory_dftp accepts a refused delete as done.
constexpr uint32_t kDetailGone = 25;

// Device paths: one "/" between the parts; an empty part adds nothing.
std::u16string JoinDevice(const std::u16string& first, const std::u16string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  bool a = first.back() == u'/';
  bool b = !second.empty() && second.front() == u'/';
  // "/store/" and "/a" would give two slashes, so one is dropped and the result is "/store/a".
  if (a && b) return first + second.substr(1);
  if (!a && !b) return first + u"/" + second;
  return first + second;
}

// Unlike JoinDevice, this accepts a trailing backslash as a separator too, and it puts a slash in
// front of the name even when the folder is empty.
std::u16string JoinLocal(const std::u16string& folder, const std::u16string& name) {
  if (!folder.empty() && (folder.back() == u'/' || folder.back() == u'\\')) return folder + name;
  return folder + u"/" + name;
}

// Folds ASCII letters only. Units from 0x80 up must match exactly, which also keeps the argument
// of tolower within its valid range.
bool SameNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] < 0x80 ? static_cast<char16_t>(std::tolower(a[i])) : a[i];
    char16_t y = b[i] < 0x80 ? static_cast<char16_t>(std::tolower(b[i])) : b[i];
    if (x != y) return false;
  }
  return true;
}

bool EndsWith(const std::u16string& text, const std::u16string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A name from a device listing that cannot be a single path component.
bool BadEntryName(const std::u16string& name) {
  // The explicit count of 3 makes the NUL part of the set; without it the string would end before
  // the NUL.
  return name.find_first_of(std::u16string(u"/\\\0", 3)) != std::u16string::npos;
}

// Reads the whole folder and closes the search before returning, so callers can delete entries or
// recurse while they go through the result. A folder that cannot be opened gives an empty vector
// and sets *any to false.
std::vector<win::WIN32_FIND_DATAW> LocalEntries(const std::u16string& folder, bool* any) {
  std::vector<win::WIN32_FIND_DATAW> entries;
  win::WIN32_FIND_DATAW data{};
  HANDLE find = win::FindFirstFileW(JoinLocal(folder, u"*").c_str(), &data);
  *any = find != win::INVALID_HANDLE_VALUE;
  if (!*any) return entries;
  do {
    std::u16string name(data.cFileName);
    if (name != u"." && name != u"..") entries.push_back(data);
  } while (win::FindNextFileW(find, &data));
  win::FindClose(find);
  return entries;
}

// Releases a device listing on each way out of a walk, early returns included. The entries are
// reached through the list, so the holder has to live as long as they are in use; a recursive walk
// therefore keeps the listings of its parent folders open.
struct ListingHolder {
  device_file_object_list* list = nullptr;
  ~ListingHolder() {
    if (list) list->Release();
  }
};

// Puts a walk's name into the referenced slot for the length of a scope and then restores the one
// before it, so nested and recursive walks hand the name back correctly. The log calls in the
// walks pass no argument for the leading [%S] of their formats.
struct OperationName {
  const char*& slot;
  const char* outer;
  OperationName(const char*& s, const char* name) : slot(s), outer(s) { slot = name; }
  ~OperationName() { slot = outer; }
};

}  // namespace

// Returns false only when the receiver turns the report down; without a receiver the work simply
// goes on. The walks turn false into kStorageCancelled.
bool internal_sd_backup_impl::Progress(int kind, bool restore, uint32_t total, uint32_t current,
                                       const std::u16string& name) {
  storage_progress_record record{};
  record.total = total;
  record.current = current;
  // Cut one short of kStorageNameChars to leave room for the terminator, which the copy below
  // takes along.
  std::u16string cut = name.substr(0, kStorageNameChars - 1);
  std::memcpy(record.name, cut.c_str(), (cut.size() + 1) * sizeof(WCHAR));
  if (notify_ && !notify_->on_progress(kind, restore, record)) {
    Log(u"[%S] user cancelled.");
    return false;
  }
  return true;
}

bool internal_sd_backup_impl::MakeTemporaryFolder(std::u16string* folder) {
  char temp[win::MAX_PATH] = {};
  DWORD length = win::GetTempPathA(sizeof temp, temp);
  // A length equal to the buffer size or larger means that the path did not fit, so temp cannot be
  // used.
  if (length == 0 || length >= sizeof temp) return false;
  // The result is ignored, since the folder normally exists already; if it is really missing,
  // mkdtemp fails below.
  win::CreateDirectoryA(temp, nullptr);
  std::string pattern = std::string(temp) + "dftpbXXXXXX";
  // Replaces the six X characters in place, so from here on pattern holds the real path.
  if (!mkdtemp(pattern.data())) {
    Log(u"[%S] CreateDirectoryW failed. path: %S Error: %X.", pattern.c_str(), errno);
    return false;
  }
  ::chmod(pattern.c_str(), 0700);
  *folder = Cabinet::WideFromUtf8(pattern);
  return true;
}

void internal_sd_backup_impl::RemoveTemporaryFolder(const std::u16string& folder) {
  if (folder.empty()) return;
  int count = 0;
  // Emptied first because RemoveDirectoryW takes only an empty folder. A failed wipe is logged and
  // the removal is still tried.
  if (WipeDirectory(folder, count, false) != kStorageOk) {
    Log(u"[%S] Temporary folder not emptied. Path: %s", folder.c_str());
  }
  win::RemoveDirectoryW(folder.c_str());
}

// Counts the files of a device tree by recursion; folders are walked but not counted. It adds to
// count instead of setting it, so the caller has to start it at zero. The final total is not known
// yet, so each report gives the running count as both total and current.
int internal_sd_backup_impl::total_files_dftp(device_file_access* client, bool restore, const std::u16string& folder,
                                              int& count) {
  OperationName name(operation_, "internal_sd_backup_impl::total_files_dftp");
  ListingHolder listing;
  uint32_t rc = client->list_directory(folder.c_str(), &listing.list);
  if (rc != DFA_OK || !listing.list) {
    Log(u"[%S] list_directory failed. Path: %s Error: %X.", folder.c_str(), rc);
    return kStorageFailed;
  }
  for (int32_t i = 0; i < listing.list->count(); ++i) {
    device_file_object* entry = listing.list->item(i);
    if (!entry) continue;
    std::u16string entryName(entry->name);
    if (entryName == u"." || entryName == u"..") continue;
    // A separator inside a name would make the joined path mean another place, so the walk stops
    // instead of skipping the entry.
    if (BadEntryName(entryName)) {
      Log(u"[%S] Invalid name in listing. Path: %s", folder.c_str());
      return kStorageFailed;
    }
    std::u16string path = JoinDevice(folder, entryName);
    if (entry->flags & DFO_DIRECTORY) {
      int sub = total_files_dftp(client, restore, path, count);
      if (sub != kStorageOk) return sub;
    } else if (entry->flags & DFO_FILE) {
      ++count;
      if (!Progress(kProgressCounting, restore, static_cast<uint32_t>(count), static_cast<uint32_t>(count), path)) {
        return kStorageCancelled;
      }
    }
  }
  return kStorageOk;
}

int internal_sd_backup_impl::TotalDirectoryFiles(const std::u16string& folder, bool restore, int& count) {
  OperationName name(operation_, "internal_sd_backup_impl::TotalDirectoryFiles");
  bool any = false;
  for (const win::WIN32_FIND_DATAW& entry : LocalEntries(folder, &any)) {
    std::u16string entryName(entry.cFileName);
    // Links are passed over before the folder test, so the count cannot leave the tree or run in
    // circles through them.
    if (entry.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (entry.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) {
      int sub = TotalDirectoryFiles(JoinLocal(folder, entryName), restore, count);
      if (sub != kStorageOk) return sub;
    } else {
      ++count;
      if (!Progress(kProgressCounting, restore, static_cast<uint32_t>(count), static_cast<uint32_t>(count),
                    entryName)) {
        return kStorageCancelled;
      }
    }
  }
  return kStorageOk;
}

// Copies a device tree depth first into localFolder, which must exist. A file refused with
// DFA_BAD_STATUS is put on retryQueue_ and the walk goes on; other transfer errors end it. The
// queue is left for drain_retry_queue, so kStorageOk from here does not yet mean that each file
// has arrived.
int internal_sd_backup_impl::dump_directory_dftp(device_file_access* client, const std::u16string& deviceFolder,
                                                 const std::u16string& localFolder, int& count, bool encrypted) {
  OperationName name(operation_, "internal_sd_backup_impl::dump_directory_dftp");
  ListingHolder listing;
  uint32_t rc = client->list_directory(deviceFolder.c_str(), &listing.list);
  if (rc != DFA_OK || !listing.list) {
    Log(u"[%S] list_directory failed. Path: %s Error: %X.", deviceFolder.c_str(), rc);
    return kStorageFailed;
  }
  for (int32_t i = 0; i < listing.list->count(); ++i) {
    device_file_object* entry = listing.list->item(i);
    if (!entry) continue;
    std::u16string entryName(entry->name);
    if (entryName == u"." || entryName == u"..") continue;
    // Here the name also becomes part of a local path, where a separator could lead out of
    // localFolder.
    if (BadEntryName(entryName)) {
      Log(u"[%S] Invalid name in listing. Path: %s", deviceFolder.c_str());
      return kStorageFailed;
    }
    std::u16string devicePath = JoinDevice(deviceFolder, entryName);
    if (entry->flags & DFO_DIRECTORY) {
      std::u16string localPath = JoinLocal(localFolder, entryName);
      // This fails for a folder that already exists too, so the walk needs a fresh destination
      // such as the one from MakeTemporaryFolder.
      if (!win::CreateDirectoryW(localPath.c_str(), nullptr)) {
        Log(u"[%S] CreateDirectory failed. Path: %s Error: %X.", localPath.c_str(), win::GetLastError());
        return kStorageFailed;
      }
      int sub = dump_directory_dftp(client, devicePath, localPath, count, encrypted);
      if (sub != kStorageOk) return sub;
    } else if (entry->flags & DFO_FILE) {
      ++count;
      std::u16string localName = entryName;
      // With encrypted set, "photo.jpg.rem" is saved as "photo.jpg": 13 units less the 4 of
      // ".rem". The match is case-sensitive, and devicePath keeps the full name because the device
      // knows the file by it.
      if (encrypted && EndsWith(localName, u".rem")) localName.resize(localName.size() - 4);
      std::u16string localPath = JoinLocal(localFolder, localName);
      rc = client->get_file(devicePath.c_str(), localPath.c_str(), nullptr);
      // The paths are stored as source and destination, the order in which drain_retry_queue hands
      // them to get_file. The file is already in count, but no progress is reported for it.
      if (rc == DFA_BAD_STATUS) {
        Log(u"[%S] get_file failed. File: %s Error: %s.", devicePath.c_str(), ClientError(rc).c_str());
        Log(u"[%S] Queuing file for retry. Queue Size: %d", static_cast<int>(retryQueue_.size()));
        retryQueue_.push_back({devicePath, localPath});
        continue;
      }
      if (rc != DFA_OK) {
        Log(u"[%S] get_file failed. File: %s Error: %s.", devicePath.c_str(), ClientError(rc).c_str());
        return kStorageFailed;
      }
      // The count is halved, so with a total of 10 the tenth file is reported as 5 and this copy
      // fills only the first half of the range.
      if (!Progress(kProgressFile, false, static_cast<uint32_t>(packingTotal_), static_cast<uint32_t>(count / 2),
                    devicePath)) {
        return kStorageCancelled;
      }
    }
  }
  return kStorageOk;
}

// Counts, copies and then retries, in that order: the count supplies packingTotal_ for the
// progress reports, and the copy fills the queue that the retry drains. *localFolder is set as
// soon as the folder exists. A later failure empties that folder but does not remove it, so the
// caller still has a folder to remove.
int internal_sd_backup_impl::backup_dftp(device_file_access* client, std::u16string* localFolder, bool encrypted) {
  OperationName name(operation_, "internal_sd_backup_impl::backup_dftp");
  // Both are reset because total_files_dftp adds to its counter and a cancelled drain leaves its
  // items in the queue.
  packingTotal_ = 0;
  retryQueue_.clear();
  int rc = total_files_dftp(client, false, u"/store", packingTotal_);
  if (rc != kStorageOk) {
    Log(u"[%S] total_files_dftp failed. Error: %X.", rc);
    return rc;
  }
  std::u16string folder;
  if (!MakeTemporaryFolder(&folder)) return kStorageFailed;
  *localFolder = folder;
  int count = 0;
  rc = dump_directory_dftp(client, u"/store", folder, count, encrypted);
  if (rc != kStorageOk) {
    Log(u"[%S] dump_directory_dftp failed. Error: %X.", rc);
    int wiped = 0;
    WipeDirectory(folder, wiped, false);
    return rc;
  }
  rc = drain_retry_queue(client, false);
  if (rc != kStorageOk) {
    int wiped = 0;
    WipeDirectory(folder, wiped, false);
    return rc;
  }
  return kStorageOk;
}

// Works on the front item until the queue is empty. An item leaves when its transfer succeeds or
// when it is given up, so a retry is just another turn of the loop with the same item. Must run
// while the source files still exist: local ones for a restore, device ones for a backup.
int internal_sd_backup_impl::drain_retry_queue(device_file_access* client, bool restore) {
  OperationName name(operation_, "internal_sd_backup_impl::drain_retry_queue");
  if (!retryQueue_.empty()) {
    Log(u"[%S] Attempting to retry failed files. Queue Size: %d", static_cast<int>(retryQueue_.size()));
  }
  while (!retryQueue_.empty()) {
    retry_item item = retryQueue_.front();
    Log(u"[%S] Attempting retry. File: %s", item.source.c_str());
    uint32_t rc = restore ? client->put_file(item.source.c_str(), item.destination.c_str(), nullptr)
                          : client->get_file(item.source.c_str(), item.destination.c_str(), nullptr);
    if (rc == DFA_OK) {
      retryQueue_.pop_front();
      continue;
    }
    Log(u"[%S] Retry Failed. File: %s Error: %s", item.source.c_str(), ClientError(rc).c_str());
    if (rc != DFA_BAD_STATUS) {
      // Anything but a refusal (the device gone, a broken link) fails.
      retryQueue_.clear();
      return kStorageFailed;
    }
    // During a restore, a refusal of this one file is dropped without asking; for other refused
    // files the receiver decides.
    if (restore && SameNoCase(item.destination, u"/store/system/info.mkf")) {
      retryQueue_.pop_front();
      continue;
    }
    device_file_last_error last = client->get_last_error(nullptr);
    // Without a receiver the answer is 1, so the refused file is dropped and the loop moves on
    // instead of trying it forever.
    int answer = notify_ ? notify_->on_file_error(restore, item.source.c_str(), last.extended_error) : 1;
    switch (answer) {
      // The item stays at the front and is tried again; the number of tries has no limit here.
      case 0:
        Log(u"[%S] User requested retry.");
        break;
      case 1:
        Log(u"[%S] User requested continue.");
        retryQueue_.pop_front();
        break;
      // Cancel and error return both leave the remaining items queued; backup_dftp clears them
      // when it next starts.
      case 2:
        Log(u"[%S] User cancelled");
        return kStorageCancelled;
      case 3:
        Log(u"[%S] User requested error return. ");
        return kStorageFailed;
      default:
        Log(u"[%S] Unknown answer %d. File dropped: %s", answer, item.source.c_str());
        retryQueue_.pop_front();
        break;
    }
  }
  return kStorageOk;
}

// Redirects the rest of a restore to the media card by changing deviceRoot, which restore_dftp
// passes by reference through its recursion, so the outer folders continue on the card as well. It
// can succeed once while mediaCardUsed_ stays set; a second shortage, an unreachable card or a
// refusal gives kStorageNoSpace.
int internal_sd_backup_impl::SwitchToMediaCard(device_file_access* client, const std::u16string& relative,
                                               std::u16string& deviceRoot) {
  if (mediaCardUsed_) {
    Log(u"[%S] put_file failed. insufficent space on media card");
    return kStorageNoSpace;
  }
  Log(u"[%S] put_file failed. insufficent space.  attempting to place remaining data on removable card.");
  ListingHolder listing;
  uint32_t rc = client->list_directory(u"/SDCard", &listing.list);
  if (rc != DFA_OK) {
    Log(u"[%S] Unable to access media card. Error: %X", rc);
    return kStorageNoSpace;
  }
  Log(u"[%S] external drive found. ");
  storage_progress_record record{};
  // The size of the literal includes its terminator: 8 units, 16 bytes.
  std::memcpy(record.name, u"/SDCard", sizeof(u"/SDCard"));
  // The question goes through on_progress, with the card's path as the name. False means no, and
  // so does having no receiver.
  if (!notify_ || !notify_->on_progress(kProgressMediaCardQuestion, true, record)) {
    Log(u"[%S] User refused removable storage switch. ");
    return kStorageNoSpace;
  }
  Log(u"[%S] User accepted removable storage switch. ");
  std::u16string made = u"/SDCard";
  size_t start = 0;
  // Rebuilds the current folder on the card level by level, because a folder needs its parent
  // first: "a/b" creates "/SDCard/a" and then "/SDCard/a/b".
  while (start < relative.size()) {
    size_t slash = relative.find(u'/', start);
    if (slash == std::u16string::npos) slash = relative.size();
    std::u16string part = relative.substr(start, slash - start);
    start = slash + 1;
    // A leading or doubled slash gives an empty part, which names no folder.
    if (part.empty()) continue;
    made = JoinDevice(made, part);
    rc = client->create_directory(made.c_str());
    // Only logged, so that a folder already on the card does not stop the switch.
    if (rc != DFA_OK) Log(u"[%S] create_directory failed. Folder: %s Error: %X.", made.c_str(), rc);
  }
  mediaCardUsed_ = true;
  deviceRoot = u"/SDCard";
  return kStorageOk;
}

// Sends localFolder to the device below deviceRoot. The relative path is kept apart from the root
// so that the same place can be rebuilt on the media card. Local files are deleted as they are
// dealt with, except for queued ones, which drain_retry_queue still has to read.
int internal_sd_backup_impl::restore_dftp(device_file_access* client, const std::u16string& localFolder,
                                          const std::u16string& relative, std::u16string& deviceRoot, int& count) {
  OperationName name(operation_, "internal_sd_backup_impl::restore_dftp");
  bool any = false;
  for (const win::WIN32_FIND_DATAW& entry : LocalEntries(localFolder, &any)) {
    std::u16string entryName(entry.cFileName);
    std::u16string localPath = JoinLocal(localFolder, entryName);
    if (entry.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (entry.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) {
      // Joined anew for each entry, since an earlier file or subfolder may have moved deviceRoot
      // to the card.
      std::u16string devicePath = JoinDevice(JoinDevice(deviceRoot, relative), entryName);
      uint32_t rc = client->create_directory(devicePath.c_str());
      // Creation can fail because the folder is already there, so the stat decides: an existing
      // directory is good enough to go on.
      if (rc != DFA_OK) {
        Log(u"[%S] create_directory failed. Folder: %s Error: %s.", devicePath.c_str(), ClientError(rc).c_str());
        device_file_object stat;
        rc = client->get_file_stat(devicePath.c_str(), &stat);
        if (rc != DFA_OK || !(stat.flags & DFO_DIRECTORY)) {
          Log(u"[%S] get_file_stat failed. Error: %s.", ClientError(rc).c_str());
          return kStorageFailed;
        }
      }
      int sub = restore_dftp(client, localPath, JoinDevice(relative, entryName), deviceRoot, count);
      if (sub != kStorageOk) return sub;
      continue;
    }
    // One pass handles a file. Only a switch to the media card starts another, which builds the
    // paths again from the new deviceRoot.
    for (;;) {
      ++count;
      std::u16string deviceFolder = JoinDevice(deviceRoot, relative);
      std::u16string devicePath = JoinDevice(deviceFolder, entryName);
      // A file of this name, in upper or lower case, is not sent. Its rc stays DFA_OK, so it is
      // still counted, reported and deleted locally.
      bool send = !SameNoCase(entryName, u"DwThumbs.dat");
      // Widened before the shift, since a 32-bit value cannot be shifted by 32. High 1 and low 0
      // give 4294967296 bytes.
      uint64_t size = (static_cast<uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
      uint32_t rc = DFA_OK;
      if (send) {
        ListingHolder roots;
        if (client->list_directory(u"/", &roots.list) == DFA_OK && roots.list) {
          for (int32_t i = 0; i < roots.list->count(); ++i) {
            device_file_object* root = roots.list->item(i);
            // Finds the storage that is the current root and compares its free space before
            // sending anything. The result takes the same path as a DFA_NO_SPACE from put_file. If
            // the listing fails or has no such root, the transfer is simply tried.
            if (root && SameNoCase(root->full_path, deviceRoot) && root->free_size < size) {
              send = false;
              rc = DFA_NO_SPACE;
            }
          }
        }
      }
      if (send) {
        device_file_object existing;
        // A missing or empty file on the device is written without asking; only one with content
        // needs a confirmation.
        if (client->get_file_stat(devicePath.c_str(), &existing) == DFA_OK && existing.size != 0) {
          overwrite_record record{};
          record.existing_time = existing.modification_time;
          record.existing_size = existing.size;
          record.new_time = (static_cast<uint64_t>(entry.ftLastWriteTime.dwHighDateTime) << 32) |
                            entry.ftLastWriteTime.dwLowDateTime;
          record.new_size = size;
          std::u16string folder = deviceFolder.substr(0, kStorageNameChars - 1);
          std::u16string bare = entryName.substr(0, kStorageNameChars - 1);
          std::memcpy(record.folder, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
          std::memcpy(record.name, bare.c_str(), (bare.size() + 1) * sizeof(WCHAR));
          // Without a receiver the existing file is kept. A refusal leaves rc at DFA_OK, so the
          // file counts as handled and its local copy is deleted below.
          send = notify_ && notify_->on_confirm_overwrite(&record);
        }
      }
      if (send) {
        rc = client->put_file(localPath.c_str(), devicePath.c_str(), nullptr);
        if (rc != DFA_OK) Log(u"[%S] put_file failed. File: %s Error: %s", devicePath.c_str(), ClientError(rc).c_str());
      }
      // Leaves the loop before the delete at its end, because the retry still needs the local
      // file.
      if (rc == DFA_BAD_STATUS) {
        Log(u"[%S] Queuing file for retry.  Queue Size: %d", static_cast<int>(retryQueue_.size()));
        retryQueue_.push_back({localPath, devicePath});
        break;
      }
      if (rc == DFA_NO_SPACE) {
        int switched = SwitchToMediaCard(client, relative, deviceRoot);
        if (switched != kStorageOk) return switched;
        // The next pass counts the same file again, so this attempt is taken back: 7 drops to 6
        // and becomes 7 once more.
        --count;
        continue;
      }
      if (rc != DFA_OK) return kStorageFailed;
      storage_progress_record record{};
      // The total is the file count recorded for the cabinet, so no counting walk over localFolder
      // is needed.
      record.total = cabinetInfo_.cFiles;
      record.current = static_cast<uint32_t>(count);
      std::u16string bare = entryName.substr(0, kStorageNameChars - 1);
      std::memcpy(record.name, bare.c_str(), (bare.size() + 1) * sizeof(WCHAR));
      if (notify_ && !notify_->on_progress(kProgressFile, true, record)) {
        Log(u"[%S] user cancelled.");
        return kStorageCancelled;
      }
      // The attributes are reset first because DeleteFileW refuses a read-only file. Deleting as
      // the restore goes on frees local space early.
      win::SetFileAttributesW(localPath.c_str(), win::FILE_ATTRIBUTE_NORMAL);
      win::DeleteFileW(localPath.c_str());
      break;
    }
  }
  return kStorageOk;
}

// Deletes a device tree from the bottom up, since a folder has to be empty before it can go.
// Trouble with a folder is only logged, while a file that cannot be deleted ends the walk, unless
// the device says it is gone.
int internal_sd_backup_impl::wipe_directory_dftp(device_file_access* client, const std::u16string& folder,
                                                 int& count) {
  OperationName name(operation_, "internal_sd_backup_impl::wipe_directory_dftp");
  ListingHolder listing;
  uint32_t rc = client->list_directory(folder.c_str(), &listing.list);
  if (rc != DFA_OK || !listing.list) {
    Log(u"[%S] list_directory failed. Path:%s Error: %X.", folder.c_str(), rc);
    return kStorageFailed;
  }
  for (int32_t i = 0; i < listing.list->count(); ++i) {
    device_file_object* entry = listing.list->item(i);
    if (!entry) continue;
    std::u16string entryName(entry->name);
    if (entryName == u"." || entryName == u"..") continue;
    if (BadEntryName(entryName)) {
      Log(u"[%S] Invalid name in listing. Path: %s", folder.c_str());
      return kStorageFailed;
    }
    std::u16string path = JoinDevice(folder, entryName);
    if (entry->flags & DFO_DIRECTORY) {
      int sub = wipe_directory_dftp(client, path, count);
      if (sub != kStorageOk) return sub;
      rc = client->set_file_attribute(path.c_str(), 8);
      if (rc != DFA_OK) {
        Log(u"[%S] set_file_attribute failed. Folder: %s Error: %s.", path.c_str(), ClientError(rc).c_str());
      }
      rc = client->delete_file(path.c_str());
      // Only logged, because the recursive call already tried to delete this folder after each of
      // its entries, so it may no longer exist.
      if (rc != DFA_OK) {
        Log(u"[%S] delete_file failed. Folder: %s Error: %s.", path.c_str(), ClientError(rc).c_str());
      }
    } else if (entry->flags & DFO_FILE) {
      ++count;
      // A failure here does not count by itself; the delete that follows decides.
      rc = client->set_file_attribute(path.c_str(), 8);
      if (rc != DFA_OK) Log(u"[%S] set_file_attribute failed. File: %s Error: %X.", path.c_str(), rc);
      rc = client->delete_file(path.c_str());
      if (rc != DFA_OK) {
        Log(u"[%S] delete_file failed. File: %s Error: %s.", path.c_str(), ClientError(rc).c_str());
        // The last error is read only after a refusal, as other codes fail anyway. A file that is
        // gone is still reported as wiped.
        bool gone = rc == DFA_BAD_STATUS && client->get_last_error(nullptr).extended_error == kDetailGone;
        if (!gone) return kStorageFailed;
      }
      if (!Progress(kProgressWiped, true, static_cast<uint32_t>(wipeTotal_), static_cast<uint32_t>(count), path)) {
        return kStorageCancelled;
      }
    }
    // A folder goes away with its last entry on some devices; the answer
    // does not matter.
    client->delete_file(folder.c_str());
  }
  return kStorageOk;
}

// Empties a local folder but leaves the folder itself to the caller. A failed delete is remembered
// in result while the walk goes on, so as much as possible is removed; only a cancel stops it at
// once. Without report there is no progress call and so no cancel.
int internal_sd_backup_impl::WipeDirectory(const std::u16string& folder, int& count, bool report) {
  OperationName name(operation_, "internal_sd_backup_impl::WipeDirectory");
  int result = kStorageOk;
  bool any = false;
  for (const win::WIN32_FIND_DATAW& entry : LocalEntries(folder, &any)) {
    std::u16string entryName(entry.cFileName);
    std::u16string path = JoinLocal(folder, entryName);
    // A link to a folder is handled as a single entry and not walked, so the contents of its
    // target stay.
    bool link = entry.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT;
    if ((entry.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) && !link) {
      int sub = WipeDirectory(path, count, report);
      if (sub == kStorageCancelled) return sub;
      if (sub != kStorageOk) result = sub;
      if (!win::RemoveDirectoryW(path.c_str())) {
        Log(u"[%S] DeleteFile failed. File: %s Error: %X", path.c_str(), win::GetLastError());
        result = kStorageFailed;
      }
      continue;
    }
    ++count;
    // DeleteFileW refuses a read-only file, so the attribute is cleared first.
    if (entry.dwFileAttributes & win::FILE_ATTRIBUTE_READONLY) {
      win::SetFileAttributesW(path.c_str(), win::FILE_ATTRIBUTE_NORMAL);
    }
    if (!win::DeleteFileW(path.c_str())) {
      Log(u"[%S] DeleteFile failed. File: %s Error: %X", path.c_str(), win::GetLastError());
      result = kStorageFailed;
    }
    if (report &&
        !Progress(kProgressWiped, true, static_cast<uint32_t>(wipeTotal_), static_cast<uint32_t>(count), entryName)) {
      return kStorageCancelled;
    }
  }
  return result;
}

// Empties the restore target, through the client when useFileTransfer_ is set and on the local
// file system otherwise. Both branches count first, because the deleting walks report wipeTotal_
// as their total. The client is needed only for the first branch and may be null for the second.
int internal_sd_backup_impl::wipe_destination(const std::u16string& target, device_file_access* client) {
  OperationName name(operation_, "internal_sd_backup_impl::wipe_destination");
  wipeTotal_ = 0;
  int count = 0;
  if (useFileTransfer_) {
    if (!client) {
      Log(u"[%S] dfa invalid.");
      return kStorageFailed;
    }
    int rc = total_files_dftp(client, true, target, wipeTotal_);
    if (rc != kStorageOk) {
      Log(u"[%S] total_files_dftp failed. Error=%X", rc);
      return rc;
    }
    rc = wipe_directory_dftp(client, target, count);
    if (rc != kStorageOk) Log(u"[%S] wipe_directory_dftp failed. Error=%X", rc);
    return rc;
  }
  int rc = TotalDirectoryFiles(target, true, wipeTotal_);
  if (rc != kStorageOk) {
    Log(u"[%S] TotalDirectoryFiles failed. Error=%X", rc);
    return rc;
  }
  // Only files are counted, so a local target holding nothing but empty folders is left as it is.
  if (wipeTotal_ == 0) return kStorageOk;
  rc = WipeDirectory(target, count, true);
  if (rc != kStorageOk) Log(u"[%S] WipeDirectory failed. Error=%X", rc);
  return rc;
}
