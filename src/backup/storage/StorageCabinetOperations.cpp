// Packing a folder tree into a cabinet and unpacking one, with the
// service's progress and questions.

#include <algorithm>
#include <cstring>

#include "backup/cabinet/CabinetFiles.h"
#include "backup/storage/InternalSdBackupImpl.h"
#include "backup/storage/StorageEnvironment.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/filesystem/DirectoryApi.h"
#include "platform/format/Printf.h"

namespace {

constexpr uint32_t kMaximumCabinet = 0x7FFFFFFF;

// Holds large counts at the top of the 32-bit field instead of letting them wrap: 5,000,000,000
// becomes 4,294,967,295 and not 705,032,704.
uint32_t Clamp(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFFu)); }

// The target must have room for kStorageNameChars characters: up to 259 of the name and the
// terminating null.
void CopyName(WCHAR* to, const std::u16string& name) {
  std::u16string cut = name.substr(0, kStorageNameChars - 1);
  std::memcpy(to, cut.c_str(), (cut.size() + 1) * sizeof(WCHAR));
}

// The entries of a folder, "." and ".." left out.
bool ListFolder(const std::u16string& folder, std::vector<win::WIN32_FIND_DATAW>* entries) {
  std::u16string pattern = folder;
  if (!pattern.empty() && pattern.back() != u'/' && pattern.back() != u'\\') pattern += u'/';
  pattern += u"*";
  win::WIN32_FIND_DATAW data{};
  HANDLE find = win::FindFirstFileW(pattern.c_str(), &data);
  // False means that the folder could not be searched; a folder holding only "." and ".." gives
  // true and no entries.
  if (find == win::INVALID_HANDLE_VALUE) return false;
  do {
    std::u16string name(data.cFileName);
    // In a do loop continue goes to the condition, so the next entry is still fetched.
    if (name == u"." || name == u"..") continue;
    entries->push_back(data);
  } while (win::FindNextFileW(find, &data));
  win::FindClose(find);
  return true;
}

}  // namespace

bool internal_sd_backup_impl::OnFilePacked(const Cabinet::CompressProgress& progress, const std::u16string& source) {
  storage_progress_record record{};
  record.compressed_so_far = Clamp(progress.compressed);
  record.uncompressed_so_far = Clamp(progress.uncompressed);
  record.size = progress.size;
  record.size_done = progress.sizeDone;
  record.total = static_cast<uint32_t>(packingTotal_);
  uint64_t added = progress.filesAdded;
  // After a file transfer the copying has already been done, so packing fills the second half of
  // the count: with a total of 100 and 20 files added it reports 60, and on the drive road 20.
  record.current = Clamp(useFileTransfer_ ? (static_cast<uint64_t>(packingTotal_) + added) / 2 : added);
  CopyName(record.name, source);
  return !notify_ || notify_->on_progress(kProgressFile, false, record);
}

bool internal_sd_backup_impl::OnFileExtracting(uint32_t size, const std::u16string& name) {
  // Counted before the report, so the first file is shown as 1 of cFiles.
  filesExtracted_++;
  storage_progress_record record{};
  record.size = size;
  record.total = cabinetInfo_.cFiles;
  record.current = static_cast<uint32_t>(filesExtracted_);
  CopyName(record.name, name);
  return !notify_ || notify_->on_progress(kProgressFile, true, record);
}

bool internal_sd_backup_impl::CanConfirmOverwrite() { return notify_ != nullptr; }

bool internal_sd_backup_impl::OnConfirmOverwrite(const overwrite_record& record) {
  return notify_ && notify_->on_confirm_overwrite(&record);
}

void internal_sd_backup_impl::OnCabinetLog(const std::u16string& text) { Log(u"[%S] %s", text.c_str()); }

// The log reads *freeBytes on success and *error on failure, so neither pointer may be null.
bool internal_sd_backup_impl::FreeSpace(const std::string& folder, uint64_t* freeBytes, int* error) {
  DebugLog(7, "GetDiskFreeSpaceExA Path: %s", folder.c_str());
  bool ok = backup_storage::CurrentStorageEnvironment().freeSpace(folder, freeBytes, error);
  if (ok) {
    DebugLog(7, "GetDiskFreeSpaceExA %llu %llu %llu", static_cast<unsigned long long>(*freeBytes),
             static_cast<unsigned long long>(*freeBytes), static_cast<unsigned long long>(*freeBytes));
  } else {
    DebugLog(7, "GetDiskFreeSpaceExW failed. Path: %s Error: %X", folder.c_str(), *error);
  }
  return ok;
}

int internal_sd_backup_impl::NextWriteFault() { return backup_storage::CurrentStorageEnvironment().writeFault(); }

// Counts the tree, packs its top level entry by entry, with AddFolderW taking whole subfolders,
// and flushes the cabinet. Each way out puts the caller's name back into operation_, and a failure
// after the context was created also deletes the cabinet.
int internal_sd_backup_impl::create_cab(const std::u16string& source, const std::u16string& cabinet) {
  const char* outer = operation_;
  operation_ = "internal_sd_backup_impl::create_cab";
  if (!compressor_.CreateFCIContextW(cabinet.c_str(), true, kMaximumCabinet, 0)) {
    Log(u"[%S] CreateFCIContextW failed.");
    operation_ = outer;
    return kStorageCabinetWrite;
  }
  packingTotal_ = 0;
  int result = TotalDirectoryFiles(source, false, packingTotal_);
  operation_ = "internal_sd_backup_impl::create_cab";
  if (result != kStorageOk) {
    Log(u"[%S] TotalDirectoryFiles failed. Error=%X", result);
  } else {
    // The top level of the tree: every name but "." and ".." is packed.
    std::vector<win::WIN32_FIND_DATAW> entries;
    bool ok = true;
    // Only logged: the loop below then has nothing to do, and FlushCabinet decides the result.
    if (!ListFolder(source, &entries) || entries.empty()) {
      Log(u"[%S] No files found.");
    }
    std::u16string base = source;
    if (!base.empty() && base.back() != u'/' && base.back() != u'\\') base += u'/';
    // Length of the path in front of the names to keep, separator included: for /tmp/x it is 7,
    // and /tmp/x/a without its first 7 characters is a.
    size_t rootLength = base.size();
    for (const win::WIN32_FIND_DATAW& entry : entries) {
      if (!ok || compressor_.Aborted()) break;
      std::u16string name(entry.cFileName);
      std::u16string path = base + name;
      // Tested before the directory flag, because a link to a folder can carry both, and following
      // it would pack files from outside the tree or loop.
      if (entry.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) {
        Log(u"[%S] Symbolic link left out. Path: %s", path.c_str());
      } else if (entry.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) {
        ok = compressor_.AddFolderW(u"*", rootLength, path.c_str());
        if (!ok) Log(u"[%S] AddFolderW failed. Folder: %s.", path.c_str());
      } else {
        ok = compressor_.AddFileW(path.c_str(), name.c_str());
        if (!ok) Log(u"[%S] AddFileW failed. Folder: %s.", path.c_str());
      }
    }
    // An abort can also come with the last entry, after which the loop makes no further test.
    if (compressor_.Aborted()) ok = false;
    if (!ok) {
      result = compressor_.Aborted() ? kStorageCancelled : kStorageCabinetWrite;
      // A full disk takes precedence over a cancel, and a cancel over the general write error; the
      // flush below keeps the same order.
      if (compressor_.LastError() == Cabinet::kErrorDiskFull) result = kStorageNoSpace;
      Log(u"[%S] dump_directory_to_cab failed. Error=%X", result);
    } else if (!compressor_.FlushCabinet()) {
      int last = compressor_.LastError();
      result = last == Cabinet::kErrorDiskFull ? kStorageNoSpace
               : compressor_.Aborted()         ? kStorageCancelled
                                               : kStorageCabinetWrite;
      Log(u"[%S] FlushCabinet failed. Error=%X", result);
    }
  }
  // The writer must let go of the cabinet before it is deleted, and its error state is read above
  // while the context still exists.
  compressor_.DestroyFCIContext();
  // A partly written cabinet is not left behind to be taken for a backup.
  if (result != kStorageOk) win::DeleteFileW(cabinet.c_str());
  operation_ = outer;
  return result;
}

// Checks that the file is a cabinet before unpacking it into target, so a wrong file is turned
// down before anything is written there.
int internal_sd_backup_impl::extract_cab(const std::u16string& cabinet, const std::u16string& target) {
  const char* outer = operation_;
  operation_ = "internal_sd_backup_impl::extract_cab";
  filesExtracted_ = 0;
  if (!extractor_.CreateFDIContext()) {
    Log(u"[%S] CreateFDIContext failed.");
    operation_ = outer;
    return kStorageCabinetWrite;
  }
  int result = kStorageOk;
  // Cleared so that a failed check does not leave the totals of an earlier cabinet.
  cabinetInfo_ = {};
  if (!extractor_.IsCabinetW(cabinet.c_str(), &cabinetInfo_)) {
    Log(u"[%S] IsCabinetW failed.");
    result = kStorageNotCabinet;
  } else if (!extractor_.ExtractFileW(nullptr, cabinet.c_str(), target.c_str())) {
    // Error and abort state are read before DestroyFDIContext; as in packing, a full disk is
    // reported ahead of a cancel.
    int last = extractor_.LastError();
    result = last == Cabinet::kErrorDiskFull ? kStorageNoSpace
             : extractor_.Aborted()         ? kStorageCancelled
                                            : kStorageCabinetRead;
    Log(u"[%S] ExtractFileW failed. err=%X", last);
  } else if (extractor_.RefusedNames()) {
    result = kStorageCabinetRead;
  }
  extractor_.DestroyFDIContext();
  operation_ = outer;
  return result;
}
