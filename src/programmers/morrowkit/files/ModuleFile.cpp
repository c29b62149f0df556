#include "programmers/morrowkit/files/ModuleFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/filesystem/PathMapping.h"
#include "programmers/morrowkit/MorrowkitTypes.h"
#include "programmers/morrowkit/files/CodImage.h"

namespace morrowkit {

namespace {

constexpr uint32_t kHeaderRead = 512;
constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kDataDescriptorSize = 12;

// Reads up to `count` bytes at `offset`; -1 on a read error.
ssize_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(fd, static_cast<uint8_t*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

thread_local std::unique_ptr<uint8_t[]> spareCodBuffer;

// Files up to this size are read whole by a reuse scope: a plain cod with
// room to spare, or a small archive of siblings.
constexpr uint32_t kWholeReadLimit = 1024 * 1024;

// What a reuse scope holds on its thread.
struct HeldFile {
  int depth = 0;   // nested scopes alive
  int users = 0;   // ModuleFiles using the held file now
  std::string path;
  int fd = -1;
  uint32_t size = 0;
  bool archive = false;
  std::unique_ptr<uint8_t[]> whole;
  uint32_t wholeCapacity = 0;
  bool wholeRead = false;

  void Release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    path.clear();
    wholeRead = false;
  }
};

thread_local HeldFile heldFile;

}  // namespace

ModuleFileReuse::ModuleFileReuse() { ++heldFile.depth; }

ModuleFileReuse::~ModuleFileReuse() {
  if (--heldFile.depth == 0 && heldFile.users == 0) heldFile.Release();
}

CodBuffer::CodBuffer() : bytes_(std::move(spareCodBuffer)) {}

CodBuffer::~CodBuffer() {
  if (bytes_ && !spareCodBuffer) spareCodBuffer = std::move(bytes_);
}

bool CodBuffer::Reserve() {
  // Not cleared: every read fills what it parses.
  if (!bytes_) bytes_.reset(new (std::nothrow) uint8_t[kMaxCodSize + 1u]);
  return bytes_ != nullptr;
}

ModuleFile::~ModuleFile() {
  if (borrowed_) {
    if (--heldFile.users == 0 && heldFile.depth == 0) heldFile.Release();
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
}

int ModuleFile::Open(const char* path) {
  if (!path || !*path) return kFileNotOpened;
  if (heldFile.depth > 0 && heldFile.fd >= 0 && heldFile.path == path) {
    fd_ = heldFile.fd;
    borrowed_ = true;
    ++heldFile.users;
    size_ = heldFile.size;
    archive_ = heldFile.archive;
    whole_ = heldFile.wholeRead ? heldFile.whole.get() : nullptr;
    firstSize_ = size_ < kFirstRead ? size_ : kFirstRead;
    if (whole_) std::memcpy(first_, whole_, firstSize_);
    else if (ReadAt(fd_, first_, firstSize_, 0) != static_cast<ssize_t>(firstSize_)) return kFileIoFailed;
    return kOk;
  }
  int rc = OpenFile(path);
  // A file another reader on this thread still uses stays where it is.
  if (rc == kOk && heldFile.depth > 0 && heldFile.users == 0) Hold(path);
  return rc;
}

void ModuleFile::Hold(const char* path) {
  heldFile.Release();
  if (size_ <= kWholeReadLimit) {
    if (heldFile.wholeCapacity < size_ || !heldFile.whole) {
      heldFile.whole.reset(new (std::nothrow) uint8_t[kWholeReadLimit]);
      heldFile.wholeCapacity = heldFile.whole ? kWholeReadLimit : 0;
    }
    if (heldFile.whole) {
      std::memcpy(heldFile.whole.get(), first_, firstSize_);
      ssize_t rest = size_ > firstSize_ ? ReadAt(fd_, heldFile.whole.get() + firstSize_, size_ - firstSize_, firstSize_) : 0;
      // A file that changed size since it was measured is read as before.
      if (rest == static_cast<ssize_t>(size_ - firstSize_) || size_ <= firstSize_) {
        heldFile.wholeRead = true;
        whole_ = heldFile.whole.get();
      }
    }
  }
  heldFile.path = path;
  heldFile.fd = fd_;
  heldFile.size = size_;
  heldFile.archive = archive_;
  borrowed_ = true;
  ++heldFile.users;
}

int ModuleFile::OpenFile(const char* path) {
  // Not blocking on a pipe; only regular files are module files. The path
  // as given is tried first: its case is resolved only when it is not there,
  // which spares the usual open a look-up of its own.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  fd_ = ::open(platform::NativePath(path).c_str(), kFlags);
  if (fd_ < 0 && (errno == ENOENT || errno == ENOTDIR)) fd_ = ::open(platform::ResolvePath(path).c_str(), kFlags);
  if (fd_ < 0) return kFileNotOpened;
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return kFileNotOpened;
  if (st.st_size > static_cast<off_t>(kMaxModuleFileSize)) return kNotModuleFile;
  size_ = static_cast<uint32_t>(st.st_size);
  // One read serves the kind and the first headers of most files.
  ssize_t got = ReadAt(fd_, first_, kFirstRead, 0);
  if (got < 0) return kFileIoFailed;
  firstSize_ = static_cast<uint32_t>(got);
  if (got < 4) return kNotModuleFile;
  uint32_t value = GetLittle32(first_);
  if (value == kCodMagic) return kOk;
  if (value != kLocalHeaderMagic) return kNotModuleFile;
  archive_ = true;
  return kOk;
}

ssize_t ModuleFile::Read(void* buffer, size_t count, uint64_t offset) const {
  if (whole_) {
    if (offset >= size_) return 0;
    size_t available = size_ - static_cast<size_t>(offset);
    size_t copied = count < available ? count : available;
    std::memcpy(buffer, whole_ + offset, copied);
    return static_cast<ssize_t>(copied);
  }
  if (offset >= firstSize_) return ReadAt(fd_, buffer, count, offset);
  size_t copied = firstSize_ - offset < count ? firstSize_ - static_cast<size_t>(offset) : count;
  std::memcpy(buffer, first_ + offset, copied);
  if (copied == count) return static_cast<ssize_t>(count);
  ssize_t more = ReadAt(fd_, static_cast<uint8_t*>(buffer) + copied, count - copied, offset + copied);
  return more < 0 ? -1 : static_cast<ssize_t>(copied) + more;
}

int ModuleFile::ReadCod(uint32_t offset, uint32_t size, CodBuffer* bytes) const {
  if (size > kMaxCodSize) return kNotModuleFile;
  if (static_cast<uint64_t>(offset) + size > size_) return kFileIoFailed;
  if (!bytes->Reserve()) return kOutOfMemory;
  if (Read(bytes->data(), size, offset) != static_cast<ssize_t>(size)) return kFileIoFailed;
  CodImage cod;
  return cod.Parse(bytes->data(), size) ? kOk : kNotModuleFile;
}

int ModuleFile::ReadCodTables(uint32_t offset, uint32_t size, CodBuffer* bytes) const {
  if (size > kMaxCodSize) return kNotModuleFile;
  if (static_cast<uint64_t>(offset) + size > size_) return kFileIoFailed;
  if (!bytes->Reserve()) return kOutOfMemory;
  uint8_t* data = bytes->data();
  uint32_t head = size < kCodHeaderSize ? size : kCodHeaderSize;
  if (Read(data, head, offset) != static_cast<ssize_t>(head)) return kFileIoFailed;
  // The parse looks at the header and, when the sections fit in `size`,
  // at the data section behind the code section; nothing else.
  uint32_t rest = 0, restAt = head;
  if (head == kCodHeaderSize) {
    uint32_t dataAt = kCodHeaderSize + GetLittle16(data + 38);
    uint32_t dataEnd = dataAt + GetLittle16(data + 40);
    if (dataEnd <= size) {
      restAt = dataAt;
      rest = dataEnd - dataAt;
    }
  }
  if (rest && Read(data + restAt, rest, offset + static_cast<uint64_t>(restAt)) != static_cast<ssize_t>(rest))
    return kFileIoFailed;
  CodImage cod;
  return cod.Parse(data, size) ? kOk : kNotModuleFile;
}

int ModuleFile::WalkArchive(const std::function<bool(const ArchiveEntry&)>& visit) const {
  uint64_t at = 0;
  uint8_t header[kHeaderRead];
  while (at < size_) {
    ssize_t got = Read(header, kHeaderRead, at);
    if (got < 0) return kFileIoFailed;
    if (got < static_cast<ssize_t>(kLocalHeaderSize)) break;
    if (GetLittle32(header) != kLocalHeaderMagic || GetLittle16(header + 8) != 0) break;
    uint32_t fields = GetLittle16(header + 26) + GetLittle16(header + 28);
    if (got < static_cast<ssize_t>(kLocalHeaderSize + fields)) break;
    ArchiveEntry entry;
    entry.headerOffset = static_cast<uint32_t>(at);
    entry.dataOffset = static_cast<uint32_t>(at + kLocalHeaderSize + fields);
    entry.size = GetLittle32(header + 22);
    if (!visit(entry)) break;
    at = entry.dataOffset + static_cast<uint64_t>(GetLittle32(header + 18));
    if (GetLittle16(header + 6) & 8) at += kDataDescriptorSize;
  }
  return kOk;
}

}  // namespace morrowkit
