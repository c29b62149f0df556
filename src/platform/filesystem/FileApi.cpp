/*
 * Implements the Win32 file calls on POSIX descriptors. The A forms resolve the name and pass it
 * to a helper that works on native paths; the W forms narrow the name and call the A forms.
 * OpenResolved wraps a descriptor in a FileObject, which becomes the handle; the calls that take a
 * handle get the object back through FromHandle and use its descriptor and granted access.
 * Deleting and moving ask FileObject whether open handles allow it, by device and inode.
 */
#include "platform/filesystem/FileApi.h"

#include "platform/filesystem/ArchiveAttribute.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/filesystem/ErrnoMapping.h"
#include "platform/filesystem/FileObject.h"
#include "platform/filesystem/FileSecurity.h"
#include "platform/filesystem/PathMapping.h"

namespace win {

namespace {

constexpr mode_t kPrivateFile = 0600;

bool IsReadOnlyMode(mode_t mode) { return (mode & 0222) == 0; }

// Access that asks for neither reading nor writing still needs a descriptor and gets O_RDONLY;
// ReadFile checks the granted access itself, so such a handle cannot be read.
int OpenFlagsForAccess(DWORD access) {
  const bool read = access & (GENERIC_READ | GENERIC_ALL);
  const bool write = access & (GENERIC_WRITE | GENERIC_ALL);
  if (read && write) return O_RDWR;
  return write ? O_WRONLY : O_RDONLY;
}

// Opens in two stages. Dispositions that may create first try an exclusive create; if the file is
// already there, or the disposition never creates, the second stage opens the existing file. The
// flag created records which stage succeeded and decides on access entries and the final last
// error.
HANDLE OpenResolved(const std::string& path, DWORD access, DWORD share, const SECURITY_ATTRIBUTES* security,
                    DWORD disposition, DWORD flags) {
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool writing = access & (GENERIC_WRITE | GENERIC_ALL);
  int base = OpenFlagsForAccess(access) | O_CLOEXEC;
  if (flags & FILE_FLAG_WRITE_THROUGH) base |= O_DSYNC;
  // Truncating changes the file, so it is refused without write access.
  if (disposition == TRUNCATE_EXISTING && !writing) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  int fd = -1;
  bool created = false;
  const bool mayCreate = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  if (mayCreate) {
    // A fresh file is made with O_EXCL, so a planted link is never followed.
    fd = open(path.c_str(), base | O_CREAT | O_EXCL, kPrivateFile);
    if (fd >= 0) {
      // A name already taken is an error for CREATE_NEW alone; CREATE_ALWAYS and OPEN_ALWAYS go on
      // to open what is there.
      created = true;
    } else if (const int error = errno; error != EEXIST || disposition == CREATE_NEW) {
      if (error == EEXIST) SetLastError(ERROR_FILE_EXISTS);
      else platform::SetLastErrorFromErrno(error, path);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (!created) {
    struct stat st {};
    // Refuses a link put at the path between the look below and the open; open then fails with
    // ELOOP, reported as ERROR_ACCESS_DENIED.
    const int follow = mayCreate ? O_NOFOLLOW : 0;
    // A plain read needs no look beforehand: a folder is refused by the
    // check on the open descriptor below.
    if (writing || mayCreate) {
      // Dispositions that may create look at the name itself and so refuse a link; OPEN_EXISTING
      // and TRUNCATE_EXISTING follow it to its target.
      if ((mayCreate ? lstat(path.c_str(), &st) : stat(path.c_str(), &st)) != 0) {
        platform::SetLastErrorFromErrno(errno, path);
        return INVALID_HANDLE_VALUE;
      }
      // The read-only test is made by hand because root may open a file for writing whatever its
      // mode says.
      if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) || (writing && IsReadOnlyMode(st.st_mode))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
    }
    const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    fd = open(path.c_str(), base | follow | (truncate ? O_TRUNC : 0));
    if (fd < 0) {
      platform::SetLastErrorFromErrno(errno, path);
      return INVALID_HANDLE_VALUE;
    }
  }

  struct stat st {};
  // Linux lets a folder be opened for reading, so it is turned away here. Asking the descriptor
  // rather than the path describes exactly what was opened.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Only a file made by this call gets the caller's access entries; an existing file keeps its
  // permissions.
  if (created && security && security->lpSecurityDescriptor)
    platform::ApplyAccessEntries(fd, st.st_uid, security->lpSecurityDescriptor->entries);

  auto* file = new platform::FileObject(fd, st.st_dev, st.st_ino, access, share);
  // The open succeeded in either case. ERROR_ALREADY_EXISTS merely tells the caller of
  // CREATE_ALWAYS or OPEN_ALWAYS that the file was there before, so the handle must be tested, not
  // the last error.
  SetLastError(!created && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return file;
}

DWORD AttributesOf(const std::string& path) {
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0) {
    platform::SetLastErrorFromErrno(errno, path);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat target = link;
  DWORD attributes = 0;
  if (S_ISLNK(link.st_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    // A link that leads nowhere is described by its own data, so it still has attributes instead
    // of counting as missing.
    if (stat(path.c_str(), &target) != 0) target = link;
  }
  if (S_ISDIR(target.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  else if (!S_ISLNK(target.st_mode) && platform::HasArchiveAttribute(path))
    attributes |= FILE_ATTRIBUTE_ARCHIVE;
  if (IsReadOnlyMode(target.st_mode)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return attributes;
}

BOOL SetAttributesOf(const std::string& path, DWORD attributes) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    platform::SetLastErrorFromErrno(errno, path);
    return FALSE;
  }
  // Writing a user attribute needs write permission on the file, so when the file is to become
  // read-only the mark has to be set before chmod takes that permission away.
  if (S_ISREG(st.st_mode) &&
      !platform::SetArchiveAttribute(path, (attributes & FILE_ATTRIBUTE_ARCHIVE) != 0)) {
    platform::SetLastErrorFromErrno(errno, path);
    return FALSE;
  }
  mode_t mode = st.st_mode & 07777;
  // Read-only clears all three write bits, while lifting it gives back the owner's alone: 0664
  // becomes 0444 and then 0644. The other permission bits are kept.
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  if (chmod(path.c_str(), mode) != 0) {
    platform::SetLastErrorFromErrno(errno, path);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL DeleteResolved(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    platform::SetLastErrorFromErrno(errno, path);
    return FALSE;
  }
  // unlink goes by the parent folder's permissions and would remove a read-only file, so the Win32
  // rule is applied here. A link is removed itself, and its own mode says nothing.
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && IsReadOnlyMode(st.st_mode))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Linux would unlink a file that is still open; this check brings back the sharing rule of
  // Windows.
  if (!platform::FileObject::MayDelete(st.st_dev, st.st_ino)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (unlink(path.c_str()) != 0) {
    platform::SetLastErrorFromErrno(errno, path);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Copies the bytes and nothing else: a new target is made with mode 0600, whatever the source has.
// Sets the last error on failure but leaves it alone on success, so callers set ERROR_SUCCESS
// themselves.
bool CopyContents(const std::string& from, const std::string& to, bool failIfExists) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    platform::SetLastErrorFromErrno(errno, from);
    return false;
  }
  // O_NOFOLLOW keeps a link at the target from being written through. Without failIfExists an
  // existing file is emptied first, so no old tail remains after a shorter copy.
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (failIfExists ? O_EXCL : O_TRUNC),
                       kPrivateFile);
  if (out < 0) {
    const int error = errno;
    close(in);
    if (error == EEXIST) SetLastError(ERROR_FILE_EXISTS);
    else platform::SetLastErrorFromErrno(error, to);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Zero bytes is the end of the source and a success; a negative result is a read failure.
      ok = got == 0;
      break;
    }
    // write may take less than it was given, so the rest is offered again until the whole block is
    // out.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        ok = false;
        break;
      }
      done += put;
    }
    // The break above leaves only the inner loop; this one ends the copy.
    if (!ok) break;
  }
  // Saved before the close calls, which may overwrite errno.
  const int error = errno;
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) platform::SetLastErrorFromErrno(error, to);
  return ok;
}

}  // namespace

HANDLE CreateFileA(const char* name, DWORD access, DWORD share, const SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
    // The exact name first; the search without regard to case only when
    // it names nothing, which is where resolving would lead anyway.
    const std::string native = platform::NativePath(name);
    HANDLE file = OpenResolved(native, access, share, security, disposition, flags);
    const DWORD error = GetLastError();
    // Only a missing file or path is worth a second search; any other error means the exact name
    // was found but could not be opened.
    if (file != INVALID_HANDLE_VALUE || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND))
      return file;
    const std::string resolved = platform::ResolvePath(name);
    // Resolving found no other spelling, so a second open would fail alike. The first error is put
    // back in case resolving changed it.
    if (resolved == native) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    return OpenResolved(resolved, access, share, security, disposition, flags);
  }
  // Creating dispositions resolve first, so that an existing file in another spelling is used
  // rather than a second one made beside it.
  return OpenResolved(platform::ResolvePath(name), access, share, security, disposition, flags);
}

HANDLE CreateFileW(const WCHAR* name, DWORD access, DWORD share, const SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
  std::string narrow;
  if (name && !platform::WidePathToNarrow(name, narrow)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  // A null name is passed on as null, so that CreateFileA reports it as ERROR_INVALID_PARAMETER.
  return CreateFileA(name ? narrow.c_str() : nullptr, access, share, security, disposition, flags, templateFile);
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read, void*) {
  if (read) *read = 0;
  auto* file = platform::FileObject::FromHandle(handle);
  if (!file) return FALSE;
  if (!buffer && toRead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(file->access() & (GENERIC_READ | GENERIC_ALL))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD total = 0;
  // Reads until the request is filled or the file ends. The end is no error: asking for 100 bytes
  // with 30 left returns TRUE with a count of 30, and the next call returns TRUE with 0.
  while (total < toRead) {
    const ssize_t got = ::read(file->fd(), static_cast<char*>(buffer) + total, toRead - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetLastError(platform::Win32ErrorFromErrno(errno));
      // Bytes that arrived before the failure are in the buffer and have moved the file position,
      // so they are reported.
      if (read) *read = total;
      return FALSE;
    }
    if (got == 0) break;
    total += static_cast<DWORD>(got);
  }
  if (read) *read = total;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written, void*) {
  if (written) *written = 0;
  auto* file = platform::FileObject::FromHandle(handle);
  if (!file) return FALSE;
  if (!buffer && toWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(file->access() & (GENERIC_WRITE | GENERIC_ALL))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD total = 0;
  while (total < toWrite) {
    const ssize_t put = ::write(file->fd(), static_cast<const char*>(buffer) + total, toWrite - total);
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing is treated as a full disk; going on would loop forever.
    if (put <= 0) {
      SetLastError(put == 0 ? ERROR_DISK_FULL : platform::Win32ErrorFromErrno(errno));
      if (written) *written = total;
      return FALSE;
    }
    total += static_cast<DWORD>(put);
  }
  if (written) *written = total;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  auto* file = platform::FileObject::FromHandle(handle);
  if (!file) return FALSE;
  if (fsync(file->fd()) != 0) {
    SetLastError(platform::Win32ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method) {
  auto* file = platform::FileObject::FromHandle(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  int64_t offset = distance;
  // With a high part the low one counts as unsigned: high 0 and distance -1 mean 4294967295, high
  // -1 and distance -1 mean -1. Without a high part the distance keeps its own sign.
  if (distanceHigh)
    offset = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                  static_cast<uint32_t>(distance));
  const int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR
                   : method == FILE_END   ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  const off_t current = lseek(file->fd(), 0, SEEK_CUR);
  // Finding the end moves the file position, so each way out from here has to set it again.
  const off_t end = lseek(file->fd(), 0, SEEK_END);
  const off_t origin = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? current : end;
  // Refused before seeking: at position 10 a distance of -20 from the current position would lead
  // to -10. The old position is restored first.
  if (origin + offset < 0) {
    lseek(file->fd(), current, SEEK_SET);
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  const off_t position = lseek(file->fd(), origin + offset, SEEK_SET);
  if (position < 0) {
    SetLastError(platform::Win32ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
  SetLastError(ERROR_SUCCESS);
  // The low half of a valid position can equal INVALID_SET_FILE_POINTER, as at 4294967295; the
  // ERROR_SUCCESS set above lets the caller tell the two apart.
  return static_cast<DWORD>(static_cast<uint64_t>(position) & 0xFFFFFFFFu);
}

DWORD GetFileSize(HANDLE handle, DWORD* sizeHigh) {
  auto* file = platform::FileObject::FromHandle(handle);
  if (!file) return INVALID_FILE_SIZE;
  struct stat st {};
  // Asks the descriptor for the size, which leaves the file position where it was.
  if (fstat(file->fd(), &st) != 0) {
    SetLastError(platform::Win32ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL SetEndOfFile(HANDLE handle) {
  auto* file = platform::FileObject::FromHandle(handle);
  if (!file) return FALSE;
  const off_t position = lseek(file->fd(), 0, SEEK_CUR);
  // Cuts the file at the current position, or extends it with zero bytes when the position lies
  // beyond the end.
  if (position < 0 || ftruncate(file->fd(), position) != 0) {
    SetLastError(platform::Win32ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesA(const char* name) {
  if (!name || !*name) {
    // A null name is a bad argument, while an empty one counts as a path that does not exist. The
    // set and delete calls below make the same distinction.
    SetLastError(name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(platform::ResolvePath(name));
}

DWORD GetFileAttributesW(const WCHAR* name) {
  std::string narrow;
  if (!platform::WidePathToNarrow(name, narrow)) {
    SetLastError(name ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  return GetFileAttributesA(narrow.c_str());
}

BOOL SetFileAttributesA(const char* name, DWORD attributes) {
  if (!name || !*name) {
    SetLastError(name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SetAttributesOf(platform::ResolvePath(name), attributes);
}

BOOL SetFileAttributesW(const WCHAR* name, DWORD attributes) {
  std::string narrow;
  if (!platform::WidePathToNarrow(name, narrow)) {
    SetLastError(name ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SetFileAttributesA(narrow.c_str(), attributes);
}

BOOL DeleteFileA(const char* name) {
  if (!name || !*name) {
    SetLastError(name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return DeleteResolved(platform::ResolvePath(name));
}

BOOL DeleteFileW(const WCHAR* name) {
  std::string narrow;
  if (!platform::WidePathToNarrow(name, narrow)) {
    SetLastError(name ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return DeleteFileA(narrow.c_str());
}

BOOL MoveFileExA(const char* from, const char* to, DWORD flags) {
  if (!from || !to || !*from || !*to) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string source = platform::ResolvePath(from);
  const std::string target = platform::ResolvePath(to);
  struct stat st {};
  // Looks at the entry itself, so for a link the sharing check concerns the link and not its
  // target.
  if (lstat(source.c_str(), &st) != 0) {
    platform::SetLastErrorFromErrno(errno, source);
    return FALSE;
  }
  if (!platform::FileObject::MayDelete(st.st_dev, st.st_ino)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  struct stat existing {};
  // rename replaces an existing file without asking, so the missing permission to replace has to
  // be noticed beforehand.
  if (lstat(target.c_str(), &existing) == 0 && !(flags & MOVEFILE_REPLACE_EXISTING)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (rename(source.c_str(), target.c_str()) == 0) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  // EXDEV means that source and target lie on different file systems, where rename cannot work.
  // Only then, with the caller's leave and for anything but a folder, is the move done as a copy.
  if (errno != EXDEV || !(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(st.st_mode)) {
    platform::SetLastErrorFromErrno(errno, target);
    return FALSE;
  }
  // The source is unlinked only after the copy has been written and closed, so a failed copy
  // leaves it in place.
  if (!CopyContents(source, target, false)) return FALSE;
  unlink(source.c_str());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CopyFileA(const char* from, const char* to, BOOL failIfExists) {
  if (!from || !to || !*from || !*to) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!CopyContents(platform::ResolvePath(from), platform::ResolvePath(to), failIfExists)) return FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace win
