// Flash programming of the radio-modem loader: the RAM image download
// through the radio's bootrom, erase and write through the serial-boot
// protocol, the code digest and the whole load.

#include <algorithm>
#include <cstring>

#include "cfp/model/CFP.h"
#include "cfp/model/memory/MemoryRegion.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/vandrel/loader/Vandrel.h"
#include "cfp/vandrel/link/VandrelClock.h"
#include "cfp/vandrel/image/VandrelFileImage.h"

namespace QOR_CFP {

namespace {

// Counts tries in total, not repeats after the first: a write, a sector erase or a key step goes
// out at most three times.
constexpr int kAttempts = 3;
constexpr uint32_t kWriteBlock = 1024;
constexpr uint32_t kBootromPiece = 512;

// The message classes the flash routines look at.
enum : int {
  kClassAck = 0,
  kClassRefuse = 1,
  kClassSyncDone = 12,
  kClassWriteDone = 15,
  kClassWriteRefused = 16,
  kClassSyncOther = 17,
  kClassLibraryReady = 18,
  kClassKeyProgrammed = 19,
  kClassWriteAnswer = 27,
  kClassEraseAnswer = 31,
};

// Rounds down, so 1 of 3 gives 33. The 64-bit operands keep part * 100 from overflowing for
// flash-sized counts, and a zero total gives 0 instead of a division by zero.
uint64_t Percent(uint64_t part, uint64_t total) { return total == 0 ? 0 : part * 100 / total; }

bool AllErased(const uint8_t* data, uint32_t length) {
  return std::all_of(data, data + length, [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

// Moves state_ from bootrom through uploaded to running, so a failure after the bootrom answered
// leaves a state in which the next flash routine downloads again. Only generation 0 has to be
// greeted at 19200 baud first. With keepSpeed both the speed change and generation 0's sync are
// left out.
int Vandrel::DownloadRamImage(FileImage& image, bool keepSpeed) {
  if (!Connected()) return kWrongState;
  if (sbep_ == nullptr) {
    const int rc = PrepareProtocol();
    if (rc != kOk) return rc;
  }
  digestErased_ = false;
  Progress(kStageRadioDownload, 0, -1);
  Log(kLogDetail, "Changing serial/USB data timings.");
  int rc = tmp_.SendControlTimings(1024, 0);
  if (rc != kOk) Log(kLogError, "Could not control the serial/USB data rate.");
  if ((rc = ResetRadioRetry(kDownloadMode)) != kOk) return rc;
  const int generation = GetGeneration();

  if (generation == 0) {
    Log(kLogDetail, "Switching baudrate on pellowine to 19200.");
    if ((rc = tmp_.SendControlSignalsOut(0, 0, 19200)) != kOk) {
      Log(kLogError, "Could not change baud rate to the radio module.");
      return rc;
    }
    if ((rc = tmp_.ReadControlSignalsIn()) != kOk) return rc;
    Log(kLogProgress, "Trying to establish communication with bootrom.");
    tmp_.Flush();
    const int saved = tmp_.GetTimeout();
    tmp_.SetTimeout(100);
    const int64_t start = clock_->NowMs();
    // Cuts the limit to whole seconds: 2500 becomes 2000, and a value below 1000 gives 0, so no
    // greeting is sent and the result is kTimeout.
    const int64_t limitMs = static_cast<int64_t>(bootTimeoutMs_ / 1000) * 1000;
    bool answered = false;
    while (!answered && clock_->NowMs() - start < limitMs) {
      static const uint8_t kHello[] = {0x61, 0x41};
      // A timeout while sending or reading leads to another greeting, as does a byte other than
      // 0x5A; a different error ends the loop.
      if ((rc = tmp_.SendPktData(kHello, sizeof kHello, true)) != kOk && rc != kTimeout) break;
      if (rc == kTimeout) continue;
      uint8_t byte = 0;
      rc = tmp_.ReadByte(&byte);
      if (rc == kTimeout) continue;
      if (rc != kOk) break;
      answered = byte == 0x5A;
    }
    tmp_.SetTimeout(saved);
    // Wrong bytes can use up the time with rc still at kOk, so that case is turned into kTimeout;
    // only a real link error is passed on as it is.
    if (!answered) return rc != kOk && rc != kTimeout ? rc : kTimeout;
  }

  state_ = kStateBootrom;
  Progress(kStageBootromConnected, 0, -1);
  Log(kLogProgress, "Connected to bootrom, downloading RAM image.");

  MemoryRegion region;
  image.GetRegion(0, region);
  const uint32_t address = region.GetStart();
  const uint32_t length = std::min(region.GetLength(), image.GetDataLength());
  const uint8_t* data = image.GetData();
  // After four fixed bytes come the address and the length, high byte first. A region at 0x100400
  // with 0x4300 bytes gives 00 10 04 00 43 00. The length field has 16 bits, so the image may hold
  // at most 0xFFFF bytes.
  uint8_t header[12] = {0x55, 0x55, 0x55, 0xAA,
                        static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                        static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                        static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, 0};
  uint8_t sum = 0;
  // Starts the sum with the address and length bytes, without the four fixed ones: 0x10 + 0x04 +
  // 0x43 = 0x57 in the example above. The data bytes are added modulo 256, and the complement goes
  // out last.
  for (int i = 4; i < 10; ++i) sum = static_cast<uint8_t>(sum + header[i]);
  Log(kLogProgress, "Transferring RAM image.");
  Progress(kStageRadioRamImage, 0, 0);
  if ((rc = tmp_.SendPktData(header, sizeof header, true)) != kOk) return rc;
  if (tmp_.GetTimeout() < 266) Log(kLogWarning, "Timeout is to short for serial data transfer rate.");
  for (uint32_t sent = 0; sent < length;) {
    const uint32_t piece = std::min(length - sent, kBootromPiece);
    for (uint32_t i = 0; i < piece; ++i) sum = static_cast<uint8_t>(sum + data[sent + i]);
    if ((rc = tmp_.SendPktData(data + sent, piece, true)) != kOk) return rc;
    sent += piece;
    Progress(kStageRadioRamImage, Percent(sent, length), sent);
  }
  const uint8_t checksum = static_cast<uint8_t>(~sum);
  if ((rc = tmp_.SendPktData(&checksum, 1, false)) != kOk) return rc;
  state_ = kStateRamImageUploaded;
  Log(kLogProgress, "RAM image uploaded.");

  uint8_t booted = 0;
  // For generations other than 0 the boot byte is required, so silence is an error. For generation
  // 0 it is optional: its absence is just logged, and booted stays 0.
  if (generation != 0) {
    tmp_.SetTimeout(5000);
    if ((rc = tmp_.ReadByte(&booted)) != kOk) return rc;
  } else {
    const int saved = tmp_.GetTimeout();
    tmp_.SetTimeout(500);
    const bool extra = tmp_.ReadByte(&booted) == kOk;
    tmp_.SetTimeout(saved);
    Log(kLogProgress, extra ? "Got extra byte from Vandrel." : "Didn't get extra byte from Vandrel.");
  }
  Logf(kLogProgress, "RAM image booted. Received 0x%02x on boot.", booted);

  if (!keepSpeed) {
    Log(kLogProgress, "Setting Pellowine baud rate to 115200");
    if ((rc = tmp_.SendControlSignalsOut(0, 0, 115200)) != kOk) {
      Log(kLogError, "Could not change baud rate to the radio module.");
      return rc;
    }
    if ((rc = tmp_.ReadControlSignalsIn()) != kOk) return rc;
    const uint32_t fast = generation == 2 ? 921600 : 460800;
    Logf(kLogProgress, "Updating Vandrel baud rate to %d", static_cast<int>(fast));
    // The radio is told the new speed while both ends still use the old one, and only then does
    // the near side follow. In the other order the request would go out at a speed the radio isn't
    // using yet.
    if ((rc = sbep_->SetBaudRate(fast)) != kOk) return rc;
    clock_->SleepMs(50);
    if ((rc = tmp_.Flush()) != kOk) return rc;
    Logf(kLogProgress, "Updating Pellowine baud rate to %d", static_cast<int>(fast));
    if ((rc = tmp_.SendControlSignalsOut(0, 0, fast)) != kOk) return rc;
    if ((rc = tmp_.ReadControlSignalsIn()) != kOk) return rc;
    clock_->SleepMs(50);
    if ((rc = tmp_.Flush()) != kOk) return rc;
    if (generation == 0) {
      if ((rc = sbep_->SyncRequest()) != kOk) return rc;
      // Drops whatever arrives before one of the two sync answers. The loop has no limit of its
      // own and relies on ReceiveMessage to fail, for example with a timeout.
      for (;;) {
        int messageClass = 0;
        if ((rc = sbep_->ReceiveMessage(&messageClass)) != kOk) return rc;
        if (messageClass == kClassSyncDone || messageClass == kClassSyncOther) break;
      }
    }
  }
  Log(kLogProgress, "Connected to RAM image.");
  state_ = kStateRamImageRunning;
  return kOk;
}

// The end is computed in 64 bits: a start of 0xFFFFFFFC with length 8 ends at 0x100000004 and is
// refused, where 32 bits would wrap to 4. Both ends must be multiples of 4, and an empty region is
// refused.
bool Vandrel::CheckFlashRegion(const MemoryRegion& region) const {
  const uint64_t start = region.GetStart();
  const uint64_t end = start + region.GetLength();
  return region.GetLength() > 0 && start % 4 == 0 && end % 4 == 0 && end <= GetFlashSize();
}

// Generations 1 and 2: the radio answers each write itself.
int Vandrel::WriteBlockMistrel(uint32_t address, const uint8_t* data, uint32_t length) {
  int messageClass = -1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) Logf(kLogWarning, "Unable to write Vandrel flash block. Retrying. msgType=%d", messageClass);
    int rc = sbep_->WriteRequest(address, data, length);
    if (rc != kOk) return rc;
    // Leaving this loop by break sends the block again; staying in it waits on for an answer to
    // the same request. An unrelated message therefore costs no attempt, while a timeout or a bad
    // status does. A refusal is final.
    for (;;) {
      rc = sbep_->ReceiveMessage(&messageClass);
      if (rc == kTimeout) {
        Log(kLogWarning, "Vandrel: Timed out waiting for write response.");
        break;
      }
      if (rc != kOk) return rc;
      if (messageClass == kClassWriteRefused) return kRadioWriteRefused;
      if (messageClass == kClassWriteDone) return kOk;
      if (messageClass != kClassWriteAnswer) continue;
      bool ok = false;
      uint32_t code = 0;
      if ((rc = sbep_->GetStatus(&ok, &code)) != kOk) return rc;
      if (ok) return kOk;
      Logf(kLogError, "Got IFC write error code: %s", VandrelSBEPInterface::ErrorName(code));
      break;
    }
  }
  return kNoValidResponse;
}

// Generation 0: waits for the write answer; the location is checked by
// the caller.
int Vandrel::WriteBlockArbeck(uint32_t address, const uint8_t* data, uint32_t length) {
  int messageClass = -1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int rc = sbep_->WriteRequest(address, data, length);
    if (rc != kOk) return rc;
    for (;;) {
      rc = sbep_->ReceiveMessage(&messageClass);
      if (rc == kTimeout) break;
      if (rc != kOk) return rc;
      if (messageClass == kClassWriteDone) return kOk;
      if (messageClass == kClassWriteRefused) return kRadioWriteRefused;
    }
    Logf(kLogWarning, "Unable to write Vandrel flash block. Retrying. msgType=%d", messageClass);
  }
  return kNoValidResponse;
}

// Doesn't erase the target region: pieces that are all 0xFF are skipped, so the region must
// already be erased or old data stays there. done is the number of bytes finished by earlier calls
// and serves only the progress figures, but a total of 0 is refused.
int Vandrel::WriteFlash(FileImage& image, uint64_t total, uint64_t done) {
  if (total == 0) return kFailed;
  MemoryRegion region;
  if (image.GetRegionCount() < 1 || image.GetRegion(0, region) != kOk || !CheckFlashRegion(region)) return kBadArgument;
  if (!Connected()) return kWrongState;
  int rc = kOk;
  if (state_ != kStateRamImageRunning && (rc = DownloadRamImage(ramImage_, false)) != kOk) return rc;
  const bool oldest = GetGeneration() == 0;
  if (oldest) {
    // Settles whatever the radio still buffers.
    if ((rc = sbep_->WriteRequest(0, nullptr, 0)) != kOk) return rc;
    // Both answers to the empty write are taken here; one left over would be read as the answer to
    // the first real block.
    int messageClass = 0;
    for (int i = 0; i < 2; ++i)
      if ((rc = sbep_->ReceiveMessage(&messageClass)) != kOk) return rc;
  }
  if ((rc = EraseDigest()) != kOk) return rc;

  const uint32_t start = region.GetStart();
  const uint32_t length = std::min(region.GetLength(), image.GetDataLength());
  const uint8_t* data = image.GetData();
  // Generation 0 may answer that a block is only buffered; later answers then name the block
  // before the one just sent. With start 0x10000 and 0xC00 bytes of data they are buffered,
  // 0x10000 and 0x10400, and a closing empty write brings 0x10800. For other generations pending
  // stays false.
  bool pending = false;
  uint32_t pendingOffset = 0;
  uint32_t offset = 0;
  while (offset < length || pending) {
    const bool closing = offset >= length;
    uint32_t count = 0;
    if (!closing) {
      Progress(kStageEraseWrite, Percent(done + offset, total), start + offset);
      count = std::min(length - offset, kWriteBlock);
      if (AllErased(data + offset, count)) {
        offset += count;
        continue;
      }
    }
    if (!oldest) {
      if ((rc = WriteBlockMistrel(start + offset, data + offset, count)) != kOk) return rc;
      offset += count;
      continue;
    }
    if ((rc = WriteBlockArbeck(start + offset, closing ? nullptr : data + offset, count)) != kOk) return rc;
    const uint32_t location = sbep_->Location();
    if (location == VandrelSBEPInterface::kBufferedLocation) {
      if (pending) {
        Log(kLogError, "Attempt to use more than double buffering.");
        return kNoValidResponse;
      }
      pending = true;
      pendingOffset = offset;
    } else if (!pending) {
      if (location != start + offset) {
        Logf(kLogProgress, "Write good, bad location: %08X, %08X, %08X", location, start, offset);
        return kNoValidResponse;
      }
    } else {
      if (location != start + pendingOffset) {
        Log(kLogError, "Double buffer responses received out of order!");
        return kNoValidResponse;
      }
      // The answer confirmed the earlier block, so the one just sent becomes the unconfirmed one.
      // After the closing write nothing is left open.
      pending = !closing;
      pendingOffset = offset;
    }
    if (closing) {
      if (pending) return kNoValidResponse;
      break;
    }
    offset += count;
  }
  Progress(kStageEraseWrite, Percent(done + offset, total), region.GetEnd());
  return kOk;
}

// Success takes two forms: kClassAck followed by kClassWriteDone, or a kClassEraseAnswer with a
// good status. Other replies use up an attempt, but a receive timeout returns at once, where the
// write routines would try again.
int Vandrel::EraseSector(uint32_t sector) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int rc = sbep_->EraseRequest(sector, sector);
    if (rc != kOk) return rc;
    Log(kLogDetail, "Erase request sent");
    int messageClass = 0;
    if ((rc = sbep_->ReceiveMessage(&messageClass)) != kOk) return rc;
    if (messageClass == kClassRefuse) {
      Log(kLogError, "Expected Erase ACK, got a NAK");
    } else if (messageClass == kClassAck) {
      if ((rc = sbep_->ReceiveMessage(&messageClass)) != kOk) return rc;
      if (messageClass == kClassWriteDone) return kOk;
      Logf(kLogWarning, "Received ACK, but no write reply from Vandrel: %d", messageClass);
    } else if (messageClass == kClassEraseAnswer) {
      bool ok = false;
      uint32_t code = 0;
      if ((rc = sbep_->GetStatus(&ok, &code)) != kOk) return rc;
      if (ok) return kOk;
      Logf(kLogError, "Got IFC erase error code: %s", VandrelSBEPInterface::ErrorName(code));
    } else {
      Logf(kLogWarning, "Unknown reply from Vandrel: %d", messageClass);
    }
    Log(kLogWarning, "Unable to erase vandrel flash sector. Retrying.");
  }
  return kNoValidResponse;
}

// Erases whole sectors, so a region that ends inside a sector still loses all of it. The start is
// expected on a sector boundary, because each step adds the full size of the sector at the current
// address.
int Vandrel::EraseRegion(const MemoryRegion& region, uint64_t total, uint64_t done) {
  if (total == 0) return kFailed;
  if (!Connected()) return kWrongState;
  int rc = kOk;
  if (state_ != kStateRamImageRunning && (rc = DownloadRamImage(ramImage_, false)) != kOk) return rc;
  if ((rc = EraseDigest()) != kOk) return rc;
  const uint32_t start = region.GetStart();
  const uint32_t length = region.GetLength();
  uint32_t offset = 0;
  while (offset < length) {
    Progress(kStageErase, Percent(done + offset, total), start + offset);
    const uint32_t address = start + offset;
    if ((rc = EraseSector(VandrelFileImage::SectorOfAddress(address))) != kOk) return rc;
    const uint32_t size = VandrelFileImage::SectorSizeAt(address);
    offset = length - offset > size ? offset + size : length;
  }
  Progress(kStageErase, Percent(done + offset, total), start + offset);
  return kOk;
}

int Vandrel::EraseAll() {
  int rc = CheckBattery();
  if (rc != kOk) return rc;
  Log(kLogProgress, "Erasing Vandrel Flash Memory.");
  // A 4 MB radio ends at 0x3FFFFF: its ranges stop there.
  const uint32_t last = GetFlashSize() - 1;
  // Addresses below 0x6000 and from 0xE000 to 0xFFFF are in no range. The order must stay
  // ascending, because the loop stops at the first range that begins past the end. With 4 MB the
  // last range is cut to 0x100000 bytes and total is 0x3F8000.
  const uint32_t ranges[4][2] = {{0x6000, 0x7FFF}, {0x8000, 0xDFFF}, {0x10000, 0x2FFFFF}, {0x300000, 0x7FFFFF}};
  MemoryRegion regions[4];
  uint64_t total = 0;
  int count = 0;
  for (const auto& range : ranges) {
    if (range[0] > last) break;
    regions[count] = MemoryRegion(range[0], std::min(range[1], last) - range[0] + 1);
    total += regions[count++].GetLength();
  }
  uint64_t done = 0;
  for (int i = 0; i < count && rc == kOk; ++i) {
    rc = EraseRegion(regions[i], total, done);
    done += regions[i].GetLength();
  }
  Progress(kStageErase, 100, last);
  return rc;
}

// Equal digests end the load before the battery check, download and erase, unless force is set. If
// the radio's digest can't be read, the load goes ahead and no digest is written at the end.
int Vandrel::ProgramImage(const VandrelFileImage& image, bool force) {
  if (!Connected()) return kWrongState;
  if (image.GetBlockCount() == 0) return kFormatError;
  uint8_t imageDigest[kDigestSize] = {};
  image.GetCodeDigest(imageDigest);
  uint8_t radioDigest[kDigestSize] = {};
  const bool haveDigest = ReadDigest(radioDigest) == kOk;
  if (haveDigest) {
    if (!CompareDigest(imageDigest, radioDigest)) {
      Log(kLogProgress, "The Vandrel digest is different, load continues.");
    } else if (force) {
      Log(kLogProgress, "The Vandrel digest is the same, load forced.");
    } else {
      Log(kLogProgress, "The Vandrel digest is the same, load skipped.");
      return kOk;
    }
  }
  int rc = CheckBattery();
  if (rc != kOk) return rc;
  if (state_ != kStateRamImageRunning && (rc = DownloadRamImage(ramImage_, false)) != kOk) return rc;
  // The digest is dealt with before the code, and the new one is written only after the last
  // block, so a load that stops half way doesn't leave the new image's digest behind.
  if ((rc = EraseDigest()) != kOk) return rc;

  // The bootstrap block is never erased or written here.
  bool haveBootstrap = false;
  for (uint32_t i = 0; i < image.GetRegionCount(); ++i)
    if (image.GetRegions()[i].kind == kVandrelRegionKindlepin) haveBootstrap = true;
  const uint32_t bootstrap = image.GetKindlepinStart();
  std::vector<const VandrelBlock*> blocks;
  uint64_t total = 0;
  for (uint32_t i = 0; i < image.GetBlockCount(); ++i) {
    const VandrelBlock* block = image.GetBlock(i);
    // Left out of blocks and total alike, so the percentages still add up without it.
    if (haveBootstrap && block->region.GetStart() == bootstrap) continue;
    blocks.push_back(block);
    total += block->length;
  }
  const uint32_t lastEnd = blocks.empty() ? 0 : blocks.back()->region.GetEnd();

  Log(kLogProgress, "Erasing Vandrel Flash Memory - START.");
  uint64_t done = 0;
  // All listed blocks are erased before the first is written. Erasing takes whole sectors, so an
  // erase between writes could wipe an earlier block that shares a sector with the next.
  for (const VandrelBlock* block : blocks) {
    if ((rc = EraseRegion(block->region, total, done)) != kOk) return rc;
    done += block->length;
  }
  Progress(kStageErase, 100, lastEnd);
  Log(kLogProgress, "Erasing Vandrel Flash Memory - END.");

  const int64_t started = clock_->NowMs();
  Log(kLogProgress, "Writing Vandrel Flash Memory - START.");
  done = 0;
  for (const VandrelBlock* block : blocks) {
    FileImage flash;
    if (flash.SetDataLength(block->length) != kOk || (block->length > 0 && flash.GetData() == nullptr)) {
      Log(kLogError, "Could not set vandrel flash image length.");
      return kOutOfMemory;
    }
    flash.SetRegionCount(1);
    flash.SetRegion(0, block->region);
    if (block->length > 0) std::memcpy(flash.GetData(), block->data.get(), block->length);
    if ((rc = WriteFlash(flash, total, done)) != kOk) return rc;
    done += block->length;
  }
  Progress(kStageEraseWrite, 100, lastEnd);
  Log(kLogProgress, "Writing Vandrel Flash Memory - END.");
  Logf(kLogProgress, "Finished programming flash in %d seconds.",
       static_cast<int>((clock_->NowMs() - started) / 1000));
  return haveDigest ? UpdateDigest(imageDigest) : kOk;
}

// The second step starts only once the first has been answered. Each needs kClassAck and then its
// own answer; a wrong message or a receive error repeats the request, while a failed send returns
// at once.
int Vandrel::ProgramKindlepinKey() {
  if (!Connected()) return kWrongState;
  int rc = kOk;
  if (state_ != kStateRamImageRunning && (rc = DownloadRamImage(ramImage_, false)) != kOk) return rc;
  struct Step {
    const char* text;
    int (VandrelSBEPInterface::*request)();
    int answer;
  };
  const Step steps[] = {{"Initializing Kindlepin Library.", &VandrelSBEPInterface::KindlepinInitRequest,
                         kClassLibraryReady},
                        {"Programming the magic key.", &VandrelSBEPInterface::KindlepinKeyRequest,
                         kClassKeyProgrammed}};
  for (const Step& step : steps) {
    Log(kLogProgress, step.text);
    bool done = false;
    for (int attempt = 0; attempt < kAttempts && !done; ++attempt) {
      if ((rc = (sbep_.get()->*step.request)()) != kOk) return rc;
      int first = -1, second = -1;
      if (sbep_->ReceiveMessage(&first) != kOk || first != kClassAck) continue;
      if (sbep_->ReceiveMessage(&second) != kOk || second != step.answer) continue;
      done = true;
    }
    if (!done) return kNoValidResponse;
  }
  return kOk;
}

// Battery and hardware ids are checked before the loader flag is set, so a load refused on either
// leaves the flag alone. When ProgramImage skips an unchanged image it returns kOk, and the key,
// script or reset steps still run.
int Vandrel::Load(const VandrelFileImage& image, bool force) {
  int rc = CheckBattery();
  if (rc != kOk) return rc;
  const int generation = GetGeneration();
  const char* script = nullptr;
  uint32_t scriptLength = 0;
  if (generation == 0 && (image.GetScript(&script, &scriptLength) != kOk || script == nullptr || scriptLength == 0)) {
    script = nullptr;
    Log(kLogWarning, "Warning:  There is no attached Tazmot script to run.\n");
  }
  // The ids start as zeros, which match neither test below, so entries that are not filled in
  // can't make the image fit.
  uint32_t ids[VandrelFileImage::kMaxEntries] = {};
  uint32_t idCount = 4;
  image.GetValueTable(&idCount, ids);
  bool fits = false;
  for (uint32_t i = 0; i < idCount; ++i) {
    if (hardwareId_ != 0 ? ids[i] == hardwareId_ : ids[i] == 0x505 || ids[i] == 0x4000505) fits = true;
  }
  if (!fits) return kNotForThisRadio;

  Log(kLogProgress, "Setting loader flag on device.");
  // An error return between here and the clearing call leaves the flag set, so it still marks a
  // load that didn't finish.
  if ((rc = SetLoadFlag(1)) != kOk) return rc;
  if ((rc = ProgramImage(image, force)) != kOk) return rc;
  if (generation == 0) {
    if ((rc = ProgramKindlepinKey()) != kOk) return rc;
    if (script != nullptr) {
      std::vector<char> text(script, script + scriptLength);
      text.push_back(0);
      std::vector<TazmotPair> pairs;
      if ((rc = ParseTazmotScript(text.data(), &pairs)) != kOk) return rc;
      // Makes up to five tries, but a result of 1 is not repeated: it ends the loop and becomes
      // the result of the load.
      for (int attempt = 0; attempt < 5; ++attempt) {
        if ((rc = TazmotBegin()) == kOk) break;
        Logf(kLogProgress, "TazmotBegin failed:%d:0x%08X", attempt, static_cast<unsigned>(rc));
        if (rc == 1) break;
      }
      if (rc != kOk) return rc;
      if ((rc = TazmotCommands(pairs)) != kOk) {
        Logf(kLogProgress, "TazmotCommands failed:0x%08X", static_cast<unsigned>(rc));
        return rc;
      }
    }
  } else {
    Log(kLogProgress, "Resetting Vandrel to start PRO RES");
    if ((rc = ResetRadioRetry(kExecuteMode)) != kOk) return rc;
  }
  Log(kLogProgress, "Clearing loader flag on device.");
  if ((rc = SetLoadFlag(0)) != kOk) return rc;
  if (generation == 2 && engine_ != nullptr) {
    engine_->SetActionLogSuffix("load");
    return engine_->WriteActionLog("VAN");
  }
  return kOk;
}

}  // namespace QOR_CFP
