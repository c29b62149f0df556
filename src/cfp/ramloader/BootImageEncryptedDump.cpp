// The encrypted flash dump exchange of the RAM-loader endpoint.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/ramloader/BootImageInterface.h"
#include "cfp/ramloader/EncryptedDumpSink.h"
#include "cfp/ramloader/FlashImageView.h"
#include "cfp/transport/Transport.h"

namespace QOR_CFP {

using namespace RamLoader;

// Unpacks a reply made of a 4-byte little-endian length followed by that many bytes, and appends
// the bytes to the sink as key or as dump data.
int BootImageInterface::TakeEncrypted(const char* name, bool key, EncryptedDumpSink& sink) {
  // A reply too short for the length field gets 0xFFFFFFFF, which the check below refuses. The sum
  // there is 64-bit because in 32 bits 0xFFFFFFFF + 4 would wrap to 3 and could pass.
  const uint32_t length = replyLength_ >= 4 ? ReadLE32(ReplyPayload()) : 0xFFFFFFFFu;
  // Also refused: a length the reply does not carry.
  if (length > kMaxEncryptedLength || static_cast<uint64_t>(length) + 4 > replyLength_) {
    Logf(kLogError, "Length field of %s is too big.", name);
    return kNoValidResponse;
  }
  return key ? sink.AppendKey(ReplyPayload() + 4, length) : sink.AppendDump(ReplyPayload() + 4, length);
}

// Runs one whole session in fixed order: START, a request per chunk of each region, FINISH, then
// GETKEY. The sink receives the data in exchange order, so its contents are complete only when
// this returns kOk; an early return leaves a partial dump in it.
int BootImageInterface::EncryptedDump(const FlashImageView& image, bool raw, uint32_t spare, bool smallChunks,
                                      EncryptedDumpSink& sink) {
  const size_t max = MaxPayload();
  // Leaves 64 bytes of the payload free and rounds down to a multiple of 16: a payload of 1000
  // gives 936, then 928. Below 80 the result is 0 and the dump is refused.
  const uint32_t chunk = smallChunks ? 4096u : static_cast<uint32_t>(max > 64 ? (max - 64) / 16 * 16 : 0);
  if (chunk == 0) return kFailed;
  const bool blocks = image.blockAddressed;
  const uint32_t blockSize = blocks ? map_->GetSectorSize(0) : 0;
  // The block size is a divisor below, so zero has to be ruled out first.
  if (blocks && blockSize == 0) return kFailed;
  // Drops whatever an earlier attempt stored, which lets Dump run this a second time with the same
  // sink.
  sink.Reset();
  const int64_t started = NowMs();
  uint64_t total = image.length;
  // A raw dump also carries the spare bytes of each block. With a length of 0x40000, blocks of
  // 0x20000 and a spare of 0x1000, the total grows by 2 * 0x1000 to 0x42000.
  if (raw && blocks) total += static_cast<uint64_t>(spare) * (total / blockSize);
  const std::string kind = raw ? "RAW" : "";
  const std::string start = "CRYPTED_" + kind + "DUMP_START";
  const std::string finish = "CRYPTED_" + kind + "DUMP_FINISH";
  const std::string getKey = "CRYPTED_" + kind + "DUMP_GETKEY";
  const int chunkWait = transport_->DefaultTimeout(static_cast<int>(chunk), 100);

  // START and FINISH: one exchange, no retries.
  auto session = [&](uint8_t command, uint8_t reply, size_t payloadLength, const std::string& name) {
    Request request{.command = command,
                    .payloadLength = payloadLength,
                    .expected = reply,
                    .timeoutMs = chunkWait,
                    .requestText = nullptr,
                    .failureText = nullptr};
    int rc = Exchange(request);
    // Exchange leaves the refused reply in lastCode_ and the reply buffer, which is where the
    // reason is read from. An overflow here ends as kNoValidResponse, so unlike one in
    // requestChunk it does not set off the retry in Dump.
    if (rc == kUnexpectedReply) {
      if (lastCode_ == kReplyDumpError)
        Logf(kLogWarning, "%s failed with CDUMP_ERROR_CODE %d.", name.c_str(),
             replyLength_ >= 4 ? static_cast<int>(ReadLE32(ReplyPayload())) : 0);
      else if (lastCode_ == kReplyOverflow)
        Log(kLogWarning, "Failure: overflow");
      Logf(kLogError, "%s failed", name.c_str());
      return static_cast<int>(kNoValidResponse);
    }
    if (rc != kOk) return rc;
    Logf(kLogDetail, "Received %s_RESPONSE", name.c_str());
    // The START and FINISH replies carry encrypted bytes too, and these belong to the dump stream
    // in the order they arrive.
    return TakeEncrypted((name + "_RESPONSE").c_str(), false, sink);
  };

  Logf(kLogDetail, "Requesting encrypted %sflash dump session.", raw ? "raw " : "");
  // The length field has 32 bits, so a larger total is sent as 0xFFFFFFFF instead of being cut to
  // its low half.
  WriteLE32(SendPayload(), static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu)));
  int rc = session(raw ? kCmdCryptedRawDumpStart : kCmdCryptedDumpStart,
                   raw ? kReplyCryptedRawDumpStart : kReplyCryptedDumpStart, 4, start);
  if (rc != kOk) return rc;

  const uint8_t dumpCommand = raw ? kCmdCryptedRawFlashDump : kCmdCryptedFlashDump;
  const uint8_t dumpReply = raw ? kReplyCryptedRawFlashDump : kReplyCryptedFlashDump;
  // Counts the flash bytes requested, not the encrypted bytes received, so it can be compared with
  // total for the progress figure.
  uint64_t done = 0;
  auto requestChunk = [&](uint32_t where, uint32_t size) {
    WriteLE32(SendPayload(), where);
    WriteLE32(SendPayload() + 4, size);
    notifier_->Progress(kStageDump, total != 0 ? static_cast<int>(done * 100 / total) : 0, static_cast<int>(where));
    Request request{.command = dumpCommand,
                    .payloadLength = 8,
                    .expected = dumpReply,
                    .timeoutMs = chunkWait,
                    .requestText = nullptr,
                    .failureText = nullptr};
    int result = Exchange(request);
    if (result == kUnexpectedReply) {
      switch (lastCode_) {
        case kReplyRangeError:
          Log(kLogWarning, "The flash region specified is out of range.  Check Address and length");
          return static_cast<int>(kBadArgument);
        case kReplyMisaligned:
          Log(kLogWarning, "Failure: Address or length specified is not a multiple of a DWORD");
          return static_cast<int>(kBadArgument);
        case kReplyOverflow:
          Log(kLogWarning, "Failure: overflow");
          // This separate code is what makes Dump start over with small chunks; the other refusals
          // end the dump.
          return static_cast<int>(kEncryptedDumpOverflow);
        case kReplyDumpError:
          Logf(kLogWarning, "CRYPTED_FLASH_DUMP failed with CDUMP_ERROR_CODE %d.",
               replyLength_ >= 4 ? static_cast<int>(ReadLE32(ReplyPayload())) : 0);
          break;
        default:
          break;
      }
      Log(kLogError, "CRYPTED_FLASH_DUMP failed");
      return static_cast<int>(kNoValidResponse);
    }
    if (result != kOk) return result;
    Log(kLogDetail, "Received CRYPTED_FLASH_DUMP_RESPONSE");
    // Same layout and same limits as in TakeEncrypted: a reply without a complete length field is
    // refused through the 0xFFFFFFFF value.
    const uint32_t length = replyLength_ >= 4 ? ReadLE32(ReplyPayload()) : 0xFFFFFFFFu;
    if (length > kMaxEncryptedLength || static_cast<uint64_t>(length) + 4 > replyLength_) {
      Log(kLogError, "Length field of CRYPTED_FLASH_DUMP_RESPONSE is too big.");
      return static_cast<int>(kNoValidResponse);
    }
    result = sink.AppendDump(ReplyPayload() + 4, length);
    if (result != kOk) {
      Logf(kLogError, "Error while writing encrytped data: %i", result);
      return result;
    }
    // Advances by the size asked for, since the reply's length describes the encrypted data and
    // may differ.
    done += size;
    return static_cast<int>(kOk);
  };

  for (const MemoryRegion& region : image.regions) {
    if (!region.IsValid()) return kBadArgument;
    Logf(kLogProgress, "Dumping Flash: 0x%08X - 0x%08X", region.GetStart(), region.GetEnd());
    if (blocks) {
      // In raw mode the spare bytes are read as a continuation of the block, so 0x20000 data bytes
      // with 0x1000 spare are walked as 0x21000.
      const uint32_t perBlock = blockSize + (raw ? spare : 0);
      for (uint32_t block = region.GetStart(); block <= region.GetEnd(); ++block) {
        for (uint32_t offset = 0; offset < perBlock;) {
          const uint32_t size = std::min(chunk, perBlock - offset);
          Logf(kLogDetail, "Requesting data: %d:0x%X, 0x%X bytes", static_cast<int>(block), offset, size);
          // Only the block number and the size are sent, not the offset. The chunks of a block
          // therefore have to be requested in order and without gaps.
          rc = requestChunk(block, size);
          if (rc != kOk) return rc;
          offset += size;
        }
      }
    } else {
      const uint64_t bytes = region.GetLengthBytes(*map_);
      for (uint64_t offset = 0; offset < bytes;) {
        // The last chunk takes the remainder: 0x2100 bytes in chunks of 0x1000 are read as 0x1000,
        // 0x1000 and 0x100.
        const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(chunk, bytes - offset));
        const uint32_t where = region.GetStart() + static_cast<uint32_t>(offset);
        Logf(kLogDetail, "Requesting data: 0x%08X, 0x%08X bytes", where, size);
        rc = requestChunk(where, size);
        if (rc != kOk) return rc;
        offset += size;
      }
    }
  }

  Log(kLogDetail, "Requesting completion of flash dump session.");
  WriteLE32(SendPayload(), 0);
  WriteLE32(SendPayload() + 4, chunk);
  rc = session(raw ? kCmdCryptedRawDumpFinish : kCmdCryptedDumpFinish,
               raw ? kReplyCryptedRawDumpFinish : kReplyCryptedDumpFinish, 8, finish);
  if (rc != kOk) return rc;
  notifier_->Progress(kStageDump, 100, 0);

  Log(kLogProgress, "Requesting the encrypted session key from the device.  This may take a while.");
  const int64_t keyStarted = NowMs();
  WriteLE32(SendPayload(), 0);
  WriteLE32(SendPayload() + 4, chunk);
  // The key request does not go through Exchange, because several replies may have to be received
  // for one command. Purging happens once, before sending; a purge between the waits could throw
  // away the key reply.
  Purge();
  rc = Send(raw ? kCmdCryptedRawDumpGetKey : kCmdCryptedDumpGetKey, 0, 8);
  if (rc != kOk) return rc;
  const uint8_t keyReply = raw ? kReplyCryptedRawDumpGetKey : kReplyCryptedDumpGetKey;
  bool keyed = false;
  // Each pass takes one reply. A reply that is neither the key nor a known refusal uses up a wait
  // and the loop goes on, while a failed Receive ends the exchange at once.
  for (int wait = 0; wait < kKeyWaits && !keyed; ++wait) {
    Logf(kLogDetail, "Waiting for %s_RESPONSE", getKey.c_str());
    int code = 0;
    rc = Receive(&code, chunkWait);
    if (rc != kOk) return rc;
    lastCode_ = code;
    const int checked = CheckCode(code, keyReply);
    if (checked == kOk) {
      Logf(kLogDetail, "Received %s_RESPONSE", getKey.c_str());
      const uint32_t length = replyLength_ >= 4 ? ReadLE32(ReplyPayload()) : 0xFFFFFFFFu;
      if (length > kMaxEncryptedLength || static_cast<uint64_t>(length) + 4 > replyLength_) {
        Log(kLogError, "Length field of CRYPTED_DUMP_GETKEY_RESPONSE is too big.");
        return kNoValidResponse;
      }
      rc = sink.AppendKey(ReplyPayload() + 4, length);
      if (rc != kOk) {
        Logf(kLogError, "Error while storing encryption key: %i", rc);
        return rc;
      }
      // Ends the loop and marks the key as stored; running out of waits without it is reported as
      // kTimeout.
      keyed = true;
    } else if (checked != kUnexpectedReply) {
      return checked;
    } else if (code == kReplyDumpError) {
      Logf(kLogWarning, "%s failed with CDUMP_ERROR_CODE %d.", getKey.c_str(),
           replyLength_ >= 4 ? static_cast<int>(ReadLE32(ReplyPayload())) : 0);
      return kNoValidResponse;
    } else if (code == kReplyOverflow) {
      Log(kLogWarning, "Failure: overflow");
      return kNoValidResponse;
    }
  }
  // A dump without its key cannot be read by anyone: a failure.
  if (!keyed) {
    Logf(kLogError, "No %s_RESPONSE received; the dump has no key.", getKey.c_str());
    return kTimeout;
  }
  Logf(kLogProgress, "%s completed in %d ms.", getKey.c_str(), static_cast<int>(NowMs() - keyStarted));
  LogThroughput(started, total);
  return kOk;
}

int BootImageInterface::Dump(FlashImageView& image, bool encrypted, bool raw, uint32_t spare,
                             EncryptedDumpSink* sink) {
  // A plain dump goes into the image's own buffer, so raw, spare and sink are ignored on this
  // path.
  if (!encrypted) return DumpImage(image);
  if (sink == nullptr) return kBadArgument;
  const int rc = EncryptedDump(image, raw, spare, false, *sink);
  // Only an overflow earns a second attempt. That attempt is a complete new session with 4096-byte
  // chunks, and its result is final, even if it overflows again.
  if (rc != kEncryptedDumpOverflow) return rc;
  return EncryptedDump(image, raw, spare, true, *sink);
}

}  // namespace QOR_CFP
