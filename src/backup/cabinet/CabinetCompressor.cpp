/*
 * Packs files into a cabinet by driving the FCI functions of a library bound at run time.
 * CreateFCIContextW must succeed first; AddFileW and AddFolderW then feed files in, and
 * DestroyFCIContext writes out what is pending and ends the job. The library does its reading,
 * writing and progress through the callbacks here, and gets this object as their owner argument.
 * Its errors and those of the class share erf_, which LastError translates. When the owner wants
 * to stop, abort_ is set and the next progress callback ends the work.
 */
#include "backup/cabinet/CabinetCompressor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "backup/cabinet/CabinetFiles.h"
#include "platform/filesystem/ArchiveAttribute.h"
#include "platform/filesystem/DirectoryApi.h"
#include "platform/format/Printf.h"

namespace Cabinet {
namespace {

constexpr uint32_t kFolderThreshold = 900000;
constexpr uint32_t kMinimumCabinet = 20000;
// The largest size that 32 bits hold: a file of 4 GiB less one byte is accepted, one of 4 GiB is
// not.
constexpr uint64_t kLargestFile = 0xFFFFFFFFull;

void* Alloc(uint32_t size) { return std::malloc(size); }
void Free(void* memory) { std::free(memory); }

// The library expects all bits set on failure and the errno in err, from where it reaches erfType.
UINT Read(win::INT_PTR hf, void* memory, UINT size, int* err, void*) {
  ssize_t got = ::read(static_cast<int>(hf), memory, size);
  if (got < 0) {
    *err = errno;
    return static_cast<UINT>(-1);
  }
  return static_cast<UINT>(got);
}

int Close(win::INT_PTR hf, int* err, void*) {
  int rc = ::close(static_cast<int>(hf));
  if (rc != 0) *err = errno;
  return rc;
}

// The type passes unchanged, as the library's 0, 1 and 2 equal SEEK_SET, SEEK_CUR and SEEK_END.
int32_t Seek(win::INT_PTR hf, int32_t distance, int type, int* err, void*) {
  off_t at = ::lseek(static_cast<int>(hf), distance, type);
  if (at < 0) *err = errno;
  return static_cast<int32_t>(at);
}

int Delete(char* file, int* err, void*) {
  int rc = ::unlink(file);
  if (rc != 0) *err = errno;
  return rc;
}

int FilePlaced(win::CCAB*, char*, int32_t, BOOL, void*) { return 0; }

}  // namespace

CCompressT::CCompressT(CabinetOwner* owner) : owner_(owner) {}

// Does not flush: files still pending are lost unless DestroyFCIContext was called. The context
// must go before the library, whose code destroys it.
CCompressT::~CCompressT() {
  if (context_) destroy_(context_);
  context_ = nullptr;
  Unbind();
}

// Returns false so that a failing method can record the error and leave in one statement.
bool CCompressT::SetError(int code, int type) {
  erf_.erfOper = code;
  erf_.erfType = type;
  erf_.fError = TRUE;
  return false;
}

// erfType holds the errno of a failed callback. The limit code is excepted because AddFileW and
// FlushCabinet replace just the operation and leave the type as it was.
int CCompressT::LastError() const {
  if (erf_.erfType == ENOSPC && erf_.erfOper != kErrorLimit) return kErrorDiskFull;
  return erf_.erfOper;
}

// Binds all five functions or none. module_ is set last, so after a library that lacks one of them
// the next call starts afresh.
bool CCompressT::Bind() {
  if (module_) return true;
  platform::cabinet::CabinetModule module = platform::cabinet::LoadCabinetLibrary();
  if (!module) return false;
  using platform::cabinet::GetCabinetProcAddress;
  create_ = reinterpret_cast<decltype(create_)>(GetCabinetProcAddress(module, "FCICreate"));
  addFile_ = reinterpret_cast<decltype(addFile_)>(GetCabinetProcAddress(module, "FCIAddFile"));
  flushFolder_ = reinterpret_cast<decltype(flushFolder_)>(GetCabinetProcAddress(module, "FCIFlushFolder"));
  flushCabinet_ = reinterpret_cast<decltype(flushCabinet_)>(GetCabinetProcAddress(module, "FCIFlushCabinet"));
  destroy_ = reinterpret_cast<decltype(destroy_)>(GetCabinetProcAddress(module, "FCIDestroy"));
  if (!create_ || !addFile_ || !flushFolder_ || !flushCabinet_ || !destroy_) {
    platform::cabinet::FreeCabinetLibrary(module);
    create_ = nullptr;
    addFile_ = nullptr;
    flushFolder_ = nullptr;
    flushCabinet_ = nullptr;
    destroy_ = nullptr;
    return false;
  }
  module_ = module;
  return true;
}

void CCompressT::Unbind() {
  if (module_) platform::cabinet::FreeCabinetLibrary(module_);
  module_ = nullptr;
}

// Names the first cabinet and any that the library asks for later. Each success moves the number
// on, giving "Disk 1" and then "Disk 2", while the file name stays the same. The size check leaves
// room for the ending zero.
bool CCompressT::NameCabinet(win::CCAB* cab) {
  if (cabinetName_.size() >= sizeof cab->szCab) return false;
  std::memcpy(cab->szCab, cabinetName_.c_str(), cabinetName_.size() + 1);
  std::string disk = platform::Format("Disk %d", disk_);
  std::memcpy(cab->szDisk, disk.c_str(), disk.size() + 1);
  cab->iDisk = disk_++;
  cabinetPath_ = WideFromUtf8(std::string(cab->szCabPath) + cab->szCab);
  return true;
}

bool CCompressT::CreateFCIContextW(const WCHAR* cabinetPath, bool utcTimes, uint32_t maximumSize, uint16_t setId) {
  erf_ = {};
  abort_ = false;
  tooLarge_ = false;
  // A context still open is refused, not replaced; DestroyFCIContext has to come first.
  if (context_ || !cabinetPath) return SetError(kErrorInvalid);
  std::u16string path(cabinetPath);
  for (char16_t& ch : path) ch = ch == u'\\' ? u'/' : ch;
  if (!Bind()) return SetError(kErrorLibraryMissing);
  // The folder keeps its last slash, because path and name are later joined without one:
  // "/tmp/b/x.cab" splits into "/tmp/b/" and "x.cab".
  size_t slash = path.rfind(u'/');
  std::string folder = Utf8FromWide(slash == std::u16string::npos ? u"./" : path.substr(0, slash + 1));
  cabinetName_ = Utf8FromWide(slash == std::u16string::npos ? path : path.substr(slash + 1));
  if (folder.size() > 255 || cabinetName_.size() > 255) return SetError(kErrorTooLong);
  if (folder.size() < 3 || cabinetName_.size() < 3 || maximumSize < kMinimumCabinet) return SetError(kErrorInvalid);
  uint32_t error = 0;
  if (!CreateFolderTree(folder.substr(0, folder.size() - 1), &error)) return SetError(kErrorCreateFolder, 0);
  char temp[win::MAX_PATH] = {};
  DWORD length = win::GetTempPathA(sizeof temp, temp);
  // With too small a buffer the call returns the length it needs, so a result as large as the
  // buffer is a failure too.
  if (length == 0 || length >= sizeof temp) return SetError(kErrorInvalid);
  tempFolder_ = temp;
  cab_ = {};
  cab_.cb = maximumSize;
  cab_.cbFolderThresh = kFolderThreshold;
  cab_.setID = setId;
  cab_.iCab = 1;
  std::memcpy(cab_.szCabPath, folder.c_str(), folder.size() + 1);
  disk_ = 1;
  if (!NameCabinet(&cab_)) return SetError(kErrorTooLong);
  utc_ = utcTimes;
  progress_ = {};
  folderPercent_ = 0;
  // The folder for temporary files and cab_ must be ready by now, since the library may call
  // TempFile from within this call. It also keeps the address of erf_, one reason why the class
  // cannot be copied.
  context_ = create_(&erf_, FilePlaced, Alloc, Free, Open, Read, Write, Close, Seek, Delete, TempFile, &cab_, this);
  return context_ != nullptr;
}

// Walks the tree depth first and stops at the first file that cannot be added. The filter applies
// at every level, so a folder it does not match is not entered.
bool CCompressT::AddFolderW(const WCHAR* filter, size_t rootLength, const WCHAR* folder) {
  std::u16string base(folder);
  if (!base.empty() && base.back() != u'/' && base.back() != u'\\') base += u'/';
  win::WIN32_FIND_DATAW data{};
  HANDLE find = win::FindFirstFileW((base + filter).c_str(), &data);
  // A folder that cannot be listed counts as empty and does not end the backup.
  if (find == win::INVALID_HANDLE_VALUE) return true;
  bool ok = true;
  do {
    std::u16string name(data.cFileName);
    // Here continue goes to the loop's condition, which still fetches the next entry.
    if (name.empty() || name == u"." || name == u"..") continue;
    std::u16string path = base + name;
    // Links are not followed, which also keeps a link to a parent folder from making the walk
    // endless.
    if (data.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) {
      owner_->OnCabinetLog(platform::Format(u"Symbolic link left out. Path: %s", path.c_str()));
      continue;
    }
    if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) {
      ok = AddFolderW(filter, rootLength, path.c_str());
    } else {
      // With rootLength 6, "/data/a/b.txt" is stored as "a/b.txt". A path no longer than the root
      // falls back to its bare name.
      std::u16string stored = rootLength < path.size() ? path.substr(rootLength) : name;
      ok = AddFileW(path.c_str(), stored.c_str());
    }
  } while (ok && win::FindNextFileW(find, &data));
  win::FindClose(find);
  return ok;
}

void CCompressT::LogLimit(const std::u16string& source) {
  const char16_t* limit = u"Cabinet size limit reached.";
  if (tooLarge_) {
    limit = u"File of 4 GiB or more.";
  } else if (progress_.filesAdded >= 0xFFFF) {
    limit = u"More than 65535 files.";
  }
  owner_->OnCabinetLog(platform::Format(u"%s File: %s", limit, source.c_str()));
}

bool CCompressT::AddFileW(const WCHAR* source, const WCHAR* storedName) {
  if (!context_) return SetError(kErrorInvalid);
  // Set before the add can fail, so DestroyFCIContext also flushes when this file was refused, and
  // the earlier files still reach the cabinet.
  pending_ = true;
  std::u16string stored(storedName);
  for (char16_t& ch : stored) ch = ch == u'/' ? u'\\' : ch;
  nameIsUtf_ = false;
  // OpenInfo reads this flag during the add to mark the name as UTF-8; a name of plain ASCII goes
  // unmarked.
  for (char16_t ch : stored) nameIsUtf_ = nameIsUtf_ || ch > 0x7F;
  std::string from = Utf8FromWide(source);
  std::string name = Utf8FromWide(stored);
  // The limit counts UTF-8 bytes, not characters: 128 letters of two bytes each make 256 and are
  // refused.
  if (name.size() > 255) return SetError(kErrorTooLong);
  // OpenInfo can set this but does not clear it, so a large file before this one must not leave
  // its mark.
  tooLarge_ = false;
  if (!addFile_(context_, from.data(), name.data(), FALSE, NextCabinet, Status, OpenInfo, win::tcompTYPE_MSZIP)) {
    if (erf_.erfOper == win::FCIERR_CAB_FORMAT_LIMIT || tooLarge_) {
      LogLimit(source);
      erf_.erfOper = kErrorLimit;
    }
    return false;
  }
  progress_.filesAdded++;
  // The file just added still counts and the call returns true. The stop takes effect in the next
  // Status or NextCabinet callback.
  if (!owner_->OnFilePacked(progress_, source)) abort_ = true;
  return true;
}

bool CCompressT::FlushCabinet() {
  if (!context_) return SetError(kErrorInvalid);
  // Cleared before the attempt, so DestroyFCIContext does not repeat a flush that failed.
  pending_ = false;
  if (!flushCabinet_(context_, FALSE, NextCabinet, Status)) {
    if (erf_.erfOper == win::FCIERR_CAB_FORMAT_LIMIT) {
      owner_->OnCabinetLog(platform::Format(u"Cabinet size limit reached. File: %s", cabinetPath_.c_str()));
      erf_.erfOper = kErrorLimit;
    }
    return false;
  }
  return true;
}

bool CCompressT::DestroyFCIContext() {
  if (!context_) return false;
  bool ok = true;
  // After an abort nothing is flushed and the answer is still true; Aborted tells the two endings
  // apart.
  if (pending_ && !abort_) ok = FlushCabinet();
  destroy_(context_);
  context_ = nullptr;
  return ok;
}

// Returning -1 makes the library give up. For a file the two numbers are the compressed and
// uncompressed bytes of a block, which are summed; for a folder they are the bytes done and the
// total.
int32_t CCompressT::Status(UINT kind, uint32_t first, uint32_t second, void* owner) {
  auto* self = static_cast<CCompressT*>(owner);
  if (self->abort_) return -1;
  if (kind == win::statusFile) {
    self->progress_.compressed += first;
    self->progress_.uncompressed += second;
    self->progress_.sizeDone = first;
    self->progress_.size = second;
  } else if (kind == win::statusFolder) {
    self->progress_.sizeDone = first;
    self->progress_.size = second;
    uint64_t done = first;
    uint64_t total = second;
    // Both numbers shrink by 8 together, so their ratio holds: 3000000000 of 4000000000 becomes
    // 5859375 of 7812500 after three turns, still 75 percent.
    while (done > 10000000) {
      done >>= 3;
      total >>= 3;
    }
    if (total != 0) self->folderPercent_ = static_cast<uint32_t>(done * 100 / total);
  }
  return 0;
}

BOOL CCompressT::NextCabinet(win::CCAB* cab, uint32_t, void* owner) {
  auto* self = static_cast<CCompressT*>(owner);
  if (self->abort_) return FALSE;
  return self->NameCabinet(cab) ? TRUE : FALSE;
}

win::INT_PTR CCompressT::OpenInfo(char* name, uint16_t* date, uint16_t* time, uint16_t* attributes, int* err,
                                  void* owner) {
  auto* self = static_cast<CCompressT*>(owner);
  // O_NOFOLLOW makes the open fail if the last part of the path has become a link since the folder
  // was listed.
  int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *err = errno ? errno : EINVAL;
    ::close(fd);
    return -1;
  }
  // Refused from its size before any byte is read.
  if (static_cast<uint64_t>(st.st_size) > kLargestFile) {
    self->tooLarge_ = true;
    *err = EFBIG;
    ::close(fd);
    return -1;
  }
  DosFromUnix(st.st_mtime, self->utc_, date, time);
  uint16_t bits = 0;
  // Read-only means that nobody may write: mode 0444 sets the bit, 0644 does not.
  if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) bits |= win::A_RDONLY;
  if (platform::HasArchiveAttribute(name)) bits |= win::A_ARCH;
  // Must agree with the conversion above, since the reader uses this bit to turn the time back.
  if (self->utc_) bits |= win::A_TIME_IS_UTC;
  if (self->nameIsUtf_) bits |= win::A_NAME_IS_UTF;
  *attributes = bits;
  return fd;
}

BOOL CCompressT::TempFile(char* name, int size, void* owner) {
  auto* self = static_cast<CCompressT*>(owner);
  std::string pattern = self->tempFolder_ + "CabTempXXXXXX";
  if (pattern.size() >= static_cast<size_t>(size)) return FALSE;
  // Creates the file to reserve a unique name and writes that name into pattern. The library gets
  // the name alone and opens it later through Open.
  int fd = mkstemp(pattern.data());
  if (fd < 0) return FALSE;
  ::close(fd);
  std::memcpy(name, pattern.c_str(), pattern.size() + 1);
  return TRUE;
}

win::INT_PTR CCompressT::Open(char* file, int oflag, int pmode, int* err, void*) {
  (void)pmode;
  int fd = ::open(file, PosixOpenFlags(oflag), 0600);
  if (fd < 0) *err = errno;
  return fd;
}

UINT CCompressT::Write(win::INT_PTR hf, void* memory, UINT size, int* err, void* owner) {
  auto* self = static_cast<CCompressT*>(owner);
  // Lets the owner make a write fail with an errno of its choice; nothing is written then.
  int fault = self->owner_->NextWriteFault();
  if (fault != 0) {
    *err = fault;
    return static_cast<UINT>(-1);
  }
  size_t done = 0;
  // One write may take fewer bytes than asked, and a signal may interrupt it; the library counts
  // on all of them or an error. ENOSPC stored in err is what LastError later reports as a full
  // disk.
  while (done < size) {
    ssize_t put = ::write(static_cast<int>(hf), static_cast<char*>(memory) + done, size - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return static_cast<UINT>(-1);
    }
    done += static_cast<size_t>(put);
  }
  return size;
}

}  // namespace Cabinet
