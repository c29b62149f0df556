// FCI: compresses each added file into MSZIP blocks in a temporary file,
// then writes the cabinet (header, folders, files, blocks) through the
// caller's file callbacks, so that a write error reaches the caller's own
// write callback with its errno.

#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/cabinet/Cabinet.h"
#include "platform/cabinet/CabinetFormat.h"

namespace win {
namespace {

using platform::cabinet::DataBlockChecksum;
using platform::cabinet::kDataHeaderSize;
using platform::cabinet::kFileEntrySize;
using platform::cabinet::kFolderEntrySize;
using platform::cabinet::kHeaderSize;
using platform::cabinet::kMaxBlockInput;
using platform::cabinet::PutLe16;
using platform::cabinet::PutLe32;

constexpr int kSeekSet = 0;
constexpr uint32_t kCopyPiece = 65536;
// The cabinet stores its folder, file and per-folder block counts in 16-bit fields, so one limit
// serves all three.
constexpr uint32_t kMaxEntries = 0xFFFF;

// The offset is a position in the uncompressed input of the file's folder, not in the cabinet.
struct FciFile {
  std::string name;
  uint32_t size = 0;
  uint32_t offset = 0;
  uint16_t folder = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint16_t attributes = 0;
};

struct FciFolder {
  uint64_t dataStart = 0;  // in the temporary file
  uint64_t dataSize = 0;   // block headers and stored bytes
  uint64_t input = 0;
  uint32_t blocks = 0;
};

// The state kept between FCICreate and FCIDestroy. Blocks of all folders lie back to back in the
// temporary file, so tempSize is both the place of the next write and the start of the next
// folder. The pending bytes belong to the last folder and have not been compressed yet; there are
// at most kMaxBlockInput of them.
struct FciContext {
  // The caller's record, not a copy: it must outlive the context, since later calls report their
  // errors through it.
  ERF* erf;
  PFNFCIFILEPLACED filePlaced;
  PFNFCIOPEN open;
  PFNFCIREAD read;
  PFNFCIWRITE write;
  PFNFCICLOSE close;
  PFNFCISEEK seek;
  PFNFCIDELETE remove;
  CCAB cab;
  void* owner;
  std::string tempName;
  INT_PTR temp = -1;
  uint64_t tempSize = 0;
  std::vector<FciFile> files;
  std::vector<FciFolder> folders;
  bool folderOpen = false;
  uint64_t tableBytes = 0;  // file entries with their names
  std::vector<uint8_t> pending;
  std::vector<uint8_t> block;
  z_stream z{};
  bool zReady = false;
};

// Returns false so that a caller can record the error and leave in one statement; in the BOOL
// calls it becomes FALSE.
bool Fail(FciContext* c, int oper, int type) {
  c->erf->erfOper = oper;
  c->erf->erfType = type;
  c->erf->fError = TRUE;
  return false;
}

// The size the cabinet would have with the given extras added, so that a limit can be tested
// before anything is written. One folder, one file entry of 22 bytes and 100 bytes of blocks make
// 36 + 8 + 22 + 100 = 166.
uint64_t CabinetSize(const FciContext* c, uint64_t extraData, uint64_t extraTable, uint64_t extraFolders) {
  return kHeaderSize + (c->folders.size() + extraFolders) * kFolderEntrySize + c->tableBytes + extraTable +
         c->tempSize + extraData;
}

// Appends at the current position of the temporary file, which must therefore stand at tempSize.
// The size grows only after a complete write.
bool WriteTemp(FciContext* c, const uint8_t* bytes, uint32_t size) {
  int err = 0;
  if (c->write(c->temp, const_cast<uint8_t*>(bytes), size, &err, c->owner) != size) {
    return Fail(c, FCIERR_TEMP_FILE, err);
  }
  c->tempSize += size;
  return true;
}

// Compresses the pending input into one block of the open folder.
bool EmitBlock(FciContext* c, PFNFCISTATUS status) {
  // Input that ended exactly on a block boundary, or a folder holding only empty files, leaves
  // nothing pending, and then no block is written.
  if (c->pending.empty()) return true;
  FciFolder& folder = c->folders.back();
  if (folder.blocks >= kMaxEntries) return Fail(c, FCIERR_CAB_FORMAT_LIMIT, 0);
  uint32_t input = static_cast<uint32_t>(c->pending.size());
  // The worst-case size of the compressed stream, which lets the single deflate call below finish
  // without a loop for more output space.
  uLong bound = deflateBound(&c->z, input);
  c->block.resize(kDataHeaderSize + 2 + bound);
  uint8_t* stored = c->block.data() + kDataHeaderSize;
  stored[0] = 'C';
  stored[1] = 'K';
  // Drops the history of the block before, so each block is a complete stream that does not refer
  // back to earlier ones.
  if (deflateReset(&c->z) != Z_OK) return Fail(c, FCIERR_MCI_FAIL, 0);
  c->z.next_in = c->pending.data();
  c->z.avail_in = input;
  c->z.next_out = stored + 2;
  c->z.avail_out = static_cast<uInt>(bound);
  if (deflate(&c->z, Z_FINISH) != Z_STREAM_END) return Fail(c, FCIERR_MCI_FAIL, 0);
  uint32_t storedSize = 2 + static_cast<uint32_t>(c->z.total_out);
  // The block header has 16 bits for the stored size, which includes the two signature bytes.
  if (storedSize > 0xFFFF) return Fail(c, FCIERR_MCI_FAIL, 0);
  // Tested before the write, with the block's own header counted, so the temporary file does not
  // grow past what the cabinet may hold. The folder entry is already part of the sum.
  if (CabinetSize(c, kDataHeaderSize + storedSize, 0, 0) > c->cab.cb) return Fail(c, FCIERR_CAB_FORMAT_LIMIT, 0);
  PutLe32(c->block.data(),
          DataBlockChecksum(stored, static_cast<uint16_t>(storedSize), static_cast<uint16_t>(input)));
  PutLe16(c->block.data() + 4, static_cast<uint16_t>(storedSize));
  PutLe16(c->block.data() + 6, static_cast<uint16_t>(input));
  if (!WriteTemp(c, c->block.data(), kDataHeaderSize + storedSize)) return false;
  folder.dataSize += kDataHeaderSize + storedSize;
  folder.blocks++;
  c->pending.clear();
  // The block is already written and counted when the callback runs; an abort here does not take
  // it back.
  if (status && status(statusFile, storedSize, input, c->owner) == -1) return Fail(c, FCIERR_USER_ABORT, 0);
  return true;
}

// Writes out the last, usually short, block and marks the folder closed, so that the next added
// file opens a new one. A second call does nothing; after a failure the folder stays open.
bool CloseFolder(FciContext* c, PFNFCISTATUS status) {
  if (!c->folderOpen) return true;
  if (!EmitBlock(c, status)) return false;
  c->folderOpen = false;
  return true;
}

// Copies one folder's blocks from the temporary file to the cabinet. The seek is needed because
// the temporary file stands wherever its last write or read ended.
bool CopyOut(FciContext* c, INT_PTR cabinet, uint64_t start, uint64_t size, PFNFCISTATUS status,
             std::vector<uint8_t>& buffer) {
  int err = 0;
  if (c->seek(c->temp, static_cast<int32_t>(start), kSeekSet, &err, c->owner) != static_cast<int32_t>(start)) {
    return Fail(c, FCIERR_TEMP_FILE, err);
  }
  uint64_t done = 0;
  while (done < size) {
    uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kCopyPiece, size - done));
    if (c->read(c->temp, buffer.data(), piece, &err, c->owner) != piece) return Fail(c, FCIERR_TEMP_FILE, err);
    if (c->write(cabinet, buffer.data(), piece, &err, c->owner) != piece) return Fail(c, FCIERR_CAB_FILE, err);
    done += piece;
    // The progress counts within this folder only: for 100,000 bytes the callback sees 65,536 and
    // then 100,000.
    if (status && status(statusFolder, static_cast<uint32_t>(done), static_cast<uint32_t>(size), c->owner) == -1) {
      return Fail(c, FCIERR_USER_ABORT, 0);
    }
  }
  return true;
}

// Needs each folder closed, because the sizes and block counts in the tables must be final: the
// header and both tables are built in memory and written in one piece, and the blocks follow in
// folder order.
bool WriteCabinet(FciContext* c, PFNFCISTATUS status) {
  uint64_t total = CabinetSize(c, 0, 0, 0);
  if (total > c->cab.cb) return Fail(c, FCIERR_CAB_FORMAT_LIMIT, 0);
  std::string path = std::string(c->cab.szCabPath) + c->cab.szCab;
  int err = 0;
  INT_PTR cabinet = c->open(path.data(), CAB_O_RDWR | CAB_O_CREAT | CAB_O_TRUNC, 0600, &err, c->owner);
  if (cabinet == -1) return Fail(c, FCIERR_CAB_FILE, err);

  // With one folder the file table starts at 36 + 8 = 44; one file named a.txt takes 16 + 6 = 22
  // bytes, so the blocks start at 66.
  uint32_t tableStart = kHeaderSize + static_cast<uint32_t>(c->folders.size()) * kFolderEntrySize;
  uint32_t dataStart = tableStart + static_cast<uint32_t>(c->tableBytes);
  // A plain buffer: GCC's range checks misread vector growth here.
  std::unique_ptr<uint8_t[]> head(new uint8_t[dataStart]());
  uint8_t* h = head.get();
  // The buffer starts zeroed, and the header bytes not set below stay so. Among them are the flags
  // at offset 30, which thus announce no reserved areas and no neighbouring cabinets.
  std::memcpy(h, "MSCF", 4);
  PutLe32(h + 8, static_cast<uint32_t>(total));
  PutLe32(h + 16, tableStart);
  h[24] = platform::cabinet::kVersionMinor;
  h[25] = platform::cabinet::kVersionMajor;
  PutLe16(h + 26, static_cast<uint16_t>(c->folders.size()));
  PutLe16(h + 28, static_cast<uint16_t>(c->files.size()));
  PutLe16(h + 32, c->cab.setID);
  // The caller counts cabinets from 1 and the file from 0, so 1 is stored as 0; a count of 0 or
  // less is stored as 0 too.
  PutLe16(h + 34, static_cast<uint16_t>(c->cab.iCab > 0 ? c->cab.iCab - 1 : 0));
  size_t at = kHeaderSize;
  for (const FciFolder& folder : c->folders) {
    // Positions in the temporary file become positions in the cabinet by adding the length of
    // everything written before the blocks.
    PutLe32(h + at, dataStart + static_cast<uint32_t>(folder.dataStart));
    PutLe16(h + at + 4, static_cast<uint16_t>(folder.blocks));
    PutLe16(h + at + 6, tcompTYPE_MSZIP);
    at += kFolderEntrySize;
  }
  for (const FciFile& file : c->files) {
    PutLe32(h + at, file.size);
    PutLe32(h + at + 4, file.offset);
    PutLe16(h + at + 8, file.folder);
    PutLe16(h + at + 10, file.date);
    PutLe16(h + at + 12, file.time);
    PutLe16(h + at + 14, file.attributes);
    // The entry has no name length; the terminating zero is what ends it, so it is copied too and
    // was counted in tableBytes.
    std::memcpy(h + at + kFileEntrySize, file.name.c_str(), file.name.size() + 1);
    at += kFileEntrySize + file.name.size() + 1;
  }
  bool ok = true;
  if (c->write(cabinet, h, dataStart, &err, c->owner) != dataStart) ok = Fail(c, FCIERR_CAB_FILE, err);
  std::vector<uint8_t> buffer(kCopyPiece);
  for (size_t i = 0; ok && i < c->folders.size(); ++i) {
    ok = CopyOut(c, cabinet, c->folders[i].dataStart, c->folders[i].dataSize, status, buffer);
  }
  if (ok && status) status(statusCabinet, static_cast<uint32_t>(total), static_cast<uint32_t>(total), c->owner);
  // The close runs whether or not the writes succeeded, but its error is recorded only when there
  // is no earlier one to overwrite.
  if (c->close(cabinet, &err, c->owner) != 0 && ok) ok = Fail(c, FCIERR_CAB_FILE, err);
  // The files are announced only once the cabinet is completely written and closed.
  if (ok && c->filePlaced) {
    for (const FciFile& file : c->files) {
      c->filePlaced(&c->cab, const_cast<char*>(file.name.c_str()), static_cast<int32_t>(file.size), FALSE,
                    c->owner);
    }
  }
  return ok;
}

bool OpenTemp(FciContext* c, PFNFCIGETTEMPFILE tempFile) {
  char name[CB_MAX_CAB_PATH] = {};
  if (!tempFile(name, sizeof name, c->owner)) return Fail(c, FCIERR_TEMP_FILE, 0);
  name[sizeof name - 1] = 0;
  int err = 0;
  c->temp = c->open(name, CAB_O_RDWR | CAB_O_CREAT | CAB_O_TRUNC, 0600, &err, c->owner);
  if (c->temp == -1) return Fail(c, FCIERR_TEMP_FILE, err);
  // Kept only after the open succeeded, so DropTemp deletes nothing that this context did not
  // open.
  c->tempName = name;
  return true;
}

// Closes before deleting, as some systems refuse to delete an open file. Both members are reset,
// so a second call has no effect, and errors are ignored.
void DropTemp(FciContext* c) {
  int err = 0;
  if (c->temp != -1) c->close(c->temp, &err, c->owner);
  c->temp = -1;
  if (!c->tempName.empty()) c->remove(c->tempName.data(), &err, c->owner);
  c->tempName.clear();
}

}  // namespace

HFCI FCICreate(ERF* erf, PFNFCIFILEPLACED filePlaced, PFNFCIALLOC alloc, PFNFCIFREE free, PFNFCIOPEN open,
               PFNFCIREAD read, PFNFCIWRITE write, PFNFCICLOSE close, PFNFCISEEK seek, PFNFCIDELETE remove,
               PFNFCIGETTEMPFILE tempFile, CCAB* cab, void* owner) {
  (void)alloc;
  (void)free;
  if (!erf) return nullptr;
  *erf = ERF{};
  if (!open || !read || !write || !close || !seek || !remove || !tempFile || !cab) {
    erf->erfOper = FCIERR_NONE;
    erf->fError = TRUE;
    return nullptr;
  }
  auto c = std::make_unique<FciContext>();
  c->erf = erf;
  c->filePlaced = filePlaced;
  c->open = open;
  c->read = read;
  c->write = write;
  c->close = close;
  c->seek = seek;
  c->remove = remove;
  // A copy: the cabinet index that FCIFlushCabinet advances is not seen in the caller's structure.
  c->cab = *cab;
  // The name and the path are later joined as C strings, so both are forced to end within their
  // arrays.
  c->cab.szCab[CB_MAX_CABINET_NAME - 1] = 0;
  c->cab.szCabPath[CB_MAX_CAB_PATH - 1] = 0;
  c->owner = owner;
  if (cab->cbReserveCFHeader || cab->cbReserveCFFolder || cab->cbReserveCFData) {
    Fail(c.get(), FCIERR_BAD_COMPR_TYPE, 0);
    return nullptr;
  }
  // Negative window bits ask zlib for raw deflate, without its header and trailer, with a 32 KB
  // window.
  if (deflateInit2(&c->z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    Fail(c.get(), FCIERR_ALLOC_FAIL, 0);
    return nullptr;
  }
  c->zReady = true;
  // The temporary file comes last, so a failure here has only the deflate state to undo.
  if (!OpenTemp(c.get(), tempFile)) {
    deflateEnd(&c->z);
    return nullptr;
  }
  c->pending.reserve(kMaxBlockInput);
  return c.release();
}

// Reads the source in pieces into the pending buffer and emits a block each time it fills, so
// small files share blocks within a folder. The file is entered in the list only after its data
// has been read and the size limit has been tested.
BOOL FCIAddFile(HFCI context, char* source, char* storedName, BOOL execute, PFNFCIGETNEXTCABINET nextCabinet,
                PFNFCISTATUS status, PFNFCIGETOPENINFO openInfo, uint16_t compression) {
  (void)nextCabinet;
  auto* c = static_cast<FciContext*>(context);
  if (!c) return FALSE;
  if (!source || !storedName || !openInfo) return Fail(c, FCIERR_OPEN_SRC, 0);
  if ((compression & tcompMASK_TYPE) != tcompTYPE_MSZIP) return Fail(c, FCIERR_BAD_COMPR_TYPE, 0);
  size_t nameLength = std::strlen(storedName);
  if (nameLength >= CB_MAX_FILENAME) return Fail(c, FCIERR_OPEN_SRC, 0);
  if (c->files.size() >= kMaxEntries) return Fail(c, FCIERR_CAB_FORMAT_LIMIT, 0);
  // Folders open on demand, so closing one after the last file leaves no empty folder behind.
  // Nothing is pending at this point, which makes tempSize the exact start of its blocks.
  if (!c->folderOpen) {
    if (c->folders.size() >= kMaxEntries) return Fail(c, FCIERR_CAB_FORMAT_LIMIT, 0);
    FciFolder folder;
    folder.dataStart = c->tempSize;
    c->folders.push_back(folder);
    c->folderOpen = true;
  }
  FciFile file;
  file.name = storedName;
  file.folder = static_cast<uint16_t>(c->folders.size() - 1);
  int err = 0;
  INT_PTR hf = openInfo(source, &file.date, &file.time, &file.attributes, &err, c->owner);
  if (hf == -1) return Fail(c, FCIERR_OPEN_SRC, err);
  if (execute) file.attributes |= A_EXEC;
  FciFolder& folder = c->folders.back();
  if (folder.input > 0xFFFFFFFFu) {
    c->close(hf, &err, c->owner);
    return Fail(c, FCIERR_CAB_FORMAT_LIMIT, 0);
  }
  // If the folder already took a file of 1,000 bytes, this one starts at 1,000, whatever the
  // compressed sizes are.
  file.offset = static_cast<uint32_t>(folder.input);
  uint64_t size = 0;
  bool ok = true;
  for (;;) {
    size_t used = c->pending.size();
    // Grown to the full block so that the callback can write straight behind the bytes already
    // there, then cut back to what it delivered.
    c->pending.resize(kMaxBlockInput);
    UINT got = c->read(hf, c->pending.data() + used, static_cast<UINT>(kMaxBlockInput - used), &err, c->owner);
    // All bits set means an error and 0 means the end; a short read just leads to another round.
    if (got == static_cast<UINT>(-1)) {
      c->pending.resize(used);
      ok = Fail(c, FCIERR_READ_SRC, err);
      break;
    }
    c->pending.resize(used + got);
    if (got == 0) break;
    size += got;
    c->folders.back().input += got;
    // The block count must fit in 16 bits: 65,535 blocks of 32,768 bytes allow 2,147,450,880 input
    // bytes in one folder.
    if (size > 0xFFFFFFFFu || c->folders.back().input > static_cast<uint64_t>(kMaxEntries) * kMaxBlockInput) {
      ok = Fail(c, FCIERR_CAB_FORMAT_LIMIT, 0);
      break;
    }
    // Only full blocks leave here: a first file of 40,000 bytes emits one of 32,768 and leaves
    // 7,232 pending.
    if (c->pending.size() == kMaxBlockInput && !EmitBlock(c, status)) {
      ok = false;
      break;
    }
  }
  c->close(hf, &err, c->owner);
  if (!ok) return FALSE;
  file.size = static_cast<uint32_t>(size);
  uint64_t entry = kFileEntrySize + nameLength + 1;
  // The pending bytes are counted uncompressed, as their compressed size is not known yet.
  if (CabinetSize(c, c->pending.size(), entry, 0) > c->cab.cb) return Fail(c, FCIERR_CAB_FORMAT_LIMIT, 0);
  c->tableBytes += entry;
  c->files.push_back(std::move(file));
  if (c->folders.back().input > c->cab.cbFolderThresh && !CloseFolder(c, status)) return FALSE;
  return TRUE;
}

BOOL FCIFlushFolder(HFCI context, PFNFCIGETNEXTCABINET nextCabinet, PFNFCISTATUS status) {
  (void)nextCabinet;
  auto* c = static_cast<FciContext*>(context);
  if (!c) return FALSE;
  return CloseFolder(c, status) ? TRUE : FALSE;
}

BOOL FCIFlushCabinet(HFCI context, BOOL getNextCabinet, PFNFCIGETNEXTCABINET nextCabinet, PFNFCISTATUS status) {
  (void)getNextCabinet;
  (void)nextCabinet;
  auto* c = static_cast<FciContext*>(context);
  if (!c) return FALSE;
  // The last block must be in the temporary file before WriteCabinet adds up the sizes.
  if (!CloseFolder(c, status)) return FALSE;
  if (!WriteCabinet(c, status)) return FALSE;
  // The context can start the next cabinet afresh.
  c->files.clear();
  c->folders.clear();
  c->tableBytes = 0;
  int err = 0;
  // The temporary file is reused from its start without being cut; tempSize alone tells how much
  // of it counts.
  if (c->seek(c->temp, 0, kSeekSet, &err, c->owner) != 0) return Fail(c, FCIERR_TEMP_FILE, err);
  c->tempSize = 0;
  c->cab.iCab++;
  return TRUE;
}

BOOL FCIDestroy(HFCI context) {
  auto* c = static_cast<FciContext*>(context);
  if (!c) return FALSE;
  // Must come before the delete, because it needs the callbacks and the owner held in the context.
  DropTemp(c);
  if (c->zReady) deflateEnd(&c->z);
  delete c;
  return TRUE;
}

}  // namespace win
