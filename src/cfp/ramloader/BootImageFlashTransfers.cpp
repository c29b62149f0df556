// Image writes and dumps of the RAM-loader endpoint.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/ramloader/BootImageInterface.h"
#include "cfp/ramloader/FlashImageView.h"
#include "cfp/transport/Transport.h"
#include "foundation/digest/Sha1Digest.h"

namespace QOR_CFP {

using namespace RamLoader;

namespace {

// DumpSectors compares the first bytes of a sector with these marks, the 16-bit one for
// block-addressed flash, to decide whether to read past its first chunk.
constexpr uint32_t kSectorMark = 0xDA7ABA5Eu;
constexpr uint16_t kBlockSectorMark = 0xDA7A;

}  // namespace

void BootImageInterface::LogThroughput(int64_t startMs, uint64_t bytes) {
  const int64_t elapsed = NowMs() - startMs;
  char line[128];
  // Bits per millisecond equal kilobits per second: 1,000,000 bytes in 2000 ms give 4000 kbps. An
  // elapsed time of zero takes the other branch to avoid dividing by it.
  if (elapsed > 0)
    std::snprintf(line, sizeof line, "Elapsed time: %d ms. Throughput: %0.3f kbps", static_cast<int>(elapsed),
                  static_cast<double>(bytes) * 8.0 / static_cast<double>(elapsed));
  else
    std::snprintf(line, sizeof line, "Elapsed time: %d ms. Throughput: 0.000 kbps", static_cast<int>(elapsed));
  Log(kLogProgress, line);
}

int BootImageInterface::Exchange(const Request& request) {
  if (request.requestText != nullptr) Log(request.requestLevel, request.requestText);
  // Discards leftover input first, so that a late reply to an earlier command is not taken for the
  // answer to this one.
  Purge();
  int rc = Send(request.command, request.sub, request.payloadLength);
  if (rc != kOk) return rc;
  int code = 0;
  rc = Receive(&code, request.timeoutMs);
  if (rc != kOk) return rc;
  // Stored before the check, so a caller that gets kUnexpectedReply can still see which reply
  // came.
  lastCode_ = code;
  const int result = CheckCode(code, request.expected);
  if (result != kUnexpectedReply) return result;
  // A refusal that FlashFailure reports becomes kBadArgument, which WriteImage passes straight
  // back. A remaining kUnexpectedReply is the result it answers with a restart.
  return request.flash != FlashFailures::kNone && FlashFailure(request) != kOk ? kBadArgument : kUnexpectedReply;
}

// Walks each region by flash position. Entering a sector erases it unless the flash is pre-erased,
// packets then fill it without crossing its end, and a COMPLETE closes the region. An unexpected
// reply steps back through restart, while other errors end the write.
int BootImageInterface::WriteImage(const FlashImageView& image, bool skipUnchanged, bool preErased) {
  const bool blocks = image.blockAddressed;
  // Block-addressed flash is always erased here, whatever the caller says.
  if (blocks) preErased = false;
  const uint8_t command = preErased ? kCmdFlashDataWrite : kCmdFlashDataErase;
  const int stage = preErased ? kStageErase : kStageEraseWrite;
  const bool erase = !preErased;
  // Type 2 goes with the digest computed below and lets a sector be reported as not erased; type 0
  // is sent without a digest.
  const uint32_t eraseType = skipUnchanged ? 2 : 0;
  const int64_t started = NowMs();
  uint64_t total = image.length;
  uint32_t blockSize = 0;
  if (blocks) {
    blockSize = map_->GetSectorSize(0);
    if (blockSize == 0) return kFailed;
    total = (total + blockSize) / blockSize * blockSize - 1;
  }
  const size_t maxPacket = std::min<size_t>(MaxPayload(), 0xFFFF);
  if (maxPacket == 0) return kFailed;
  uint64_t done = 0;
  // Position in the image of the current region's first byte.
  uint64_t dataOffset = 0;
  uint32_t lastAddress = 0;
  for (const MemoryRegion& region : image.regions) {
    if (!region.IsValid() || dataOffset >= image.length) break;
    uint64_t regionBytes = region.GetLengthBytes(*map_);
    // The full span is kept because the data may end inside the region. With 0x5000 bytes left for
    // a region of 0x20000, only 0x5000 are written, yet dataOffset still moves on by 0x20000.
    const uint64_t regionSpan = regionBytes;
    regionBytes = std::min<uint64_t>(regionBytes, image.length - dataOffset);
    if (regionBytes == 0) continue;
    const uint8_t* source = image.data + dataOffset;
    // Flash byte position of the region's first byte.
    uint64_t base = region.GetStart();
    if (blocks) {
      // Turns the block number into a byte position, so that one loop serves both kinds of flash:
      // block 3 of 0x20000 bytes starts at 0x60000.
      base *= blockSize;
    } else if (map_->GetSectorSize(region.GetStart()) == 0) {
      Log(kLogError, "FlashProgram failed: The flash region specified is out of range.  Check Address and length");
      return kBadArgument;
    }
    Logf(kLogProgress, "Programming Flash: 0x%08X - 0x%08X", region.GetStart(), region.GetEnd());

    uint64_t written = 0;
    // High-water mark of written. The retry count is cleared only when a packet passes it, so
    // resending good packets after a restart does not renew the allowance for one that keeps
    // failing.
    uint64_t furthest = 0;
    uint64_t sectorBegin = 0;
    uint64_t sectorEnd = 0;          // flash position past the current sector
    uint64_t currentSector = 0;      // region offsets where the current and
    uint64_t previousSector = 0;     // the previous sector began
    bool entered = false;
    int retries = 0;
    // Back to the start of the previous sector (the current one in the
    // region's first), which is erased again.
    auto restart = [&](const char* failureText) {
      if (++retries > kRetries) {
        Log(kLogError, failureText);
        return kNoValidResponse;
      }
      Pause(waits_.retryPause);
      // With sectors of 0x1000 and a failure at offset 0x2400, the target is 0x1000 and done drops
      // by 0x1400. Going back a whole sector resends data that was already acknowledged.
      const uint64_t target = previousSector;
      done -= written - target;
      written = target;
      currentSector = previousSector = target;
      // Zero makes the next pass treat its position as a new sector, so the sector is looked up
      // and erased again before data is sent.
      sectorEnd = 0;
      entered = false;
      return kOk;
    };
    while (written < regionBytes) {
      const uint64_t position = base + written;
      bool sectorStart = false;
      // True on the first pass, after a restart and whenever the last packet or skip reached the
      // end of a sector.
      if (position >= sectorEnd) {
        const uint32_t size = blocks ? blockSize : map_->GetSectorSize(static_cast<uint32_t>(position));
        if (size == 0) {
          Log(kLogError, "FlashProgram failed: The flash region specified is out of range.  Check Address and length");
          return kBadArgument;
        }
        sectorBegin = blocks ? position / blockSize * blockSize
                             : map_->AlignDownToSector(static_cast<uint32_t>(position));
        // The end is measured from the sector's own start, not from the position. A region
        // starting at 0x1800 in a sector of 0x1000 bytes gets 0x1000 to 0x2000, so its first piece
        // is 0x800 long.
        sectorEnd = sectorBegin + size;
        if (entered) previousSector = currentSector;
        currentSector = written;
        entered = true;
        sectorStart = true;
      }
      // The device is addressed by block number on block-addressed flash and by byte address
      // otherwise.
      const uint32_t where = blocks ? static_cast<uint32_t>(position / blockSize) : static_cast<uint32_t>(position);
      lastAddress = where;
      notifier_->Progress(stage, total != 0 ? static_cast<int>(done * 100 / total) : 0, static_cast<int>(where));
      // Stops at the end of the sector or of the region's data, whichever comes first, so a packet
      // never reaches into a sector that has not been handled yet.
      const uint64_t sectorRest = std::min(sectorEnd - position, regionBytes - written);
      if (sectorStart && erase) {
        uint8_t digest[kSha1DigestSize] = {};
        // The digest covers exactly the bytes this pass would write to the sector, since it is
        // taken at the sector's start and over sectorRest.
        if (skipUnchanged) Sha1WithPrefix(source + written, static_cast<size_t>(sectorRest), digest, sizeof digest);
        const MemoryRegion sector = blocks ? MemoryRegion(where, 1, true)
                                           : MemoryRegion(where, static_cast<uint32_t>(sectorRest));
        bool erased = true;
        const int rc = EraseSectors(sector, false, eraseType, skipUnchanged ? digest : nullptr, &erased, 0, 0);
        if (rc != kOk) return rc;
        // The sector was left as it is, so its data is skipped as a whole. Moving written ahead
        // also makes the test below fail, which keeps a packet from being sent for it.
        if (eraseType == 2 && !erased) {
          Log(kLogProgress, "CRC Passed. Not erasing/writing");
          written += sectorRest;
          done += sectorRest;
          furthest = std::max(furthest, written);
        }
      }
      if (written + base == position) {
        const size_t packet = static_cast<size_t>(std::min<uint64_t>(maxPacket, sectorRest));
        const uint8_t* bytes = source + written;
        // Trailing 0xFF bytes are left out in whole dwords, and their number goes into the second
        // payload word. A packet of 1024 bytes ending in 16 such bytes sends 1008 plus the 8-byte
        // header; one made up only of 0xFF sends just the header.
        size_t trimmed = 0;
        const uint64_t available = image.length - dataOffset - written;
        if (packet > available) {
          trimmed = packet - static_cast<size_t>(available);
        } else {
          while (trimmed + 4 <= packet && ReadLE32(bytes + packet - trimmed - 4) == 0xFFFFFFFFu) trimmed += 4;
        }
        uint8_t* payload = SendPayload();
        WriteLE32(payload, where);
        WriteLE32(payload + 4, static_cast<uint32_t>(trimmed));
        std::memcpy(payload + 8, bytes, packet - trimmed);
        Logf(kLogDetail, "FLASH_DATA 0x%X:0x%08X, 0x%X bytes (0x%X FF)",
             blocks ? where : static_cast<uint32_t>(sectorBegin), static_cast<uint32_t>(position),
             static_cast<unsigned>(packet), static_cast<unsigned>(trimmed));
        Request request{.command = command,
                        .payloadLength = 8 + packet - trimmed,
                        .expected = kReplyFlashData,
                        .timeoutMs = transport_->DefaultTimeout(static_cast<int>(packet - trimmed), 12000),
                        .requestText = nullptr,
                        .failureText = "FLASH_DATA failed",
                        .flash = FlashFailures::kDword,
                        .alignLevel = kLogWarning,
                        .rangeLevel = kLogWarning};
        int rc = Exchange(request);
        if (rc == kUnexpectedReply) {
          rc = restart("FLASH_DATA failed");
          if (rc != kOk) return rc;
          // restart has moved written back, so position and sector must be worked out afresh.
          continue;
        }
        if (rc != kOk) return rc;
        Log(kLogDetail, "Received DONE_FLASH_DATA");
        // Counts the trimmed bytes too, because they are part of the range this packet covers.
        written += packet;
        done += packet;
        if (written > furthest) {
          furthest = written;
          retries = 0;
        }
      }
      // Also reached when the last sector was skipped, so such a region gets its COMPLETE as well.
      // A refused COMPLETE goes back a sector and counts against the same retry limit, because the
      // resent data does not pass furthest.
      if (written >= regionBytes) {
        Request complete{.command = kCmdComplete,
                         .sub = 64,
                         .expected = kReplyCompleteDone,
                         .timeoutMs = waits_.longReply,
                         .requestText = "Requesting COMPLETE",
                         .requestLevel = kLogDetail,
                         .failureText = "COMPLETE failed"};
        const int rc = Exchange(complete);
        if (rc == kUnexpectedReply) {
          const int again = restart("COMPLETE failed");
          if (again != kOk) return again;
          continue;
        }
        if (rc != kOk) return rc;
        Log(kLogDetail, "Received COMPLETE_DONE");
      }
    }
    dataOffset += regionSpan;
  }
  notifier_->Progress(stage, 100, static_cast<int>(lastAddress));
  LogThroughput(started, image.length);
  return kOk;
}

int BootImageInterface::ReadChunks(uint8_t* destination, uint32_t address, uint64_t count, bool blocks) {
  const size_t chunk = MaxPayload();
  if (chunk == 0) return kFailed;
  for (uint64_t read = 0; read < count;) {
    // The last read takes what is left, so the destination needs room for exactly count bytes.
    const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(chunk, count - read));
    // In a block the device keeps the offset from the request order.
    const uint32_t where = blocks ? address : address + static_cast<uint32_t>(read);
    const int rc = ReadFlash(destination + read, where, size);
    if (rc != kOk) return rc;
    read += size;
  }
  return kOk;
}

int BootImageInterface::DumpImage(FlashImageView& image) {
  if (image.data == nullptr || image.length == 0) return kBadArgument;
  const int64_t started = NowMs();
  uint64_t offset = 0;
  for (const MemoryRegion& region : image.regions) {
    if (!region.IsValid()) return kBadArgument;
    const uint64_t bytes = region.GetLengthBytes(*map_);
    // Regions are stored one after another at full size, and each must fit in the buffer before it
    // is read. The 64-bit sum does not wrap at 4 GiB.
    if (offset + bytes > image.length) return kBadArgument;
    Logf(kLogProgress, "Dumping Flash: 0x%08X - 0x%08X", region.GetStart(), region.GetEnd());
    notifier_->Progress(kStageDump, static_cast<int>(offset * 100 / image.length), static_cast<int>(region.GetStart()));
    if (image.blockAddressed) {
      const uint32_t blockSize = map_->GetSectorSize(0);
      if (blockSize == 0) return kFailed;
      for (uint32_t block = 0; block < region.GetLength(); ++block) {
        // Each block has its own place in the region's part of the buffer: with blocks of 0x20000,
        // block 2 lands 0x40000 past offset. ReadChunks starts anew for each block, because its
        // reads do not cross into the next one.
        const int rc = ReadChunks(image.data + offset + static_cast<uint64_t>(block) * blockSize,
                                  region.GetStart() + block, blockSize, true);
        if (rc != kOk) return rc;
      }
    } else {
      const int rc = ReadChunks(image.data + offset, region.GetStart(), bytes, false);
      if (rc != kOk) return rc;
    }
    offset += bytes;
  }
  notifier_->Progress(kStageDump, 100, 0);
  LogThroughput(started, offset);
  return kOk;
}

// Reads only the first chunk of a sector that lacks its mark and packs what it reads without gaps,
// so the offset in the buffer does not tell the flash address. On entry image.length is the room
// in the buffer; on success it becomes the number of bytes stored.
int BootImageInterface::DumpSectors(FlashImageView& image) {
  if (image.data == nullptr) return kBadArgument;
  const int64_t started = NowMs();
  const size_t chunk = MaxPayload();
  uint64_t fill = 0;
  for (const MemoryRegion& region : image.regions) {
    if (!region.IsValid()) return kBadArgument;
    const uint32_t sectors = region.GetLengthSectors(*map_);
    const bool blocks = image.blockAddressed;
    uint64_t position = blocks ? region.GetStart() : region.GetStart();
    for (uint32_t s = 0; s < sectors; ++s) {
      const uint32_t sectorSize = map_->GetSectorSize(blocks ? 0 : static_cast<uint32_t>(position));
      if (sectorSize == 0) return kFailed;
      Logf(kLogProgress, "Dumping Sector: 0x%08X, 0x%08X", static_cast<uint32_t>(position), sectorSize);
      notifier_->Progress(kStageDump, image.length != 0 ? static_cast<int>(fill * 100 / image.length) : 0,
                          static_cast<int>(position));
      for (uint32_t read = 0; read < sectorSize;) {
        const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(chunk, sectorSize - read));
        // Checked before each read, so a buffer that is too small ends the dump instead of being
        // overrun.
        if (fill + size > image.length) return kFailed;
        const uint32_t where = blocks ? static_cast<uint32_t>(position) : static_cast<uint32_t>(position) + read;
        const int rc = ReadFlash(image.data + fill, where, size);
        if (rc != kOk) return rc;
        const bool marked = blocks ? ReadLE16(image.data + fill) == kBlockSectorMark
                                   : size >= 4 && ReadLE32(image.data + fill) == kSectorMark;
        fill += size;
        read += size;
        // The two values are equal only after the sector's first chunk, so later chunks are not
        // judged by their contents. With a sector of 0x1000 and chunks of 0x400, an unmarked
        // sector adds 0x400 bytes and a marked one all 0x1000.
        if (read == size && !marked) break;
      }
      // Moves on by a full sector even when only its first chunk was kept; block numbers go up by
      // one.
      position += blocks ? 1 : sectorSize;
    }
  }
  notifier_->Progress(kStageDump, 100, 0);
  image.length = static_cast<uint32_t>(fill);
  LogThroughput(started, fill);
  return kOk;
}

}  // namespace QOR_CFP
