/*
 * Counts, per device and inode, the open file objects that do not share deletion. The constructor
 * adds to the count, the destructor takes it back, and MayDelete tests for an entry, all under one
 * lock.
 */
#include "platform/filesystem/FileObject.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "platform/core/LastError.h"
#include "platform/filesystem/FileApi.h"

namespace platform {

namespace {

using FileKey = std::pair<dev_t, ino_t>;

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

// Number of open handles per file that do not share deletion.
std::map<FileKey, int>& Holders() {
  static std::map<FileKey, int> holders;
  return holders;
}

}  // namespace

FileObject::FileObject(int fd, dev_t device, ino_t inode, DWORD access, DWORD share)
    : fd_(fd), device_(device), inode_(inode), access_(access), share_(share) {
  if (!(share_ & win::FILE_SHARE_DELETE)) {
    std::lock_guard<std::mutex> hold(TableLock());
    ++Holders()[{device_, inode_}];
  }
}

FileObject::~FileObject() {
  if (!(share_ & win::FILE_SHARE_DELETE)) {
    std::lock_guard<std::mutex> hold(TableLock());
    auto it = Holders().find({device_, inode_});
    // Entries at 0 must go, since MayDelete takes any entry as a holder: two such opens count 2,
    // then 1, then nothing.
    if (it != Holders().end() && --it->second == 0) Holders().erase(it);
  }
  close(fd_);
}

FileObject* FileObject::FromHandle(HANDLE handle) {
  // INVALID_HANDLE_VALUE points to no object, so it is ruled out before dynamic_cast looks at it.
  auto* file = (handle && handle != win::INVALID_HANDLE_VALUE) ? dynamic_cast<FileObject*>(handle) : nullptr;
  if (!file) win::SetLastError(win::ERROR_INVALID_HANDLE);
  return file;
}

bool FileObject::MayDelete(dev_t device, ino_t inode) {
  std::lock_guard<std::mutex> hold(TableLock());
  return Holders().find({device, inode}) == Holders().end();
}

}  // namespace platform
