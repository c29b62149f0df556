#pragma once
// The kernel object behind a file HANDLE, and the table of this process's
// open files that lets a delete see a file held open without
// FILE_SHARE_DELETE.

#include <sys/types.h>

#include <string>

#include "platform/core/Handle.h"
#include "platform/core/WinTypes.h"

namespace platform {

class FileObject : public win::KernelObject {
 public:
  FileObject(int fd, dev_t device, ino_t inode, DWORD access, DWORD share);
  int fd() const { return fd_; }
  DWORD access() const { return access_; }

  // The file object behind HANDLE, or null (with ERROR_INVALID_HANDLE set).
  static FileObject* FromHandle(HANDLE handle);

  // False when a handle of this process holds the file without
  // FILE_SHARE_DELETE.
  static bool MayDelete(dev_t device, ino_t inode);

 protected:
  ~FileObject() override;

 private:
  int fd_;
  dev_t device_;
  ino_t inode_;
  DWORD access_;
  DWORD share_;
};

}  // namespace platform
