// FDI: reads one cabinet through the caller's file callbacks. Every count,
// offset, size and name is checked against the file before it is used,
// and no block is read past the cabinet's end.

#include <zlib.h>

#include <algorithm>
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
using platform::cabinet::Le16;
using platform::cabinet::Le32;

constexpr int kSeekSet = 0;
constexpr int kSeekCur = 1;
constexpr int kSeekEnd = 2;
constexpr uint32_t kMaxNameScan = 65536;

// Offsets are tested against the measured size; the claimed size is itself only tested against it
// and then reported to the caller.
struct Header {
  uint32_t size = 0;  // of the file, not as claimed
  uint32_t claimed = 0;
  uint32_t filesOffset = 0;
  uint16_t folders = 0;
  uint16_t files = 0;
  uint16_t flags = 0;
  uint16_t setId = 0;
  uint16_t index = 0;
  uint32_t foldersOffset = 0;
  uint32_t folderReserve = 0;
  uint32_t dataReserve = 0;
  bool reserve = false;
};

// Blocks of 32,768, 32,768 and 100 input bytes have their starts at 0, 32,768 and 65,536.
struct Block {
  uint32_t offset;  // of its stored bytes
  uint16_t storedSize;
  uint16_t inputSize;
  uint32_t checksum;
  uint64_t start;  // input position in the folder
};

// The block list and the input total hold nothing usable until ScanFolder has set the scanned
// mark.
struct Folder {
  uint32_t dataOffset = 0;
  uint16_t blockCount = 0;
  uint16_t compression = 0;
  bool scanned = false;
  std::vector<Block> blocks;
  uint64_t input = 0;
};

// As in the file table: the offset counts uncompressed bytes from the start of the folder.
struct Entry {
  uint32_t size;
  uint32_t offset;
  uint16_t folder;
  uint16_t date;
  uint16_t time;
  uint16_t attributes;
  std::string name;
};

// Holds nothing about a particular cabinet, so one context can read several in turn; the inflate
// state is reset for each block. The error record belongs to the caller and must outlive the
// context.
struct FdiContext {
  PFNOPEN open;
  PFNREAD read;
  PFNWRITE write;
  PFNCLOSE close;
  PFNSEEK seek;
  ERF* erf;
  z_stream z{};
  bool zReady = false;
};

// These callbacks deliver no errno, so the type is recorded as 0.
bool Fail(FdiContext* c, int oper) {
  c->erf->erfOper = oper;
  c->erf->erfType = 0;
  c->erf->fError = TRUE;
  return false;
}

// All or nothing: a short read counts as a failure. It moves the file position, so each caller
// gives an absolute offset.
bool ReadAt(FdiContext* c, INT_PTR hf, uint32_t offset, void* buffer, uint32_t size) {
  if (c->seek(hf, static_cast<int32_t>(offset), kSeekSet) != static_cast<int32_t>(offset)) return false;
  return c->read(hf, buffer, size) == size;
}

// The header and where its tables lie; error 0 when it may be true.
int ReadHeader(FdiContext* c, INT_PTR hf, Header* h) {
  int32_t end = c->seek(hf, 0, kSeekEnd);
  if (end < 0) return FDIERROR_NOT_A_CABINET;
  // The end came as a non-negative signed number, so an offset tested against this size also fits
  // the signed distance of the seek callback.
  h->size = static_cast<uint32_t>(end);
  uint8_t raw[kHeaderSize + 4];
  if (h->size < kHeaderSize || !ReadAt(c, hf, 0, raw, kHeaderSize)) return FDIERROR_NOT_A_CABINET;
  if (std::memcmp(raw, "MSCF", 4) != 0) return FDIERROR_NOT_A_CABINET;
  if (raw[25] != platform::cabinet::kVersionMajor) return FDIERROR_UNKNOWN_CABINET_VERSION;
  h->claimed = Le32(raw + 8);
  h->filesOffset = Le32(raw + 16);
  h->folders = Le16(raw + 26);
  h->files = Le16(raw + 28);
  h->flags = Le16(raw + 30);
  h->setId = Le16(raw + 32);
  h->index = Le16(raw + 34);
  h->foldersOffset = kHeaderSize;
  if (h->flags & platform::cabinet::kFlagReserve) {
    // This overwrites the start of the buffer, so the fixed header fields must have been taken out
    // before.
    if (h->size < kHeaderSize + 4 || !ReadAt(c, hf, kHeaderSize, raw, 4)) return FDIERROR_NOT_A_CABINET;
    h->reserve = true;
    // The four bytes hold the length of the header's reserved area and the reserve sizes per
    // folder and per block. A length of 20 puts the folder table at 36 + 4 + 20 = 60.
    h->foldersOffset = kHeaderSize + 4 + Le16(raw);
    h->folderReserve = raw[2];
    h->dataReserve = raw[3];
  }
  // Bytes after the claimed end are accepted, a claim beyond the real end is not.
  if (h->claimed < kHeaderSize || h->claimed > h->size) return FDIERROR_NOT_A_CABINET;
  uint64_t folderTableEnd = static_cast<uint64_t>(h->foldersOffset) +
                            static_cast<uint64_t>(h->folders) * (kFolderEntrySize + h->folderReserve);
  if (h->files > 0 && h->folders == 0) return FDIERROR_NOT_A_CABINET;
  // The file table may not start inside the folder table; without files its offset is not compared
  // with it.
  if (h->filesOffset < folderTableEnd && h->files > 0) return FDIERROR_NOT_A_CABINET;
  if (folderTableEnd > h->size) return FDIERROR_NOT_A_CABINET;
  // The sum is taken in 64 bits because the offset can be any 32-bit number. An entry needs at
  // least 17 bytes: 16 fixed ones and the zero that ends an empty name.
  if (static_cast<uint64_t>(h->filesOffset) + static_cast<uint64_t>(h->files) * (kFileEntrySize + 1) > h->size) {
    return FDIERROR_NOT_A_CABINET;
  }
  return FDIERROR_NONE;
}

// Fills both lists in table order. After an error they may be partly filled, and FDICopy then uses
// neither.
int ReadTables(FdiContext* c, INT_PTR hf, const Header& h, std::vector<Folder>* folders,
               std::vector<Entry>* entries) {
  // With a reserve of 4 bytes the entries lie 12 apart; the reserved bytes are read but not looked
  // at.
  uint32_t folderEntry = kFolderEntrySize + h.folderReserve;
  std::vector<uint8_t> table(static_cast<size_t>(h.folders) * folderEntry);
  if (!table.empty() && !ReadAt(c, hf, h.foldersOffset, table.data(), static_cast<uint32_t>(table.size()))) {
    return FDIERROR_CORRUPT_CABINET;
  }
  for (uint16_t i = 0; i < h.folders; ++i) {
    const uint8_t* p = table.data() + static_cast<size_t>(i) * folderEntry;
    Folder folder;
    folder.dataOffset = Le32(p);
    folder.blockCount = Le16(p + 4);
    folder.compression = Le16(p + 6);
    uint16_t type = folder.compression & tcompMASK_TYPE;
    if (type != tcompTYPE_NONE && type != tcompTYPE_MSZIP) return FDIERROR_BAD_COMPR_TYPE;
    // Only the start is tested here; ScanFolder tests each block later, when a file of the folder
    // comes up.
    if (folder.dataOffset > h.size) return FDIERROR_CORRUPT_CABINET;
    folders->push_back(std::move(folder));
  }
  // The file table runs from its offset to the end of the file at most.
  uint32_t limit = h.size - h.filesOffset;
  // ReadHeader has refused an offset past the end, so the limit cannot wrap. The buffer is also
  // capped by the file count: one file allows at most 272 + 65,536 = 65,808 bytes.
  std::vector<uint8_t> files(std::min<uint32_t>(limit, h.files * (kFileEntrySize + CB_MAX_FILENAME) + kMaxNameScan));
  if (!files.empty() && !ReadAt(c, hf, h.filesOffset, files.data(), static_cast<uint32_t>(files.size()))) {
    return FDIERROR_CORRUPT_CABINET;
  }
  size_t at = 0;
  for (uint16_t i = 0; i < h.files; ++i) {
    // The position cannot pass the buffer's end, because each name's zero was found inside it, so
    // the subtraction does not wrap.
    if (files.size() - at < kFileEntrySize + 1) return FDIERROR_CORRUPT_CABINET;
    const uint8_t* p = files.data() + at;
    Entry e;
    e.size = Le32(p);
    e.offset = Le32(p + 4);
    e.folder = Le16(p + 8);
    e.date = Le16(p + 10);
    e.time = Le16(p + 12);
    e.attributes = Le16(p + 14);
    const uint8_t* name = p + kFileEntrySize;
    // The search stops at the end of the buffer; a name without its zero there is refused rather
    // than cut.
    const void* nul = std::memchr(name, 0, files.size() - at - kFileEntrySize);
    if (!nul) return FDIERROR_CORRUPT_CABINET;
    e.name.assign(reinterpret_cast<const char*>(name), static_cast<const uint8_t*>(nul) - name);
    // FDICopy uses this number as an index without testing it again.
    if (e.folder >= h.folders) return FDIERROR_CORRUPT_CABINET;
    at += kFileEntrySize + e.name.size() + 1;
    entries->push_back(std::move(e));
  }
  return FDIERROR_NONE;
}

// Reads the block headers of a folder, each checked to lie within the file.
int ScanFolder(FdiContext* c, INT_PTR hf, const Header& h, Folder* folder) {
  // Files of one folder share a single scan.
  if (folder->scanned) return FDIERROR_NONE;
  uint64_t offset = folder->dataOffset;
  uint64_t start = 0;
  folder->blocks.reserve(folder->blockCount);
  for (uint32_t i = 0; i < folder->blockCount; ++i) {
    uint8_t raw[kDataHeaderSize];
    // The offset is kept in 64 bits, so adding the header and the reserve cannot wrap before the
    // comparison.
    if (offset + kDataHeaderSize + h.dataReserve > h.size) return FDIERROR_CORRUPT_CABINET;
    if (!ReadAt(c, hf, static_cast<uint32_t>(offset), raw, kDataHeaderSize)) return FDIERROR_CORRUPT_CABINET;
    Block b;
    b.checksum = Le32(raw);
    b.storedSize = Le16(raw + 4);
    b.inputSize = Le16(raw + 6);
    b.offset = static_cast<uint32_t>(offset + kDataHeaderSize + h.dataReserve);
    b.start = start;
    // Decode sizes its output buffer by this limit, and a block must also fit the 32 KB window as
    // a dictionary.
    if (b.inputSize > kMaxBlockInput) return FDIERROR_CORRUPT_CABINET;
    if (static_cast<uint64_t>(b.offset) + b.storedSize > h.size) return FDIERROR_CORRUPT_CABINET;
    // A block has no pointer to the next one: its header simply follows the stored bytes.
    offset = static_cast<uint64_t>(b.offset) + b.storedSize;
    start += b.inputSize;
    folder->blocks.push_back(b);
  }
  // Set only after each block passed, so a failed scan does not leave a folder marked as ready.
  folder->input = start;
  folder->scanned = true;
  return FDIERROR_NONE;
}

// Decodes the blocks of one folder in turn; each MSZIP block is inflated
// with the previous block of its folder as preset dictionary.
struct FolderReader {
  // Matches no folder index, so the first CopyOut resets the reader.
  int folder = -1;
  size_t next = 0;  // block to decode next
  // The folder position of the first byte in the current block.
  uint64_t start = 0;
  std::vector<uint8_t> current;
  std::vector<uint8_t> previous;
  std::vector<uint8_t> stored;

  // Goes back to the folder's first block. Clearing both buffers matters: the current one would
  // otherwise look like decoded data at position 0.
  void Reset(int index) {
    folder = index;
    next = 0;
    start = 0;
    current.clear();
    previous.clear();
  }

  // Decodes the next block into the current buffer. The caller must have scanned the folder and
  // checked that a block is left. The position moves on only after success.
  int Decode(FdiContext* c, INT_PTR hf, const Folder& f) {
    const Block& b = f.blocks[next];
    stored.resize(b.storedSize);
    if (b.storedSize && !ReadAt(c, hf, b.offset, stored.data(), b.storedSize)) return FDIERROR_CORRUPT_CABINET;
    // A stored checksum of 0 means the block carries none, so nothing is compared.
    if (b.checksum != 0 && DataBlockChecksum(stored.data(), b.storedSize, b.inputSize) != b.checksum) {
      return FDIERROR_CORRUPT_CABINET;
    }
    // Must come before the new block is decoded: the last output becomes the dictionary, and the
    // older buffer is reused for the new output.
    previous.swap(current);
    if ((f.compression & tcompMASK_TYPE) == tcompTYPE_NONE) {
      if (b.storedSize != b.inputSize) return FDIERROR_CORRUPT_CABINET;
      current.assign(stored.begin(), stored.end());
    } else {
      if (b.storedSize < 2 || stored[0] != 'C' || stored[1] != 'K') return FDIERROR_MDI_FAIL;
      // One byte more than the largest block, so that a full block does not use up the output
      // space.
      current.resize(kMaxBlockInput + 1);
      if (inflateReset(&c->z) != Z_OK) return FDIERROR_MDI_FAIL;
      // Set after the reset, which would drop it. The first block of a folder has no predecessor;
      // a stream that does not refer back inflates the same with the dictionary set.
      if (next > 0 && !previous.empty() &&
          inflateSetDictionary(&c->z, previous.data(), static_cast<uInt>(previous.size())) != Z_OK) {
        return FDIERROR_MDI_FAIL;
      }
      c->z.next_in = stored.data() + 2;
      c->z.avail_in = b.storedSize - 2u;
      c->z.next_out = current.data();
      c->z.avail_out = static_cast<uInt>(current.size());
      int rc = inflate(&c->z, Z_FINISH);
      size_t produced = current.size() - c->z.avail_out;
      // The stream must end within the stored bytes and give exactly the size the block header
      // declares, since later positions were computed from that size.
      if (rc != Z_STREAM_END || produced != b.inputSize) return FDIERROR_MDI_FAIL;
      current.resize(produced);
    }
    start = b.start;
    next++;
    return FDIERROR_NONE;
  }
};

// Decoding only runs forward, so a file that begins before the current block forces a restart of
// the folder, while files in ascending order go on from where the last one ended.
int CopyOut(FdiContext* c, INT_PTR hf, const Folder& f, int index, FolderReader* r, const Entry& e, INT_PTR out) {
  if (r->folder != index || e.offset < r->start) r->Reset(index);
  uint64_t at = e.offset;
  uint64_t end = static_cast<uint64_t>(e.offset) + e.size;
  // A file at 30,000 with 40,000 bytes ends at 70,000 and, over full blocks, is written in pieces
  // of 2,768, 32,768 and 4,464. An empty file skips the loop.
  while (at < end) {
    // After a reset the current block is empty, so even position 0 decodes one. Blocks before the
    // file are decoded too, since each may serve as the dictionary of the next.
    while (at >= r->start + r->current.size()) {
      if (r->next >= f.blocks.size()) return FDIERROR_CORRUPT_CABINET;
      int rc = r->Decode(c, hf, f);
      if (rc != FDIERROR_NONE) return rc;
    }
    size_t from = static_cast<size_t>(at - r->start);
    UINT piece = static_cast<UINT>(std::min<uint64_t>(r->current.size() - from, end - at));
    if (c->write(out, r->current.data() + from, piece) != piece) return FDIERROR_TARGET_FILE;
    at += piece;
  }
  return FDIERROR_NONE;
}

}  // namespace

HFDI FDICreate(PFNALLOC alloc, PFNFREE free, PFNOPEN open, PFNREAD read, PFNWRITE write, PFNCLOSE close,
               PFNSEEK seek, int cpuType, ERF* erf) {
  (void)alloc;
  (void)free;
  (void)cpuType;
  if (!erf) return nullptr;
  *erf = ERF{};
  if (!open || !read || !write || !close || !seek) {
    erf->erfOper = FDIERROR_ALLOC_FAIL;
    erf->fError = TRUE;
    return nullptr;
  }
  auto c = std::make_unique<FdiContext>();
  c->open = open;
  c->read = read;
  c->write = write;
  c->close = close;
  c->seek = seek;
  c->erf = erf;
  // Raw deflate with a 32 KB window, as the blocks have no zlib header.
  if (inflateInit2(&c->z, -15) != Z_OK) {
    Fail(c.get(), FDIERROR_ALLOC_FAIL);
    return nullptr;
  }
  c->zReady = true;
  return c.release();
}

BOOL FDIIsCabinet(HFDI context, INT_PTR hf, FDICABINETINFO* info) {
  auto* c = static_cast<FdiContext*>(context);
  if (!c || !info) return FALSE;
  int32_t position = c->seek(hf, 0, kSeekCur);
  if (position < 0) return Fail(c, FDIERROR_NOT_A_CABINET);
  Header h;
  int rc = ReadHeader(c, hf, &h);
  // Done before the result is looked at, so the position comes back for a refused file as well.
  c->seek(hf, position, kSeekSet);
  if (rc != FDIERROR_NONE) return Fail(c, rc);
  // The size the header claims, which may be less than the length of the file.
  info->cbCabinet = static_cast<int32_t>(h.claimed);
  info->cFolders = h.folders;
  info->cFiles = h.files;
  info->setID = h.setId;
  info->iCabinet = h.index;
  info->fReserve = h.reserve;
  info->hasprev = (h.flags & platform::cabinet::kFlagPrevious) != 0;
  info->hasnext = (h.flags & platform::cabinet::kFlagNext) != 0;
  return TRUE;
}

// Reads and checks the header and tables, then goes through the files in table order. The first
// error ends the loop, and the cabinet is closed before that error is reported.
BOOL FDICopy(HFDI context, char* cabinetName, char* cabinetPath, int flags, PFNFDINOTIFY notify,
             PFNFDIDECRYPT decrypt, void* owner) {
  (void)flags;
  (void)decrypt;
  auto* c = static_cast<FdiContext*>(context);
  if (!c) return FALSE;
  if (!cabinetName || !cabinetPath || !notify) return Fail(c, FDIERROR_CABINET_NOT_FOUND);
  std::string path = std::string(cabinetPath) + cabinetName;
  INT_PTR hf = c->open(path.data(), CAB_O_RDONLY, 0);
  if (hf == -1) return Fail(c, FDIERROR_CABINET_NOT_FOUND);
  Header h;
  std::vector<Folder> folders;
  std::vector<Entry> entries;
  int rc = ReadHeader(c, hf, &h);
  // A cabinet set is never ours to read: the other cabinets are not there.
  if (rc == FDIERROR_NONE && (h.flags & (platform::cabinet::kFlagPrevious | platform::cabinet::kFlagNext))) {
    rc = FDIERROR_WRONG_CABINET;
  }
  if (rc == FDIERROR_NONE) rc = ReadTables(c, hf, h, &folders, &entries);
  if (rc == FDIERROR_NONE) {
    FDINOTIFICATION n{};
    // Lets the callback read these two as strings without testing for null.
    char empty[1] = {0};
    n.psz1 = empty;
    n.psz2 = empty;
    n.psz3 = cabinetPath;
    n.pv = owner;
    n.setID = h.setId;
    n.iCabinet = h.index;
    if (notify(fdintCABINET_INFO, &n) == -1) rc = FDIERROR_USER_ABORT;
  }
  // One reader serves all files, so neighbours in a folder do not decode the same blocks again.
  FolderReader reader;
  for (size_t i = 0; rc == FDIERROR_NONE && i < entries.size(); ++i) {
    Entry& e = entries[i];
    Folder& folder = folders[e.folder];
    // Must run before the range test below, because the folder's input total is 0 until the scan.
    rc = ScanFolder(c, hf, h, &folder);
    if (rc != FDIERROR_NONE) break;
    // Tested before the callback is asked, so no target is opened for a file that reaches past its
    // folder's data.
    if (static_cast<uint64_t>(e.offset) + e.size > folder.input) {
      rc = FDIERROR_CORRUPT_CABINET;
      break;
    }
    FDINOTIFICATION n{};
    n.cb = static_cast<int32_t>(e.size);
    n.psz1 = e.name.data();
    n.pv = owner;
    n.date = e.date;
    n.time = e.time;
    n.attribs = e.attributes;
    n.iFolder = e.folder;
    n.setID = h.setId;
    n.iCabinet = h.index;
    INT_PTR out = notify(fdintCOPY_FILE, &n);
    if (out == -1) {
      rc = FDIERROR_USER_ABORT;
      break;
    }
    // Skipping decodes nothing; if a later file needs these blocks as dictionaries, CopyOut
    // decodes them then.
    if (out == 0) continue;
    rc = CopyOut(c, hf, folder, e.folder, &reader, e, out);
    if (rc != FDIERROR_NONE) {
      // The callback gets no close notice for a file that failed, so the handle is closed here.
      c->close(out);
      break;
    }
    // After success the handle goes back to the callback, which has to close it; this loop does
    // not.
    n.hf = out;
    n.cb = 0;
    if (notify(fdintCLOSE_FILE_INFO, &n) != TRUE) rc = FDIERROR_USER_ABORT;
  }
  c->close(hf);
  if (rc != FDIERROR_NONE) return Fail(c, rc);
  return TRUE;
}

BOOL FDIDestroy(HFDI context) {
  auto* c = static_cast<FdiContext*>(context);
  if (!c) return FALSE;
  if (c->zReady) inflateEnd(&c->z);
  delete c;
  return TRUE;
}

}  // namespace win
