#pragma once
// A .cod file or a stored ZIP archive of sibling cods, opened for reading:
// its kind, the cods it holds and the walk over the archive's local
// headers. The file is closed when the object goes.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace morrowkit {

struct ArchiveEntry {
  uint32_t headerOffset = 0;
  uint32_t dataOffset = 0;  // the entry's bytes in the file
  uint32_t size = 0;        // uncompressed size: the entry's bytes
};

// Room for one cod and a spare byte. A thread keeps one such buffer for
// the next read instead of handing it back to the system on every call; a
// read nested inside another (from a progress callback) gets its own.
class CodBuffer {
 public:
  CodBuffer();
  ~CodBuffer();
  CodBuffer(const CodBuffer&) = delete;
  CodBuffer& operator=(const CodBuffer&) = delete;

  // False when memory runs out.
  bool Reserve();
  uint8_t* data() const { return bytes_.get(); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
};

// While one lives on a thread, the last module file opened there stays
// open, with its bytes when it is small, and the next Open of the same path
// on that thread takes it over: a description that runs several readers
// over one file opens and reads it once. Scopes nest; the file is closed
// when the outermost one ends.
class ModuleFileReuse {
 public:
  ModuleFileReuse();
  ~ModuleFileReuse();
  ModuleFileReuse(const ModuleFileReuse&) = delete;
  ModuleFileReuse& operator=(const ModuleFileReuse&) = delete;
};

class ModuleFile {
 public:
  ModuleFile() = default;
  ~ModuleFile();
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;

  // 0, or 8 (cannot be opened), 9 (read failed), 10 (over 8 MiB, or begins
  // with neither a cod nor a local header).
  int Open(const char* path);
  bool IsArchive() const { return archive_; }
  uint32_t Size() const { return size_; }

  // One cod of `size` bytes at `offset` into `bytes`: 10 when it is over
  // 128 KiB or not a valid cod, 9 when the file does not hold it or a read
  // fails, 14 when memory runs out.
  int ReadCod(uint32_t offset, uint32_t size, CodBuffer* bytes) const;
  // The same, but reads only the header and the data section: enough for
  // what CodImage parses, not for the digest or the upload. The code
  // section's bytes in `bytes` are left as they were.
  int ReadCodTables(uint32_t offset, uint32_t size, CodBuffer* bytes) const;

  // Calls `visit` for each stored entry from offset 0 on until a record is
  // no stored local header, the header read comes short, or `visit`
  // returns false; 9 when a header read fails.
  int WalkArchive(const std::function<bool(const ArchiveEntry&)>& visit) const;

 private:
  static constexpr uint32_t kFirstRead = 512;

  int OpenFile(const char* path);
  // Hands the freshly opened file to the thread's reuse scope.
  void Hold(const char* path);

  // Like a read at `offset`, but the file's first bytes come from the copy
  // taken when it was opened.
  ssize_t Read(void* buffer, size_t count, uint64_t offset) const;

  int fd_ = -1;
  // Set when the open file belongs to the thread's reuse scope.
  bool borrowed_ = false;
  // The whole file, when the reuse scope read it.
  const uint8_t* whole_ = nullptr;
  uint32_t size_ = 0;
  bool archive_ = false;
  uint32_t firstSize_ = 0;
  uint8_t first_[kFirstRead];
};

}  // namespace morrowkit
