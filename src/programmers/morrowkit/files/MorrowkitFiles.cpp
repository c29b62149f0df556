/*
 * Describes, hashes and uploads the cods of a module file, and saves device modules back to disk.
 * The readers open a ModuleFile, and IsArchive() picks the path: a plain cod is read from offset
 * 0, while an archive goes through WalkArchive, whose visitor gets one entry at a time. A visitor
 * can only ask to stop, so the reason stays in a captured variable that is looked at after the
 * walk's own result. Saving runs the other way: device to memory, through ZipWriter when there are
 * several siblings, then to the file.
 */
#include "programmers/morrowkit/files/MorrowkitFiles.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/digest/Sha1Digest.h"
#include "platform/filesystem/AtomicFile.h"
#include "platform/filesystem/PathMapping.h"
#include "programmers/morrowkit/MorrowkitCommands.h"
#include "programmers/morrowkit/files/CodImage.h"
#include "programmers/morrowkit/files/ModuleFile.h"
#include "programmers/morrowkit/files/ZipWriter.h"

using namespace morrowkit;

namespace {

constexpr uint32_t kMaxSiblings = 256;

// NUL-separated names in the caller's buffer, closed by an empty one.
class NameList {
 public:
  NameList(char* buffer, uint32_t size) : buffer_(buffer), size_(size) {}

  // Each listed name ends with its NUL inside the used part, so strlen cannot run past it and
  // length + 1 lands on the next name.
  bool Contains(std::string_view name) const {
    for (uint32_t at = 0; at < used_;) {
      size_t length = std::strlen(buffer_ + at);
      if (std::string_view(buffer_ + at, length) == name) return true;
      at += static_cast<uint32_t>(length) + 1;
    }
    return false;
  }

  // Leaves room for the closing NUL; 11 when the name does not fit. An
  // empty name would end the list early and is not listed.
  int Add(std::string_view name) {
    // The duplicate test comes before the room test, so a name already listed succeeds even in a
    // full buffer.
    if (name.empty() || Contains(name)) return kOk;
    // With size 8 and an empty list, a name of 6 letters passes (0 + 6 + 1 = 7) and leaves byte 7
    // for Close; one of 7 letters gives 8 >= 8 and fails.
    if (used_ + name.size() + 1 >= size_) return kBufferTooSmall;
    std::memcpy(buffer_ + used_, name.data(), name.size());
    used_ += static_cast<uint32_t>(name.size());
    buffer_[used_++] = '\0';
    return kOk;
  }

  int Close() {
    // Even an empty list needs one byte, so size 0 gives 11.
    if (!buffer_ || used_ >= size_) return kBufferTooSmall;
    buffer_[used_] = '\0';
    return kOk;
  }

 private:
  char* buffer_;
  uint32_t size_;
  uint32_t used_ = 0;
};

// Calls `use` for every cod of the file in order (the plain cod, or each
// stored entry); a cod that cannot be read ends the walk with its result.
template <typename Use>
int ForEachCod(const ModuleFile& file, Use use) {
  // One buffer serves the whole walk and the next entry overwrites it, so `use` has to copy what
  // it wants to keep.
  CodBuffer bytes;
  CodImage cod;
  if (!file.IsArchive()) {
    int rc = file.ReadCodTables(0, file.Size(), &bytes);
    if (rc != kOk) return rc;
    cod.Parse(bytes.data(), file.Size());
    return use(cod);
  }
  int result = kOk;
  int rc = file.WalkArchive([&](const ArchiveEntry& entry) {
    result = file.ReadCodTables(entry.dataOffset, entry.size, &bytes);
    if (result == kOk) {
      cod.Parse(bytes.data(), entry.size);
      result = use(cod);
    }
    return result == kOk;
  });
  // WalkArchive reports only its own header reads; a stop asked for by the visitor comes back
  // through `result`. An archive without a stored entry ends as kOk with `use` not called.
  return rc != kOk ? rc : result;
}

// "lib-a-2" gives "lib-a", "lib" stays whole, and "-2" gives an empty name, which NameList::Add
// passes over.
std::string_view BeforeLastDash(std::string_view name) {
  size_t dash = name.rfind('-');
  return dash == std::string_view::npos ? name : name.substr(0, dash);
}

// Leaves the size to the caller. A name or version that does not fit with its NUL is left out
// whole, not cut, so that field keeps what the caller put there.
void FillInfo(const CodImage& cod, MorrowkitModuleInfo* info) {
  info->created = cod.Created();
  if (cod.EntryCount() == 0) return;
  std::string_view name = cod.Name(0), version = cod.Version(0);
  if (name.size() < sizeof info->name) {
    std::memcpy(info->name, name.data(), name.size());
    info->name[name.size()] = '\0';
  }
  if (version.size() < sizeof info->version) {
    std::memcpy(info->version, version.data(), version.size());
    info->version[version.size()] = '\0';
  }
}

// The test is case-sensitive: "app" becomes "app.cod", and "app.COD" becomes "app.COD.cod". The
// length test keeps size() - 4 from wrapping below zero.
std::string SavedFileName(const char* path) {
  std::string name = path;
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".cod") != 0) name += ".cod";
  return name;
}

}  // namespace

int loaderGetFileInfo(const char* path, MorrowkitModuleInfo* info) {
  ModuleFile file;
  int rc = file.Open(path);
  if (rc != kOk) return rc;
  CodBuffer bytes;
  CodImage cod;
  if (!file.IsArchive()) {
    rc = file.ReadCodTables(0, file.Size(), &bytes);
    if (rc != kOk) return rc;
    cod.Parse(bytes.data(), file.Size());
    info->size = file.Size();
    FillInfo(cod, info);
    return kOk;
  }
  // The first cod describes the archive; later entries count only with
  // their size.
  bool first = true;
  uint32_t total = 0;
  int result = kOk;
  rc = file.WalkArchive([&](const ArchiveEntry& entry) {
    if (first) {
      first = false;
      result = file.ReadCodTables(entry.dataOffset, entry.size, &bytes);
      if (result != kOk) return false;
      cod.Parse(bytes.data(), entry.size);
      FillInfo(cod, info);
    }
    total += entry.size;
    return true;
  });
  // FillInfo may have run by now, so a walk that fails later can leave the name and version filled
  // in with the size untouched.
  if (rc != kOk) return rc;
  if (result != kOk) return result;
  if (first) return kNotModuleFile;  // not one stored cod
  info->size = total;
  return kOk;
}

int loaderGetFileDependencies(const char* path, char* buffer, uint32_t size) {
  ModuleFile file;
  int rc = file.Open(path);
  if (rc != kOk) return rc;
  NameList list(buffer, size);
  rc = ForEachCod(file, [&](const CodImage& cod) {
    std::string_view own = cod.EntryCount() ? BeforeLastDash(cod.Name(0)) : std::string_view();
    // Entry 0 is the cod itself. After the cut, a cod "app-1" that needs "app-2" sees "app" on
    // both sides and skips it.
    for (uint32_t i = 1; i < cod.EntryCount(); ++i) {
      std::string_view name = BeforeLastDash(cod.Name(i));
      if (name == own) continue;
      if (int added = list.Add(name); added != kOk) return added;
    }
    return kOk;
  });
  return rc != kOk ? rc : list.Close();
}

int loaderGetFileSiblings(const char* path, char* buffer, uint32_t size) {
  ModuleFile file;
  int rc = file.Open(path);
  if (rc != kOk) return rc;
  NameList list(buffer, size);
  rc = ForEachCod(file, [&](const CodImage& cod) {
    std::string_view own = cod.EntryCount() ? cod.Name(0) : std::string_view();
    for (uint32_t i = 0; i < cod.SiblingCount(); ++i) {
      std::string_view name = cod.Sibling(i);
      // Full names are compared here, so "app-1" and "app-2" stay distinct. The skip covers the
      // current cod only: when two cods of an archive name each other, both end up in the list.
      if (name == own) continue;
      if (int added = list.Add(name); added != kOk) return added;
    }
    return kOk;
  });
  return rc != kOk ? rc : list.Close();
}

int loaderGetSiblingCount(const char* path, uint32_t* count) {
  ModuleFile file;
  int rc = file.Open(path);
  if (rc != kOk) return rc;
  *count = 0;
  if (!file.IsArchive()) return kNotArchive;
  uint32_t entries = 0;
  // Counts headers without reading the cods, so an entry with a broken cod counts too.
  rc = file.WalkArchive([&](const ArchiveEntry&) {
    ++entries;
    return true;
  });
  if (rc != kOk) return rc;
  *count = entries;
  return kOk;
}

int loaderGetFileHash(const char* path, uint8_t digest[20]) {
  ModuleFile file;
  int rc = file.Open(path);
  if (rc != kOk) return rc;
  if (file.IsArchive()) return kWrongFileKind;
  CodBuffer bytes;
  // The digest needs the code section, which ReadCodTables would leave unread.
  rc = file.ReadCod(0, file.Size(), &bytes);
  if (rc != kOk) return rc;
  CodImage cod;
  cod.Parse(bytes.data(), file.Size());
  Sha1WithPrefix(bytes.data(), cod.CodBytes(), digest, kSha1DigestSize);
  return kOk;
}

int loaderGetSiblingInfo(const char* path, MorrowkitSiblingInfo* records, uint32_t capacity) {
  ModuleFile file;
  int rc = file.Open(path);
  if (rc != kOk) return rc;
  if (!file.IsArchive()) return kWrongFileKind;
  CodBuffer bytes;
  uint32_t filled = 0;
  int result = kOk;
  rc = file.WalkArchive([&](const ArchiveEntry& entry) {
    // Tested when a further entry arrives, so exactly `capacity` entries still succeed. With
    // capacity 2 and three entries, two records are complete and the third visit ends in 14.
    if (filled == capacity) {
      result = kOutOfMemory;
      return false;
    }
    MorrowkitSiblingInfo& record = records[filled];
    record.offset = entry.dataOffset;
    record.size = entry.size;
    result = file.ReadCod(entry.dataOffset, entry.size, &bytes);
    if (result != kOk) return false;
    CodImage cod;
    cod.Parse(bytes.data(), entry.size);
    Sha1WithPrefix(bytes.data(), cod.CodBytes(), record.digest, kSha1DigestSize);
    ++filled;
    return true;
  });
  return rc != kOk ? rc : result;
}

int loaderGetFileKind(const char* path, uint32_t* kind) {
  ModuleFile file;
  int rc = file.Open(path);
  if (rc != kOk) return rc;
  *kind = file.IsArchive() ? 1 : 0;
  return kOk;
}

int loaderLoadModule(const char* path, bool loadFlag, MorrowkitProgressCallback progress) {
  ModuleFile file;
  int rc = file.Open(path);
  if (rc != kOk) return rc;
  CodBuffer bytes;
  if (!file.IsArchive()) {
    rc = file.ReadCod(0, file.Size(), &bytes);
    if (rc != kOk) return rc;
    return UploadCod(bytes.data(), file.Size(), loadFlag, file.Size(), 0, progress);
  }
  // A broken entry does not keep the others from loading.
  uint32_t uploaded = 0, loaded = 0;
  int failure = kOk;
  rc = file.WalkArchive([&](const ArchiveEntry& entry) {
    if (file.ReadCod(entry.dataOffset, entry.size, &bytes) != kOk) return true;
    // Progress is measured against the archive's file size, headers included, which the cods alone
    // do not reach. With cods of 1000 and 2000 bytes in a file of 3300, the second upload starts
    // from 1000 of 3300, and the closing call below passes 3000 and 3000.
    failure = UploadCod(bytes.data(), entry.size, loadFlag, file.Size(), uploaded, progress);
    if (failure != kOk) return false;
    uploaded += entry.size;
    ++loaded;
    return true;
  });
  if (rc != kOk) return rc;
  if (failure != kOk) return failure;
  if (loaded == 0) return kNothingLoaded;
  if (progress) progress(uploaded, uploaded);
  return kOk;
}

int loaderSaveModule(uint16_t handle, const char* path, MorrowkitProgressCallback progress) {
  if (!path || !*path) return kFileNotOpened;
  uint16_t handles[kMaxSiblings];
  uint32_t count = 0;
  int rc = loaderGetModuleSiblings(handle, handles, kMaxSiblings, &count);
  if (rc != kOk) return rc;
  if (count == 0) return kNoValidReply;
  std::vector<std::vector<uint8_t>> cods(count);
  // Everything is fetched before the target is opened, so a failed download leaves an existing
  // file as it was.
  for (uint32_t i = 0; i < count; ++i) {
    rc = DownloadModule(handles[i], &cods[i], progress);
    if (rc != kOk) return rc;
  }
  std::vector<uint8_t> archive;
  const std::vector<uint8_t>* content = &cods[0];
  if (count > 1) {
    ZipWriter writer(SaveClockNow());
    for (std::vector<uint8_t>& bytes : cods) {
      CodImage cod;
      // These bytes come from the device and not through ModuleFile, so the parse result is tested
      // here; entry 0 must exist to name the file in the archive.
      if (!cod.Parse(bytes.data(), bytes.size()) || cod.EntryCount() == 0) return kBadName;
      std::string name(cod.Name(0));
      name += ".cod";
      if (!writer.Add(name, bytes.data(), static_cast<uint32_t>(bytes.size()))) return kOutOfMemory;
      // The writer holds its own copy, so the memory goes back at once; clear() would keep the
      // capacity. cods[0] is empty after this, which is why `content` has to move to the archive
      // below.
      std::vector<uint8_t>().swap(bytes);
    }
    if (!writer.Finish(&archive)) return kOutOfMemory;
    content = &archive;
  }
  platform::AtomicFileWriter out(platform::ResolvePath(SavedFileName(path)));
  if (!out.file()) return kFileNotOpened;
  if (!content->empty() && std::fwrite(content->data(), 1, content->size(), out.file()) != content->size()) {
    out.Abandon();
    return kWriteFailed;
  }
  return out.Commit() ? kOk : kWriteFailed;
}
