// The RAM loader's flash transfers: erase, program, CRC, plain and
// encrypted dumps.

#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/devsim/ramloader/RamLoaderPersonality.h"
#include "platform/devsim/ramloader/DeviceFlash.h"
#include "platform/devsim/ramloader/EncryptedDumpSession.h"
#include "platform/devsim/ramloader/RamLoaderWire.h"

namespace devsim {

using namespace ramloader;

// Turns a request's first word into a flash address. For NOR it is the address itself. For NAND it
// is a block number, `address` comes back as the block's start, and the caller adds *offset and
// moves it on after a successful read. Each kind of dump passes its own block and offset, so plain
// and encrypted dumps do not disturb each other.
bool RamLoaderDevice::Locate(uint32_t where, uint32_t count, uint32_t perBlock, uint32_t* lastBlock,
                             uint32_t* offset, uint32_t* address) {
  const FlashGeometry& g = flash_.Geometry();
  if (!g.nand) {
    *address = where;
    return flash_.Contains(where, count);
  }
  // The block named again goes on where the last request ended; another
  // block, or one read to its end, starts over.
  if (where != *lastBlock || *offset >= perBlock) *offset = 0;
  *lastBlock = where;
  // A request may not cross the end of its block; it is refused, not shortened.
  if (where >= g.blockCount || uint64_t{*offset} + count > perBlock) return false;
  *address = g.base + where * g.blockSize;
  return true;
}

// `out` is resized before reading, so after a false result its contents mean nothing.
bool RamLoaderDevice::ReadRaw(uint32_t address, uint32_t offset, uint32_t count, bool withSpare, Bytes* out) const {
  const FlashGeometry& g = flash_.Geometry();
  out->resize(count);
  if (!withSpare || !g.nand) return flash_.Read(address + offset, count, out->data());
  // A block's pages in order, each followed by its spare bytes; `offset`
  // counts in that layout from the block start `address`.
  const uint32_t stride = g.pageSize + g.spareBytes;
  const uint32_t block = address;
  const uint32_t rawOffset = offset;
  Bytes page(stride);
  for (uint32_t done = 0; done < count;) {
    const uint32_t at = rawOffset + done;
    // With 2048-byte pages and 64 spare bytes the stride is 2112. Raw position 5000 falls in page
    // 2, 776 bytes in, so the page at 4096 is read and up to 1336 bytes are copied from it.
    const uint32_t pageStart = block + at / stride * g.pageSize;
    if (!flash_.Read(pageStart, g.pageSize, page.data()) || !flash_.ReadSpare(pageStart, page.data() + g.pageSize))
      return false;
    // Stops at the end of the page and its spare bytes, so a request may start and end anywhere
    // within a page.
    const uint32_t n = std::min(count - done, stride - at % stride);
    std::memcpy(out->data() + done, page.data() + at % stride, n);
    done += n;
  }
  return true;
}

// Describes the flash in one of two forms; the id form leaves out the leading word and, for NAND,
// the page size as well.
std::vector<uint8_t> RamLoaderDevice::FlashRegions(bool idForm) const {
  const FlashGeometry& g = flash_.Geometry();
  Bytes out;
  if (g.nand) {
    // One explicitly described chip: block size, last block, page size.
    if (idForm) return Words({g.chipId, g.blockSize, g.blockCount - 1});
    return Words({static_cast<uint32_t>(g.kind), g.chipId, g.blockSize, g.blockCount - 1, g.pageSize});
  }
  // NOR: one 12-byte entry, or one 16-byte record (first word 0), per chip.
  for (uint32_t chip = 0; chip < g.chips; ++chip) {
    const uint32_t start = g.base + chip * g.ChipSize();
    if (!idForm) PutWord(out, 0);
    PutWord(out, g.chipId);
    PutWord(out, start);
    // Inclusive, so a chip's last address is one below the next chip's start.
    PutWord(out, start + g.ChipSize() - 1);
  }
  return out;
}

// Payload: block or address at 0, byte count at 4, a SHA-1 at 8 and the erase type at 28, 32 bytes
// in all. One call erases at most one unit.
std::vector<uint8_t> RamLoaderDevice::Erase(const uint8_t* p, size_t n) {
  if (n < 32) return Refused(kReasonBadRequest);
  const FlashGeometry& g = flash_.Geometry();
  const uint32_t where = Word(p), count = Word(p + 4), type = Word(p + 28);
  uint32_t address = where, start = 0, size = 0;
  // From here `address` is a byte address for both kinds of flash, while `where` keeps the
  // request's own number for the journal.
  if (g.nand && !device_->UnitAddress(where, &address)) return Reply(kReplyRangeError);
  if (!flash_.UnitOf(address, &start, &size) || count > size) return Reply(kReplyRangeError);
  // The request must name the start of the unit, not a place inside it.
  if (start != address) return Reply(kReplyMisaligned);
  bool erase = true;
  // Type 2 erases only when the unit's first `count` bytes do not already hash to the digest sent,
  // which spares rewriting a unit that holds the right data.
  if (type == 2) {
    Bytes bytes(count);
    uint8_t digest[SHA_DIGEST_LENGTH];
    flash_.Read(start, count, bytes.data());
    SHA1(bytes.data(), bytes.size(), digest);
    erase = std::memcmp(digest, p + 8, SHA_DIGEST_LENGTH) != 0;
  }
  if (erase && !flash_.EraseUnit(start)) return Reply(kReplyRangeError);
  // Data for a freshly erased block starts again at its beginning. When the erase was skipped the
  // write position stays where it was.
  if (g.nand && erase) {
    writeBlock_ = where;
    writeOffset_ = 0;
  }
  // A skipped erase is journalled too, with the flag false.
  flash_.Journal({kEraseSector, where, count, erase});
  return Reply(kReplyEraseSector, {static_cast<uint8_t>(erase ? 1 : 0)});
}

// NAND data carries no offset: consecutive requests for one block continue at writeOffset_. Unlike
// Locate, a full block does not start over; more data for it is refused until it is erased or
// another block is named.
std::vector<uint8_t> RamLoaderDevice::FlashData(uint8_t command, const uint8_t* p, size_t n) {
  if (n < 8) return Refused(kReasonBadRequest);
  const FlashGeometry& g = flash_.Geometry();
  const uint32_t where = Word(p), trimmed = Word(p + 4);
  const uint32_t sent = static_cast<uint32_t>(n - 8);
  // Makes the 32-bit sums of the two lengths below safe from wrapping.
  if (uint64_t{sent} + trimmed > 0xFFFFFFFFu) return Reply(kReplyRangeError);
  uint32_t address = 0;
  // Trimmed bytes stand for erased bytes, which programming leaves alone,
  // but they still have to lie inside the flash (and the block).
  if (g.nand) {
    if (where != writeBlock_) {
      writeBlock_ = where;
      writeOffset_ = 0;
    }
    if (where >= g.blockCount || uint64_t{writeOffset_} + sent + trimmed > g.blockSize) return Reply(kReplyRangeError);
    address = g.base + where * g.blockSize + writeOffset_;
  } else {
    address = where;
    if (!flash_.Contains(address, sent + trimmed)) return Reply(kReplyRangeError);
    if (address % 2 != 0) return Reply(kReplyMisaligned);
  }
  // A request of trimmed bytes alone programs nothing but still moves the position on.
  if (sent > 0 && !flash_.Program(address, p + 8, sent)) return Reply(kReplyRangeError);
  // Trimmed bytes count: 2000 sent and 48 trimmed put the next request at 2048 bytes further on.
  // This comes after programming, so a failed request can be sent again at the same place.
  if (g.nand) writeOffset_ += sent + trimmed;
  flash_.Journal({command, where, sent + trimmed, false});
  return Reply(kReplyFlashData);
}

// Ranges are a block and a block count on NAND, but a byte address and length on NOR; from the
// loop on both are bytes.
std::vector<uint8_t> RamLoaderDevice::CrcVerify(const uint8_t* p, size_t n) {
  if (n < 12) return Refused(kReasonBadRequest);
  const FlashGeometry& g = flash_.Geometry();
  uint32_t start = Word(p), length = Word(p + 4);
  const uint32_t seed = Word(p + 8);
  if (g.nand) {
    // A block and a block count.
    if (uint64_t{start} + length > g.blockCount) return Reply(kReplyRangeError);
    start = g.base + start * g.blockSize;
    length *= g.blockSize;
  } else {
    if (!flash_.Contains(start, length)) return Reply(kReplyRangeError);
    if (start % 4 != 0 || length % 4 != 0) return Reply(kReplyMisaligned);
  }
  // zlib's CRC complements in and out; the register stays uncomplemented.
  uLong crc = ~seed & 0xFFFFFFFFu;
  Bytes chunk(0x10000);
  // Each round feeds the last CRC back in, so the chunk size does not affect the result.
  for (uint32_t done = 0; done < length;) {
    const uint32_t size = std::min<uint32_t>(length - done, static_cast<uint32_t>(chunk.size()));
    flash_.Read(start + done, size, chunk.data());
    crc = crc32(crc, chunk.data(), size);
    done += size;
  }
  // A seed of 0xFFFFFFFF starts zlib at 0, and the reply is then the complement of the usual
  // CRC-32. A length of 0 gives the seed back.
  return Reply(kReplyCrcVerify, Words({~static_cast<uint32_t>(crc)}));
}

// On NAND, repeated requests for one block read it in sequence, with dumpOffset_ holding the
// position. The size is checked first, so an oversized request does not touch that position.
std::vector<uint8_t> RamLoaderDevice::Dump(const uint8_t* p, size_t n) {
  if (n < 8) return Refused(kReasonBadRequest);
  const uint32_t where = Word(p), count = Word(p + 4);
  if (count > kMaxReplyPayload) return Reply(kReplyOverflow);
  uint32_t address = 0;
  if (!Locate(where, count, flash_.Geometry().blockSize, &dumpBlock_, &dumpOffset_, &address))
    return Reply(kReplyRangeError);
  Bytes bytes(count);
  flash_.Read(address + (flash_.Geometry().nand ? dumpOffset_ : 0), count, bytes.data());
  if (flash_.Geometry().nand) dumpOffset_ += count;
  return Reply(kReplyFlashDump, bytes);
}

std::vector<uint8_t> RamLoaderDevice::CryptStart(bool raw, const uint8_t* p, size_t n) {
  if (n < 4) return Refused(kReasonBadRequest);
  // Replaces a session still open, whose key is then gone. The total is passed on for the start
  // record and does not limit the dump.
  session_ = std::make_unique<EncryptedDumpSession>(Word(p), raw);
  // Matches no valid block, so the new session's first NAND request starts at offset 0 even for
  // the block the last session was reading.
  cryptBlock_ = 0xFFFFFFFFu;
  if (!session_->Ok()) {
    session_.reset();
    return Reply(kReplyDumpError, Words({kDumpCipherFailed}));
  }
  const Bytes record = session_->StartRecord();
  Bytes payload = Words({static_cast<uint32_t>(record.size())});
  payload.insert(payload.end(), record.begin(), record.end());
  return Reply(raw ? kReplyRawCryptStart : kReplyCryptStart, payload);
}

// The request must be of the same form, raw or not, as the one that started the session.
std::vector<uint8_t> RamLoaderDevice::CryptDump(bool raw, const uint8_t* p, size_t n) {
  if (n < 8) return Refused(kReasonBadRequest);
  if (!session_ || session_->Raw() != raw) return Reply(kReplyDumpError, Words({kDumpNoSession}));
  const FlashGeometry& g = flash_.Geometry();
  const uint32_t where = Word(p), count = Word(p + 4);
  uint32_t limit = kMaxCryptLength;
  // A configured fault can lower the limit but not raise it; a negative argument counts as 0,
  // which lets only empty requests through.
  if (setup_.faults)
    if (auto f = setup_.faults->Find(setup_.channel, kFaultRamLoaderCryptChunk); f && !f->args.empty())
      limit = std::min<uint32_t>(limit, static_cast<uint32_t>(std::max<int64_t>(0, f->args[0])));
  if (count > limit) return Reply(kReplyOverflow);
  const bool spare = raw && g.nand;
  // A raw block is longer than its data: 64 pages of 2112 bytes make 135168, against 131072
  // without the spare bytes.
  const uint32_t perBlock = spare ? g.blockSize / g.pageSize * (g.pageSize + g.spareBytes) : g.blockSize;
  uint32_t address = 0;
  if (!Locate(where, count, perBlock, &cryptBlock_, &cryptOffset_, &address)) return Reply(kReplyRangeError);
  if (!g.nand && (where % 4 != 0)) return Reply(kReplyMisaligned);
  Bytes plain;
  if (!ReadRaw(address, g.nand ? cryptOffset_ : 0, count, spare, &plain)) return Reply(kReplyRangeError);
  // Moves on only after a successful read, so a request that failed to read can be repeated
  // without skipping bytes.
  if (g.nand) cryptOffset_ += count;
  const Bytes cipher = session_->Encrypt(plain.data(), plain.size());
  // Ok() is asked because an empty result is also what a count of 0 gives.
  if (!session_->Ok()) return Reply(kReplyDumpError, Words({kDumpCipherFailed}));
  Bytes payload = Words({count});
  payload.insert(payload.end(), cipher.begin(), cipher.end());
  return Reply(raw ? kReplyRawCryptDump : kReplyCryptDump, payload);
}

// Leaves the session in place, since CryptKey still needs its key.
std::vector<uint8_t> RamLoaderDevice::CryptFinish(bool raw) {
  if (!session_ || session_->Raw() != raw) return Reply(kReplyDumpError, Words({kDumpNoSession}));
  const Bytes record = session_->FinishRecord();
  Bytes payload = Words({static_cast<uint32_t>(record.size())});
  payload.insert(payload.end(), record.begin(), record.end());
  return Reply(raw ? kReplyRawCryptFinish : kReplyCryptFinish, payload);
}

std::vector<uint8_t> RamLoaderDevice::CryptKey(bool raw) {
  if (!session_ || session_->Raw() != raw) return Reply(kReplyDumpError, Words({kDumpNoSession}));
  DumpKey key{};
  Bytes record;
  if (LoadOrMakeDumpKey(setup_.folder, &key)) record = session_->KeyRecord(key);
  // The session ends here whether or not the key could be wrapped; after a failure the dump has to
  // be started again.
  session_.reset();
  // Covers both causes, a dump key that could not be loaded or made and a wrap that failed.
  if (record.empty()) return Reply(kReplyDumpError, Words({kDumpNoKey}));
  Bytes payload = Words({static_cast<uint32_t>(record.size())});
  payload.insert(payload.end(), record.begin(), record.end());
  return Reply(raw ? kReplyRawCryptKey : kReplyCryptKey, payload);
}

}  // namespace devsim
