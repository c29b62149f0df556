/*
 * Unpacks cabinets through the FDI functions of a library bound at run time. After
 * CreateFDIContext, ExtractFileW runs the library's copy, which calls Notify for each stored file:
 * CopyFile checks the name, the space and an existing file and opens the output, Write fills it,
 * and CloseFile sets its time and attributes. The members carry the open path and the reasons for
 * failure between these callbacks. The thread's current reader stands in for the owner argument
 * that Write does not get.
 */
#include "backup/cabinet/CabinetExtractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "backup/cabinet/CabinetFiles.h"
#include "foundation/encoding/UtfConverters.h"
#include "platform/filesystem/ArchiveAttribute.h"
#include "platform/format/Printf.h"

namespace Cabinet {
namespace {

// The reader whose FDICopy runs on this thread: the notification of the
// library carries the owner, the write callback does not.
thread_local CExtractT* tCurrent = nullptr;

void* Alloc(uint32_t size) { return std::malloc(size); }
void Free(void* memory) { std::free(memory); }

win::INT_PTR Open(char* file, int oflag, int) {
  int fd = ::open(file, PosixOpenFlags(oflag), 0600);
  return fd;
}

UINT Read(win::INT_PTR hf, void* memory, UINT size) {
  size_t done = 0;
  // Reads on until the block is full, since a short count would look like the end of the cabinet.
  // Just a read of 0 bytes ends it early.
  while (done < size) {
    ssize_t got = ::read(static_cast<int>(hf), static_cast<char*>(memory) + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return static_cast<UINT>(-1);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<UINT>(done);
}

int Close(win::INT_PTR hf) { return ::close(static_cast<int>(hf)); }

int32_t Seek(win::INT_PTR hf, int32_t distance, int type) {
  return static_cast<int32_t>(::lseek(static_cast<int>(hf), distance, type));
}

// Works byte by byte, as no byte of a longer UTF-8 character equals a backslash.
std::string Slashes(std::string path) {
  for (char& ch : path) ch = ch == '\\' ? '/' : ch;
  return path;
}

}  // namespace

// Returns null for an acceptable name, else the reason for the log. The name is later appended to
// the target folder, so whatever could lead out of it is refused: absolute paths, colons and ".."
// parts.
const char16_t* StoredNameProblem(const std::string& name) {
  if (name.size() >= 256) return u"name too long";
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const uint8_t* at = bytes;
  const uint8_t* end = bytes + name.size();
  while (at < end) {
    if (*at < 0x80) {
      ++at;
      continue;
    }
    if (!IsLegalUtf8Sequence(at, end)) return u"not valid UTF-8";
    // The first byte gives the length: 0xC3 starts two bytes, 0xE2 three, 0xF0 four.
    int length = (*at >= 0xF0) ? 4 : (*at >= 0xE0) ? 3 : 2;
    if (end - at < length || !IsLegalUtf8(at, length)) return u"not valid UTF-8";
    at += length;
  }
  if (name.empty()) return u"empty name";
  if (name[0] == '\\' || name[0] == '/') return u"absolute path";
  if (name.size() >= 2 && name[1] == ':') return u"drive prefix";
  std::string path = Slashes(name);
  size_t start = 0;
  // "a\..\b" is split into "a", ".." and "b" and refused, while "a..b" is one part and passes.
  // After the last part start lies one past the end, which stops the loop.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (part == "..") return u"parent folder";
    if (part.find(':') != std::string::npos) return u"drive prefix";
    start = slash + 1;
  }
  if (path.back() == '/') return u"no file name";
  return nullptr;
}

CExtractT::CExtractT(CabinetOwner* owner) : owner_(owner) {}

// The context is destroyed by code in the library, so the library is let go second.
CExtractT::~CExtractT() {
  DestroyFDIContext();
  Unbind();
}

bool CExtractT::Bind() {
  if (module_) return true;
  platform::cabinet::CabinetModule module = platform::cabinet::LoadCabinetLibrary();
  if (!module) return false;
  using platform::cabinet::GetCabinetProcAddress;
  create_ = reinterpret_cast<decltype(create_)>(GetCabinetProcAddress(module, "FDICreate"));
  copy_ = reinterpret_cast<decltype(copy_)>(GetCabinetProcAddress(module, "FDICopy"));
  isCabinet_ = reinterpret_cast<decltype(isCabinet_)>(GetCabinetProcAddress(module, "FDIIsCabinet"));
  destroy_ = reinterpret_cast<decltype(destroy_)>(GetCabinetProcAddress(module, "FDIDestroy"));
  if (!create_ || !copy_ || !isCabinet_ || !destroy_) {
    platform::cabinet::FreeCabinetLibrary(module);
    create_ = nullptr;
    copy_ = nullptr;
    isCabinet_ = nullptr;
    destroy_ = nullptr;
    return false;
  }
  module_ = module;
  return true;
}

void CExtractT::Unbind() {
  if (module_) platform::cabinet::FreeCabinetLibrary(module_);
  module_ = nullptr;
}

// The reader's own reasons come first: when a callback stops the copy, the library notes just a
// general abort, which would hide the cause.
int CExtractT::LastError() const {
  if (ownError_) return ownError_;
  if (diskFull_) return kErrorDiskFull;
  return erf_.erfOper;
}

bool CExtractT::CreateFDIContext() {
  erf_ = {};
  // ownError_ and diskFull_ are cleared nowhere else, so they outlast a failed extraction until a
  // new context is made.
  ownError_ = 0;
  diskFull_ = false;
  abort_ = false;
  if (context_) {
    ownError_ = kErrorInvalid;
    return false;
  }
  if (!Bind()) {
    ownError_ = kErrorLibraryMissing;
    return false;
  }
  context_ = create_(Alloc, Free, Open, Read, Write, Close, Seek, win::cpu80386, &erf_);
  return context_ != nullptr;
}

void CExtractT::DestroyFDIContext() {
  if (context_) destroy_(context_);
  context_ = nullptr;
}

bool CExtractT::IsCabinetW(const WCHAR* cabinetPath, win::FDICABINETINFO* info) {
  if (!context_ || !cabinetPath) return false;
  std::string path = Slashes(Utf8FromWide(cabinetPath));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The library reads through the descriptor but does not own it, so it is closed here.
  bool ok = isCabinet_(context_, fd, info) != FALSE;
  ::close(fd);
  return ok;
}

bool CExtractT::ExtractFileW(const WCHAR* filter, const WCHAR* cabinetPath, const WCHAR* targetFolder) {
  (void)filter;
  if (!context_ || !cabinetPath || !targetFolder) return false;
  target_ = Slashes(Utf8FromWide(targetFolder));
  if (target_.empty() || target_.back() != '/') target_ += '/';
  alternateUsed_ = false;
  abort_ = false;
  refusedNames_ = false;
  std::string path = Slashes(Utf8FromWide(cabinetPath));
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Kept and put back, so an extraction started from within a callback on this thread does not
  // lose the outer reader.
  CExtractT* outer = tCurrent;
  tCurrent = this;
  BOOL ok = copy_(context_, name.data(), folder.data(), 0, Notify, nullptr, this);
  tCurrent = outer;
  // CloseFile empties the path, so one still set belongs to a file that was opened but not
  // finished.
  if (!openPath_.empty()) {
    // A file cut short is not left behind as if it were whole.
    ::unlink(openPath_.c_str());
    openPath_.clear();
    openHandle_ = -1;
  }
  // Names refused and overwrites declined leave the result true; refusedNames_ records the former.
  return ok && ownError_ == 0 && !diskFull_ && !abort_;
}

// From CopyFile the library takes a handle to write to, 0 to leave the file out, or -1 to end the
// whole copy.
win::INT_PTR CExtractT::Notify(win::FDINOTIFICATIONTYPE kind, win::FDINOTIFICATION* n) {
  auto* self = static_cast<CExtractT*>(n->pv);
  if (self->abort_) return -1;
  switch (kind) {
    case win::fdintCOPY_FILE:
      return self->CopyFile(n);
    case win::fdintCLOSE_FILE_INFO:
      return self->CloseFile(n) ? TRUE : FALSE;
    case win::fdintNEXT_CABINET:
      // An error here means the cabinet asked for could not be used. Answering 0 would make the
      // library ask again, so the cause is kept and the copy ends.
      if (n->fdie != win::FDIERROR_NONE) {
        self->erf_.erfOper = n->fdie;
        return -1;
      }
      return 0;
    default:
      return 0;
  }
}

win::INT_PTR CExtractT::CopyFile(win::FDINOTIFICATION* n) {
  std::string stored = n->psz1 ? n->psz1 : "";
  if (const char16_t* problem = StoredNameProblem(stored)) {
    owner_->OnCabinetLog(
        platform::Format(u"Stored name refused (%s). Name: %s", problem, WideFromUtf8(stored).c_str()));
    refusedNames_ = true;
    return 0;
  }
  std::string relative = Slashes(stored);
  size_t slash = relative.rfind('/');
  std::string bare = slash == std::string::npos ? relative : relative.substr(slash + 1);
  std::string sub = slash == std::string::npos ? "" : relative.substr(0, slash + 1);
  uint32_t size = static_cast<uint32_t>(n->cb);
  std::string folder;
  std::string path;
  // Runs at most twice: once for the target and, if that lacks space, once for the owner's
  // alternate folder. The alternate then stays the target for the files that follow, and a second
  // shortage ends the extraction as a full disk.
  for (;;) {
    folder = target_ + sub;
    path = folder + bare;
    uint64_t freeBytes = 0;
    int error = 0;
    if (!owner_->FreeSpace(folder, &freeBytes, &error)) {
      owner_->OnCabinetLog(platform::Format(u"GetDiskFreeSpaceExW failed. Path: %s Error: %X",
                                            WideFromUtf8(path).c_str(), error));
      ownError_ = kErrorFreeSpace;
      return -1;
    }
    // A file that fits exactly is accepted.
    if (size <= freeBytes) break;
    if (alternateUsed_) {
      diskFull_ = true;
      abort_ = true;
      return -1;
    }
    std::u16string alternate;
    if (!owner_->OnGetAlternatePath(&alternate)) {
      diskFull_ = true;
      abort_ = true;
      return -1;
    }
    target_ = Slashes(Utf8FromWide(alternate));
    if (target_.empty() || target_.back() != '/') target_ += '/';
    alternateUsed_ = true;
  }
  if (!owner_->OnFileExtracting(size, WideFromUtf8(bare))) {
    // The 0 leaves out this file, and the flag makes the next notification end the copy.
    abort_ = true;
    return 0;
  }
  uint32_t error = 0;
  // The result is not looked at: without the folder, the open below fails and reports the output
  // file.
  CreateFolderTree(folder.substr(0, folder.size() - 1), &error);
  struct stat st {};
  // lstat sees a link itself, so even one that points nowhere counts as an existing file.
  if (lstat(path.c_str(), &st) == 0) {
    if (!owner_->CanConfirmOverwrite()) return 0;
    overwrite_record record{};
    record.existing_time = FileTimeFromUnixSeconds(st.st_mtime);
    record.new_time = FileTimeFromUnixSeconds(UnixFromDos(n->date, n->time, true));
    record.existing_size = static_cast<uint64_t>(st.st_size);
    record.new_size = size;
    // Cut one character short of the array, so the ending zero copied with it still fits.
    std::u16string wideFolder = WideFromUtf8(folder).substr(0, kStorageNameChars - 1);
    std::u16string wideName = WideFromUtf8(bare).substr(0, kStorageNameChars - 1);
    std::memcpy(record.folder, wideFolder.c_str(), (wideFolder.size() + 1) * sizeof(WCHAR));
    std::memcpy(record.name, wideName.c_str(), (wideName.size() + 1) * sizeof(WCHAR));
    if (!owner_->OnConfirmOverwrite(record)) return 0;
    // The file's attributes go first, so a read-only file can be replaced.
    if (S_ISREG(st.st_mode)) ::chmod(path.c_str(), 0600);
  }
  // A link at this place makes the open fail instead of being written through. The mode stays
  // private until CloseFile.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    ownError_ = kErrorOutputFile;
    return -1;
  }
  openPath_ = path;
  openHandle_ = fd;
  return fd;
}

bool CExtractT::CloseFile(win::FDINOTIFICATION* n) {
  ::close(static_cast<int>(n->hf));
  std::string path = openPath_;
  // Emptied to tell ExtractFileW that this file is whole and must not be removed.
  openPath_.clear();
  openHandle_ = -1;
  time_t when = UnixFromDos(n->date, n->time, (n->attribs & win::A_TIME_IS_UTC) != 0);
  struct timespec times[2] = {{when, 0}, {when, 0}};
  // Set after the close, as later writes would change the time again.
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  uint16_t bits = n->attribs & 0x27;
  platform::SetArchiveAttribute(path, (bits & win::A_ARCH) != 0);
  // Comes last, once the other properties are set. CopyFile restores 0600 before it replaces such
  // a file.
  if (bits & win::A_RDONLY) ::chmod(path.c_str(), 0400);
  return true;
}

UINT CExtractT::Write(win::INT_PTR hf, void* memory, UINT size) {
  CExtractT* self = tCurrent;
  int fault = self ? self->owner_->NextWriteFault() : 0;
  if (fault != 0) {
    // Remembered here because the library learns just that the write failed, not why.
    if (fault == ENOSPC) self->diskFull_ = true;
    return static_cast<UINT>(-1);
  }
  size_t done = 0;
  while (done < size) {
    ssize_t put = ::write(static_cast<int>(hf), static_cast<char*>(memory) + done, size - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC && self) self->diskFull_ = true;
      return static_cast<UINT>(-1);
    }
    done += static_cast<size_t>(put);
  }
  return size;
}

}  // namespace Cabinet
